#include "windows/log_viewer_window.h"

#include "base/node_table.h"
#include "engine/log_viewer.h"
#include "storage/daily_logs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qlx {

namespace {

constexpr int kFixedRows = 1;    // the header row
constexpr int kFixedColumns = 2; // date and time
constexpr int kColumnWidth = 60;
constexpr int kRowHeight = 21;

void setUpView(QTableView *view)
{
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultSectionSize(kColumnWidth);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// The header row and the first two columns stay in place while the grid scrolls:
// three views over the grid's own model and selection lie on its viewport, one
// for the header row, one for the two columns, one for their corner, each
// scrolled along with the grid in the direction it is not fixed in.
class FrozenCells : public QObject {
public:
    explicit FrozenCells(QTableWidget *grid)
        : QObject(grid),
          m_grid(grid)
    {
        m_top = makeView();
        m_left = makeView();
        m_corner = makeView();
        m_top->setObjectName(QStringLiteral("frozenRow"));
        m_left->setObjectName(QStringLiteral("frozenColumns"));
        m_corner->setObjectName(QStringLiteral("frozenCorner"));
        connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, m_top->horizontalScrollBar(),
                &QScrollBar::setValue);
        connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, m_left->verticalScrollBar(),
                &QScrollBar::setValue);
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
            for (QTableView *v : {m_top, m_left, m_corner})
                v->setColumnWidth(column, size);
            place();
        });
        connect(grid->verticalHeader(), &QHeaderView::sectionResized, this, [this](int row, int, int size) {
            for (QTableView *v : {m_top, m_left, m_corner})
                v->setRowHeight(row, size);
            place();
        });
        // Rows come and go with the header's sections (the header goes before the
        // model when the grid is destroyed, so nothing is laid out then). Laid out
        // once the change is over: inside it, the fixed views' own headers have not
        // taken the new rows yet and would count them twice.
        connect(grid->verticalHeader(), &QHeaderView::sectionCountChanged, this, &FrozenCells::place,
                Qt::QueuedConnection);
        grid->viewport()->installEventFilter(this);
        place();
    }

    // Lays the three views over the fixed cells and scrolls them as the grid is.
    void place()
    {
        const QRect room = m_grid->viewport()->geometry(); // in the grid's coordinates
        int width = 0;
        for (int c = 0; c < kFixedColumns && c < m_grid->columnCount(); ++c)
            width += m_grid->columnWidth(c);
        int height = 0;
        for (int r = 0; r < kFixedRows && r < m_grid->rowCount(); ++r)
            height += m_grid->rowHeight(r);
        width = std::min(width, room.width());
        height = std::min(height, room.height());
        m_top->setGeometry(room.x(), room.y(), room.width(), height);
        m_left->setGeometry(room.x(), room.y(), width, room.height());
        m_corner->setGeometry(room.x(), room.y(), width, height);
        for (QTableView *v : {m_top, m_left, m_corner})
            v->setVisible(m_grid->rowCount() > 0 && width > 0 && height > 0);
        m_top->horizontalScrollBar()->setValue(m_grid->horizontalScrollBar()->value());
        m_left->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->value());
        m_top->verticalScrollBar()->setValue(0);
        m_left->horizontalScrollBar()->setValue(0);
        m_corner->verticalScrollBar()->setValue(0);
        m_corner->horizontalScrollBar()->setValue(0);
        m_left->raise();
        m_top->raise();
        m_corner->raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_grid->viewport()) {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
                place();
        } else if (event->type() == QEvent::Wheel) {
            QCoreApplication::sendEvent(m_grid->viewport(), event);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView *makeView()
    {
        auto *view = new QTableView(m_grid);
        setUpView(view);
        view->setModel(m_grid->model());
        view->setSelectionModel(m_grid->selectionModel());
        view->setFocusPolicy(Qt::NoFocus);
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollMode(m_grid->horizontalScrollMode());
        view->setVerticalScrollMode(m_grid->verticalScrollMode());
        // Wheel turns over a fixed part scroll the grid itself.
        view->viewport()->installEventFilter(this);
        return view;
    }

    QTableWidget *m_grid;
    QTableView *m_top = nullptr;
    QTableView *m_left = nullptr;
    QTableView *m_corner = nullptr;
};

QTableWidget *makeGrid(QWidget *parent)
{
    auto *grid = new QTableWidget(0, kViewerColumns, parent);
    setUpView(grid);
    new FrozenCells(grid);
    return grid;
}

} // namespace

TFrm_file_history::TFrm_file_history(DailyLogs &logs, int slot, QWidget *parent)
    : QWidget(parent),
      m_logs(logs),
      m_slot(slot)
{
    setObjectName(QStringLiteral("TFrm_file_history"));
    setWindowTitle(QStringLiteral("История "));
    auto *layout = new QVBoxLayout(this);
    auto *panel = new QHBoxLayout;
    m_sort = new QCheckBox(QStringLiteral("Сортировка по убыванию"), this);
    m_sort->setChecked(true);
    auto *reload = new QPushButton(QStringLiteral("Обновить "), this);
    m_time = new QLineEdit(this);
    m_time->setInputMask(QStringLiteral("99:99.99; "));
    m_time->setMaximumWidth(80);
    auto *search = new QPushButton(QStringLiteral("Поиск"), this);
    panel->addWidget(m_sort);
    panel->addWidget(reload);
    panel->addWidget(m_time);
    panel->addWidget(search);
    panel->addStretch();
    layout->addLayout(panel);
    m_fileOrder = makeGrid(this);
    m_newestFirst = makeGrid(this);
    layout->addWidget(m_fileOrder);
    layout->addWidget(m_newestFirst);

    connect(reload, &QPushButton::clicked, this, &TFrm_file_history::Load_file);
    connect(search, &QPushButton::clicked, this, &TFrm_file_history::Find_record);
    connect(m_time, &QLineEdit::textChanged, this, &TFrm_file_history::Find_record);
    connect(m_sort, &QCheckBox::toggled, this, &TFrm_file_history::showGrid);
    showGrid();
}

QTableWidget *TFrm_file_history::visibleGrid() const
{
    return m_sort->isChecked() ? m_newestFirst : m_fileOrder;
}

void TFrm_file_history::showGrid()
{
    m_newestFirst->setVisible(m_sort->isChecked());
    m_fileOrder->setVisible(!m_sort->isChecked());
}

// Row 0 the header, then the records, then one empty row.
void TFrm_file_history::fill(QTableWidget *grid, const QStringList &header, const QList<QStringList> &rows)
{
    grid->clearContents();
    grid->setRowCount(int(rows.size()) + 2);
    const auto put = [grid](int r, const QStringList &cells) {
        for (int c = 0; c < kViewerColumns && c < cells.size(); ++c)
            grid->setItem(r, c, new QTableWidgetItem(cells.at(c)));
    };
    put(0, header);
    for (int i = 0; i < rows.size(); ++i)
        put(i + 1, rows.at(i));
    // A column narrower than its text (the date, the time, "Канал_10") widens to it,
    // so nothing is cut off.
    for (int c = 0; c < kViewerColumns; ++c)
        grid->setColumnWidth(c, qMax(grid->horizontalHeader()->defaultSectionSize(), static_cast<QAbstractItemView *>(grid)->sizeHintForColumn(c)));
}

void TFrm_file_history::Load_file()
{
    if (m_address == 0) {
        if (m_slot < 1 || m_slot > kSlots || arr_nodes[m_slot].address == 0)
            return;
        m_address = arr_nodes[m_slot].address;
        setWindowTitle(QStringLiteral("История для узла ") + QString::number(m_address));
    }
    const std::optional<ViewerLoad> load = qlx::Load_file(m_logs.valueLogPath(), m_address);
    if (!load)
        return; // no log today: the grids keep what they showed
    fill(m_fileOrder, load->header, load->records);
    // Lines no station row can be (a damaged log) are left out; the title says how many.
    QString title = QStringLiteral("История для узла ") + QString::number(m_address);
    if (load->skippedLines > 0)
        title += QStringLiteral(" (пропущено слишком длинных строк: %1)").arg(load->skippedLines);
    setWindowTitle(title);
    const QList<QStringList> newest(load->records.crbegin(), load->records.crend());
    fill(m_newestFirst, load->header, newest);
    showGrid();
}

void TFrm_file_history::Find_record()
{
    QTableWidget *grid = visibleGrid();
    QList<QStringList> rows;
    for (int r = 1; r < grid->rowCount(); ++r) {
        const QTableWidgetItem *time = grid->item(r, 1);
        const QTableWidgetItem *date = grid->item(r, 0);
        rows << QStringList{date ? date->text() : QString(), time ? time->text() : QString()};
    }
    const std::optional<int> found = qlx::Find_record(rows, m_time->displayText(), m_sort->isChecked());
    if (found)
        grid->selectRow(*found + 1);
}

} // namespace qlx
