/*
 * Shows the link statistics kept by LineHealth as a sortable table, one row per HealthRow from
 * rows(): request, answer and fault counts, byte totals, answer times, availability and recording
 * counts. The table is rebuilt on each LineHealth::changed signal and once a second from
 * m_refresh, keeping the operator's sort column and order. Rows flagged standsOut are tinted and
 * carry a tooltip giving the reasons. The reset button clears the counters and is disabled while
 * the station's operator lock is on, followed through the lock panel's status signal.
 */
#include "windows/line_health_window.h"

#include "engine/line_health.h"
#include "engine/station.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qlx {

namespace {

// Background of rows flagged standsOut.
const QColor kStandsOut(255, 214, 214);

// A count; a negative value is none ("—").
QTableWidgetItem *number(double value)
{
    // Counts are stored as qulonglong display data, so the default item compare sorts them as
    // numbers rather than text; any fraction is cut off.
    auto *item = new QTableWidgetItem;
    if (value < 0)
        item->setText(QStringLiteral("—"));
    else
        item->setData(Qt::DisplayRole, static_cast<qulonglong>(value));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// An item whose text is a figure with decimals sorts by the figure, not the text.
class FigureItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    // Compares the figure stored in UserRole + 2 when present, otherwise the display data read as
    // a number.
    bool operator<(const QTableWidgetItem &other) const override
    {
        const auto figure = [](const QTableWidgetItem &i) {
            const QVariant v = i.data(Qt::UserRole + 2);
            return v.isValid() ? v.toDouble() : i.data(Qt::DisplayRole).toDouble();
        };
        return figure(*this) < figure(other);
    }
};

// The sort key is the value itself even when the text is "—" or the caller's own text, so a
// negative value sorts below every real one; e.g. the last-answer column shows a date but sorts by
// seconds since the epoch, and a node that never answered comes first when ascending.
QTableWidgetItem *figure(double value, int decimals, const QString &text = {})
{
    auto *item = new FigureItem(value < 0 ? QStringLiteral("—")
                                          : (text.isEmpty() ? QString::number(value, 'f', decimals) : text));
    item->setData(Qt::UserRole + 2, value);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

QStringList LineHealthWindow::headers()
{
    return {QStringLiteral("Узел"),          QStringLiteral("Запросов"),       QStringLiteral("Ответов"),
            QStringLiteral("Нет ответа"),    QStringLiteral("Искажено"),       QStringLiteral("Ответов-исключений"),
            QStringLiteral("Повторов"),      QStringLiteral("Чужих байт"),     QStringLiteral("Передано, байт"),
            QStringLiteral("Принято, байт"), QStringLiteral("Мин., мс"),       QStringLiteral("Сред., мс"),
            QStringLiteral("95 %, мс"),      QStringLiteral("Макс., мс"),      QStringLiteral("Последний ответ"),
            QStringLiteral("Сбоев после"),   QStringLiteral("Доступность, %"), QStringLiteral("За час, %"),
            QStringLiteral("Записано опросов"), QStringLiteral("Не записано"), QStringLiteral("Исключений"),
            QStringLiteral("Возвратов")};
}

LineHealthWindow::LineHealthWindow(LineHealth &health, Station &station, QWidget *parent)
    : QWidget(parent),
      m_health(health),
      m_station(station)
{
    setObjectName(QStringLiteral("frm_line_health"));
    setWindowTitle(QStringLiteral("Связь"));
    m_since = new QLabel(this);
    m_since->setObjectName(QStringLiteral("lbl_since"));
    m_reset = new QPushButton(QStringLiteral("Сбросить"), this);
    m_reset->setObjectName(QStringLiteral("btn_reset"));
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("grid_line_health"));
    // Column count and captions both come from headers(), so the item list in refreshTable must
    // keep the same 22 entries in the same order.
    m_table->setColumnCount(int(headers().size()));
    m_table->setHorizontalHeaderLabels(headers());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->setSortingEnabled(true);
    // Starts sorted by node; refreshTable keeps whatever sort the operator picks later.
    m_table->sortByColumn(0, Qt::AscendingOrder);

    auto *top = new QHBoxLayout;
    top->addWidget(m_since, 1);
    top->addWidget(m_reset);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table);

    connect(m_reset, &QPushButton::clicked, this, [this] { m_health.reset(); });
    connect(&m_health, &LineHealth::changed, this, &LineHealthWindow::refreshTable);
    // Only changes of the lock panel matter here.
    connect(&m_station, &Station::statusPanelChanged, this, [this](int panel) {
        if (panel == Station::kLockPanel)
            followLock();
    });
    // Redrawn every second as well as on each changed signal.
    m_refresh.setInterval(1000);
    connect(&m_refresh, &QTimer::timeout, this, &LineHealthWindow::refreshTable);
    m_refresh.start();
    // Run once so the button starts in step with the current lock.
    followLock();
    refreshTable();
}

void LineHealthWindow::followLock()
{
    m_reset->setEnabled(!m_station.operatorLocked());
}

void LineHealthWindow::refreshTable()
{
    const QList<HealthRow> rows = m_health.rows();
    m_since->setText(QStringLiteral("С ") + m_health.since().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    // The sort indicator is read before the rebuild so it can be applied again afterwards.
    const int sortColumn = m_table->horizontalHeader()->sortIndicatorSection();
    const Qt::SortOrder order = m_table->horizontalHeader()->sortIndicatorOrder();
    // Sorting stays off while items are set; with it on, rows would reorder during the loop and
    // later items would land in the wrong rows.
    m_table->setSortingEnabled(false);
    // Existing rows are reused; setItem replaces and deletes each previous item.
    m_table->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const HealthRow &r = rows.at(i);
        const CommCounters &c = r.counters;
        // Address 0 is the whole line, shown as "Линия"; its sort key is the address, so it comes
        // before every node when ascending.
        auto *name = new FigureItem(r.address == 0 ? QStringLiteral("Линия") : QString::number(r.address));
        name->setData(Qt::UserRole + 2, r.address);
        // UserRole on the name cell carries the standsOut flag.
        name->setData(Qt::UserRole, r.standsOut);
        // The order must match headers(); stray bytes are counted only for the line row, and node
        // rows show "—" there.
        const QList<QTableWidgetItem *> items = {
            name,
            number(double(c.requests)),
            number(double(c.complete)),
            number(double(c.timeouts)),
            number(double(c.damaged)),
            number(double(c.exceptions)),
            number(double(c.retries)),
            r.address == 0 ? number(double(c.strayBytes)) : number(-1),
            number(double(c.bytesSent)),
            number(double(c.bytesReceived)),
            figure(c.minMs(), 1),
            figure(c.meanMs(), 1),
            figure(c.percentileMs(0.95), 1),
            figure(c.maxMs(), 1),
            figure(c.lastComplete.isValid() ? double(c.lastComplete.toSecsSinceEpoch()) : -1, 0,
                   c.lastComplete.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))),
            number(double(c.failuresSince)),
            figure(100 * c.availability(), 2),
            figure(100 * r.hourAvailability, 2),
            number(double(r.polls.recorded)),
            number(double(r.polls.notRecorded)),
            number(double(r.polls.exclusions)),
            number(double(r.polls.returns)),
        };
        QString why;
        // Reasons are built for every row but shown only on rows flagged standsOut; when both hold
        // they are joined by "; ".
        if (r.hourAvailability < LineHealth::kAvailabilityFloor)
            why = QStringLiteral("Доступность за последний час ниже 99 %");
        if (r.passesSinceAnswer > LineHealth::kPassesWithoutAnswer)
            why += (why.isEmpty() ? QString() : QStringLiteral("; "))
                   + QStringLiteral("Нет ответа уже %1 циклов опроса").arg(r.passesSinceAnswer);
        for (int column = 0; column < items.size(); ++column) {
            QTableWidgetItem *item = items.at(column);
            if (r.standsOut) {
                item->setBackground(kStandsOut);
                item->setToolTip(why);
            }
            m_table->setItem(i, column, item);
        }
    }
    // Sorting again by the saved column and order puts the rebuilt rows back in the operator's
    // order.
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(sortColumn, order);
}

} // namespace qlx
