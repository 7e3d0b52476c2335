/*
 * Plots the stored history of one node and channel as three line series, Изм, ВУ and НУ, against a
 * date-time axis, with fields for address, channel, refresh period and history length above and an
 * auto-refresh status line below. While auto refresh is on, each timer tick runs load_history,
 * which asks the HistoryChart for the rows of the last m_minutesValue minutes and replaces all
 * three series. Range changes the window makes itself run under m_settingRange. Any other change
 * of either axis is the operator zooming and sets m_zoomed, which keeps the operator's view on
 * later loads until a right click calls showFullView.
 */
#include "windows/history_chart_window.h"

#include "widgets/dialog_seam.h"
#include "windows/print_report.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qlx {

namespace {

// The status line texts; kAutoOn is also the refresh button's tooltip.
const QString kAutoOn = QStringLiteral("Автоматическое обновление");
const QString kAutoOff = QStringLiteral("Автоматическое обновление выключено");
// Date over time of day, on two lines; minutes after hours.
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy'<br>'hh:mm.ss");
// Pen width in pixels of all three lines.
constexpr int kLineWidth = 5;
// The value-axis tick count is the visible range divided by this step, plus one, kept between 2
// and 6.
constexpr double kValueStep = 0.01;

// With the no-insert policy a typed value stays only as edit text and is never added to the list,
// and the initial text need not be one of the items.
QComboBox *editableList(const QStringList &items, const QString &initial, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setEditText(initial);
    return box;
}

QLineSeries *lineSeries(const QString &name, const QColor &colour)
{
    auto *series = new QLineSeries;
    series->setName(name);
    series->setPen(QPen(colour, kLineWidth));
    // Lines only: with five-pixel pens the individual points are not marked.
    series->setPointsVisible(false);
    return series;
}

} // namespace

HistoryChartView::HistoryChartView(QChart *chart, QWidget *parent)
    : QChartView(chart, parent)
{
    // Dragging a rectangle zooms into it, which changes both axes and so counts as an operator
    // zoom in the window.
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
}

void HistoryChartView::mouseReleaseEvent(QMouseEvent *event)
{
    // A right-button release only requests the full view; accepting and returning keeps
    // QChartView's own right-click handling from also running.
    if (event->button() == Qt::RightButton) {
        emit fullViewRequested();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void HistoryChartView::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    // A twentieth of the width on both sides, nothing above or below.
    const int side = width() / 20;
    chart()->setMargins(QMargins(side, 0, side, 0));
}

// m_clock gives the current time for the initial range and for each load; here it is the system
// clock.
HistoryChartWindow::HistoryChartWindow(TDM_local &dm, QWidget *parent)
    : QWidget(parent), m_chart(dm), m_clock([] { return QDateTime::currentDateTime(); })
{
    setWindowTitle(QStringLiteral("График"));

    auto *top = new QHBoxLayout;
    m_sensorLabel = new QLabel(QStringLiteral("Датчик"), this);
    // Right-clicking the label offers its one action, which refills the address list from the
    // database.
    m_sensorLabel->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *fillAll = new QAction(QStringLiteral("Заполнить всеми возможными"), m_sensorLabel);
    m_sensorLabel->addAction(fillAll);
    connect(fillAll, &QAction::triggered, this, &HistoryChartWindow::fillAllAddresses);
    // The address field starts empty, so loads ask nothing until an address is typed or chosen.
    m_sensor = editableList(HistoryChart::nodeAddresses(), QString(), this);

    QStringList channels;
    // Channels 1 to 12 are offered; the field stays editable, so other text can be typed and is
    // judged when a load runs.
    for (int c = 1; c <= 12; ++c)
        channels << QString::number(c);
    m_channel = editableList(channels, QStringLiteral("1"), this);

    QStringList seconds;
    // Offered periods are 5, 10 and so on up to 60 seconds.
    for (int s = 5; s <= 60; s += 5)
        seconds << QString::number(s);
    // m_refreshValue and m_minutesValue, not the field texts, are the values in force; the fields
    // only start from them.
    m_refresh = editableList(seconds, QString::number(m_refreshValue), this);

    m_minutes = editableList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                              QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("30"),
                              QStringLiteral("60"), QStringLiteral("90"), QStringLiteral("120")},
                             QString::number(m_minutesValue), this);

    m_refreshButton = new QToolButton(this);
    // The checked state drives setAutoRefresh through toggled; the button starts unchecked and the
    // timer stopped, so the window opens with refresh off.
    m_refreshButton->setCheckable(true);
    m_refreshButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_refreshButton->setToolTip(kAutoOn);
    m_printButton = new QToolButton(this);
    m_printButton->setIcon(QIcon::fromTheme(QStringLiteral("document-print"),
                                            style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
    m_printButton->setToolTip(QStringLiteral("Печать"));
    m_markers = new QCheckBox(QStringLiteral("Маркеры"), this);

    top->addWidget(m_sensorLabel);
    top->addWidget(m_sensor);
    top->addWidget(new QLabel(QStringLiteral("Номер канала"), this));
    top->addWidget(m_channel);
    top->addWidget(new QLabel(QStringLiteral("Обновление сек."), this));
    top->addWidget(m_refresh);
    top->addWidget(new QLabel(QStringLiteral("История мин."), this));
    top->addWidget(m_minutes);
    top->addWidget(m_refreshButton);
    top->addWidget(m_printButton);
    top->addWidget(m_markers);
    top->addStretch();

    auto *chart = new QChart;
    // Numbers the Russian way, as everywhere in the station: decimal comma, no grouping.
    QLocale russian(QLocale::Russian, QLocale::Russia);
    russian.setNumberOptions(QLocale::OmitGroupSeparator);
    chart->setLocale(russian);
    chart->setLocalizeNumbers(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    // Zooming glides; short enough that a tick every second is never drawn late.
    chart->setAnimationOptions(QChart::GridAxisAnimations);
    chart->setAnimationDuration(250);
    m_izm = lineSeries(QStringLiteral("Изм"), QColor(u"red"));
    m_vu = lineSeries(QStringLiteral("ВУ"), QColor(u"green"));
    m_nu = lineSeries(QStringLiteral("НУ"), QColor(u"blue"));
    // Point labels show the y value; only Изм has them, and the Маркеры box switches them on and
    // off.
    m_izm->setPointLabelsFormat(QStringLiteral("@yPoint"));
    // A label is drawn whole also next to the plot's edge ("39,5", never ",5").
    m_izm->setPointLabelsClipping(false);
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(kTimeFormat);
    m_valueAxis = new QValueAxis;
    m_valueAxis->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    // Each series is added to the chart before it is attached, and all three share the same two
    // axes.
    for (QLineSeries *series : {m_izm, m_vu, m_nu}) {
        chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
    }
    // Before any data the time axis shows the history window ending now, starting at
    // chart_window_start, and the value axis 0 to 1.
    const QDateTime now = m_clock();
    setTimeRange(chart_window_start(now, m_minutesValue), now);
    setValueRange(0, 1);
    // These first ranges were set before the rangeChanged handlers below are connected, so they
    // set no tick counts and mark no zoom.
    m_view = new HistoryChartView(chart, this);

    m_status = new QLabel(this);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status);

    m_timer = new QTimer(this);
    // Seconds to milliseconds, e.g. 10 s gives 10000 ms.
    m_timer->setInterval(m_refreshValue * 1000);
    connect(m_timer, &QTimer::timeout, this, &HistoryChartWindow::load_history);
    connect(m_refreshButton, &QToolButton::toggled, this, &HistoryChartWindow::setAutoRefresh);
    connect(m_printButton, &QToolButton::clicked, this, &HistoryChartWindow::printChart);
    connect(m_markers, &QCheckBox::toggled, m_izm, &QLineSeries::setPointLabelsVisible);
    // A list choice or a finished edit is a change; single keystrokes are not.
    connect(m_refresh, &QComboBox::activated, this, &HistoryChartWindow::refreshChanged);
    connect(m_refresh->lineEdit(), &QLineEdit::editingFinished, this, &HistoryChartWindow::refreshChanged);
    connect(m_minutes, &QComboBox::activated, this, &HistoryChartWindow::minutesChanged);
    connect(m_minutes->lineEdit(), &QLineEdit::editingFinished, this, &HistoryChartWindow::minutesChanged);
    connect(m_view, &HistoryChartView::fullViewRequested, this, &HistoryChartWindow::showFullView);
    // Any change of the axes the window did not make is the operator zooming.
    connect(m_timeAxis, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime &from, const QDateTime &to) {
        // The widening keeps the left end; it is queued so the axis is not set again from inside
        // its own rangeChanged, and std::exchange saves and restores m_settingRange so the
        // widening is not taken as a zoom.
        if (from.msecsTo(to) < kChartMinSpanMs) {
            // Zoomed closer than the labels can tell apart: the narrowest span there is.
            QMetaObject::invokeMethod(this, [this, from] {
                const bool setting = std::exchange(m_settingRange, true);
                m_timeAxis->setRange(from, from.addMSecs(kChartMinSpanMs));
                m_settingRange = setting;
            }, Qt::QueuedConnection);
        }
        // The number of time ticks follows the visible span and is recomputed on every range
        // change, whoever made it.
        m_timeAxis->setTickCount(chart_time_ticks(from.msecsTo(to)));
        if (!m_settingRange)
            m_zoomed = true;
    });
    connect(m_valueAxis, &QValueAxis::rangeChanged, this, [this](qreal low, qreal high) {
        // E.g. a span of one unit gives floor(100) + 1 = 101, clamped to 6; a span under 0.01
        // gives 1, raised to 2.
        m_valueAxis->setTickCount(std::clamp(int(std::floor((high - low) / kValueStep)) + 1, 2, 6));
        if (!m_settingRange)
            m_zoomed = true;
    });
    updateStatus();
}

// Maps 0, 1 and 2 to Изм, ВУ and НУ; any other index gives null.
QLineSeries *HistoryChartWindow::series(int index) const
{
    switch (index) {
    case 0: return m_izm;
    case 1: return m_vu;
    case 2: return m_nu;
    default: return nullptr;
    }
}

void HistoryChartWindow::setAutoRefresh(bool on)
{
    // Called with a state the button does not show, only the button changes; its toggled signal
    // calls back with the matching state, so the timer is switched and the status redrawn once.
    if (m_refreshButton->isChecked() != on) {
        m_refreshButton->setChecked(on); // comes back here through toggled
        return;
    }
    if (on)
        m_timer->start();
    else
        m_timer->stop();
    updateStatus();
}

bool HistoryChartWindow::autoRefresh() const
{
    // Reports the timer, which setAutoRefresh keeps in step with the button.
    return m_timer->isActive();
}

void HistoryChartWindow::updateStatus()
{
    const bool on = m_timer->isActive();
    m_status->setText(on ? kAutoOn : kAutoOff);
    // Black while refreshing, red while off.
    m_status->setStyleSheet(on ? QStringLiteral("color: black") : QStringLiteral("color: red"));
}

std::optional<int> HistoryChartWindow::changedValue(QComboBox *box, int current,
                                                   std::optional<int> (*check)(const QString &, QString *))
{
    // A value comes back only when the text differs from the value in force and check accepts it;
    // e.g. current 10 and text " 10 " return nothing without calling check.
    const QString text = box->currentText();
    if (text.trimmed() == QString::number(current))
        return std::nullopt;
    QString error;
    if (const auto value = check(text, &error))
        return value;
    // The last good value stays in force and in the field, so later ticks keep working.
    box->setEditText(QString::number(current));
    report_general_error(this, error);
    return std::nullopt;
}

void HistoryChartWindow::minutesChanged()
{
    // The new length takes effect at the next load; the time axis is not changed here.
    if (const auto minutes = changedValue(m_minutes, m_minutesValue, chart_minutes))
        m_minutesValue = *minutes;
}

void HistoryChartWindow::refreshChanged()
{
    if (const auto seconds = changedValue(m_refresh, m_refreshValue, chart_refresh_seconds)) {
        m_refreshValue = *seconds;
        // An active timer stays active with the new period, e.g. 15 s becomes 15000 ms.
        m_timer->setInterval(m_refreshValue * 1000);
    }
}

void HistoryChartWindow::load_history()
{
    // An empty or non-numeric address or channel: nothing is asked, the picture stays.
    if (!chart_fields_usable(m_sensor->currentText(), m_channel->currentText()))
        return;
    // The field may hold an edit not yet finished: the value in force counts.
    m_last = m_chart.load_history(m_sensor->currentText(), m_channel->currentText(), m_minutesValue, m_clock());
    // With usable fields but no result all three lines are emptied and zero rows are reported,
    // unlike unusable fields, which leave the picture as it is.
    if (!m_last) {
        for (QLineSeries *series : {m_izm, m_vu, m_nu})
            series->clear();
        emit loaded(0);
        return;
    }
    QList<QPointF> izm, vu, nu;
    izm.reserve(m_last->rows.size());
    vu.reserve(m_last->rows.size());
    nu.reserve(m_last->rows.size());
    for (const HistoryRow &row : std::as_const(m_last->rows)) {
        // The date-time axis works in milliseconds since the epoch, so each row's record time in
        // those units is the x shared by all three series.
        const double x = double(row.rec_time.toMSecsSinceEpoch());
        izm.append({x, row.izm});
        vu.append({x, row.vu});
        nu.append({x, row.nu});
    }
    // Each series is swapped whole rather than appended point by point.
    m_izm->replace(izm);
    m_vu->replace(vu);
    m_nu->replace(nu);
    // m_zoomed is set by any axis change not made under m_settingRange, rectangle zooms and zoomTo
    // included.
    if (m_zoomed) {
        // The operator's left end and value range stay; the right end follows the newest row.
        const QDateTime newest = m_last->rows.last().rec_time;
        const QDateTime left = m_timeAxis->min();
        // When the newest row is not after the kept left end, the right end goes one second past
        // it, so the range never collapses.
        setTimeRange(left, newest > left ? newest : left.addSecs(1));
    } else {
        showFullView();
    }
    // loaded carries the number of rows drawn.
    emit loaded(int(m_last->rows.size()));
}

void HistoryChartWindow::showFullView()
{
    // Cleared first, so even without data the next load shows the full view.
    m_zoomed = false;
    if (!m_last)
        return;
    // zoomReset runs under the flag so its axis changes do not count as zooming; the ranges set
    // below then replace what it left.
    m_settingRange = true;
    m_view->chart()->zoomReset();
    m_settingRange = false;
    const QDateTime first = m_last->rows.first().rec_time;
    const QDateTime last = m_last->rows.last().rec_time;
    // One row, or rows all at one instant, get a minute-wide window centred on that time.
    if (first < last)
        setTimeRange(first, last);
    else
        setTimeRange(first.addSecs(-30), last.addSecs(30));
    // A little room above and below, so the wide lines are not cut at the edges.
    const double pad = m_last->maxValue > m_last->minValue ? (m_last->maxValue - m_last->minValue) * 0.05 : 1.0;
    // E.g. values 20 to 30 give a pad of 0.5 and a range 19.5 to 30.5; values all 25 give 24 to
    // 26.
    setValueRange(m_last->minValue - pad, m_last->maxValue + pad);
}

void HistoryChartWindow::zoomTo(const QRectF &plotRect)
{
    // Not under m_settingRange, so the axis changes it causes mark the view as zoomed.
    m_view->chart()->zoomIn(plotRect);
}

void HistoryChartWindow::setTimeRange(const QDateTime &from, const QDateTime &to)
{
    // The rangeChanged handlers run inside setRange, so they see the flag; it is cleared
    // afterwards, not restored.
    m_settingRange = true;
    m_timeAxis->setRange(from, to);
    m_settingRange = false;
}

void HistoryChartWindow::setValueRange(double low, double high)
{
    m_settingRange = true;
    m_valueAxis->setRange(low, high);
    m_settingRange = false;
}

void HistoryChartWindow::fillAllAddresses()
{
    // When reading the list fails, the current items stay untouched.
    const auto addresses = m_chart.allAddresses();
    if (!addresses) {
        report_general_error(this, QStringLiteral("Не удалось прочитать список датчиков из базы данных."));
        return;
    }
    // The typed or chosen address survives the refill as edit text.
    const QString text = m_sensor->currentText();
    m_sensor->clear();
    m_sensor->addItems(*addresses);
    m_sensor->setEditText(text);
}

void HistoryChartWindow::printChart()
{
    // current_printer is shared; its orientation and document name are changed here and left that
    // way.
    QPrinter &printer = current_printer();
    // A non-empty problem text from printer_unavailable stops printing before the printer is
    // changed.
    if (const QString problem = printer_unavailable(printer); !problem.isEmpty()) {
        report_general_error(this, problem);
        return;
    }
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(windowTitle());
    QPainter painter;
    if (!painter.begin(&printer)) {
        // Names the printer, or the output file when the printer has no name.
        const QString name = printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName();
        report_general_error(this, QStringLiteral("Не удалось начать печать на \"%1\".").arg(name));
        return;
    }
    // The whole visible view is scaled onto the page's viewport with its aspect ratio kept.
    m_view->render(&painter, QRectF(painter.viewport()), m_view->viewport()->rect(), Qt::KeepAspectRatio);
    // Both a failed end and a printer left in the error state count as a failed print.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        report_general_error(this, QStringLiteral("Ошибка печати."));
}

} // namespace qlx
