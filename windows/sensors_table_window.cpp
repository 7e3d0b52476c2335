/*
 * Implements the history window: a tree model that arranges a shared row store into sorted and
 * grouped rows, the grids that show it, and the window that loads, exports and keeps layouts. Data
 * goes from the session's loadFinished signal to HistoryGrid::setTable, then to the model. The
 * model's rearrange builds a GridArrangement, inline for small stores and on a QtConcurrent worker
 * for large ones. show then swaps it in and emits arranged, and the grid applies its pending
 * layout to the header. The model keeps what was asked for (m_wantedTable, m_wanted) apart from
 * what is shown (m_table, m_layout, m_arrangement), so only the newest request ever reaches the
 * views. Grid layouts are read from their ini files in the window's constructor and written once,
 * on close or on destruction.
 */
#include "windows/sensors_table_window.h"

#include "widgets/dialog_seam.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qlx {

namespace {

// Used both as the window title and as the title of the overwrite question in exportCommand.
const QString kCaption = QStringLiteral("История состояний");

// Picks the save dialog's file filter. Text, and any format the switch does not name, gets the
// text-file filter.
QString filterOf(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Html:
        return QStringLiteral("Файлы HTML (*.htm)");
    case ExportFormat::Excel:
        return QStringLiteral("Файлы MS Excel (*.xls)");
    case ExportFormat::Text:
        break;
    }
    return QStringLiteral("Текстовые файлы (*.txt)");
}

// The save dialog: opened without a nested event loop; the overwrite question
// comes after it, naming the two files the export really writes.
QCoro::Task<QString> askFileName(QWidget *parent, ExportFormat format)
{
    // Heap-allocated and self-deleting (WA_DeleteOnClose), because the coroutine only awaits it.
    // It starts in the home directory whatever the format.
    auto *dialog = new QFileDialog(parent, QStringLiteral("Сохранить данные в..."), QDir::homePath(), filterOf(format));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog's own overwrite check is turned off, so the only overwrite question is the one
    // exportCommand asks.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The dialog may be gone by the time the await resumes (closed and deleted, or destroyed with
    // its parent), so every read after the await goes through this guard.
    QPointer<QFileDialog> alive(dialog);
    const int result = co_await DialogSeam::run(dialog);
    // An empty string stands for Cancel, and exportCommand treats it that way.
    if (result != QDialog::Accepted || !alive || alive->selectedFiles().isEmpty())
        co_return QString();
    co_return alive->selectedFiles().constFirst();
}

} // namespace

// ---------------------------------------------------------------- model

HistoryTreeModel::HistoryTreeModel(HistoryView view, QObject *parent)
    : QAbstractItemModel(parent),
      m_view(view),
      m_table(std::make_shared<HistoryTable>(view)),
      m_layout(GridLayout::defaults(view)),
      m_wantedTable(m_table),
      m_wanted(m_layout)
{
    // Built synchronously so that the model answers index and rowCount with a valid arrangement
    // before any request. Wanted and shown state start out equal.
    m_arrangement.build(*m_table, m_layout);
}

void HistoryTreeModel::rearrange()
{
    // Copies are taken so that a later setTable or arrange cannot change what this run arranges.
    // The worker and the finished handler use these copies.
    std::shared_ptr<const HistoryTable> table = m_wantedTable;
    const GridLayout layout = m_wanted;
    // The older watcher is disconnected so its finished signal never reaches show. Its worker is
    // not stopped; that result is simply never shown.
    if (m_pending) { // overtaken: its result is dropped
        m_pending->disconnect(this);
        m_pending->deleteLater();
        m_pending = nullptr;
    }
    // Up to m_asyncRows rows (20,000 by default) are arranged on the spot and shown before
    // rearrange returns, so isArranging stays false. For example, 5,000 rows are arranged here and
    // 20,001 go to the worker.
    if (table->rowCount() <= m_asyncRows) {
        auto arrangement = std::make_shared<GridArrangement>();
        arrangement->build(*table, layout);
        show(std::move(table), layout, std::move(arrangement));
        return;
    }
    // The sort runs on a worker thread. It reads only the row store, which no one
    // changes once loaded (a reload brings a new store, and the task holds its
    // own reference), and builds an arrangement of its own: nothing of the line,
    // the node table or the database is touched there.
    m_pending = new QFutureWatcher<std::shared_ptr<GridArrangement>>(this);
    // Captured by value so that the handler can tell whether a newer request has since replaced
    // m_pending.
    QFutureWatcher<std::shared_ptr<GridArrangement>> *watcher = m_pending;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, table, layout] {
        if (watcher != m_pending)
            return;
        m_pending = nullptr;
        // deleteLater rather than delete, so that watcher->result() is still readable on the next
        // line.
        watcher->deleteLater();
        show(table, layout, watcher->result());
    });
    // The lambda holds its own shared_ptr to the store, so the rows stay alive on the worker even
    // after the model moves on to another table.
    watcher->setFuture(QtConcurrent::run([table, layout] {
        auto arrangement = std::make_shared<GridArrangement>();
        arrangement->build(*table, layout);
        return arrangement;
    }));
}

// The swap is bracketed by layoutAboutToBeChanged and layoutChanged, so attached views refetch
// rows, groups and order together.
void HistoryTreeModel::show(std::shared_ptr<const HistoryTable> table, const GridLayout &layout,
                            std::shared_ptr<GridArrangement> arrangement)
{
    emit layoutAboutToBeChanged();
    m_table = std::move(table);
    // Only the grouping and sorting fields are copied. The rest of m_layout is not used by the
    // model.
    m_layout.groups = layout.groups;
    m_layout.sortColumn = layout.sortColumn;
    m_layout.sortOrder = layout.sortOrder;
    // Moved out of the shared object, which is left moved-from. Neither the worker nor the watcher
    // reads it again.
    m_arrangement = std::move(*arrangement);
    // Persistent indexes are invalidated rather than remapped, because old rows and groups have no
    // mapping into the new arrangement. Selection and the current index are dropped.
    const QModelIndexList stale = persistentIndexList();
    changePersistentIndexList(stale, QModelIndexList(stale.size()));
    emit layoutChanged();
    // Emitted after layoutChanged, so HistoryGrid's handler already sees the new groups() when it
    // applies its pending layout.
    emit arranged();
}

void HistoryTreeModel::setTable(std::shared_ptr<const HistoryTable> table)
{
    m_wantedTable = std::move(table);
    rearrange();
}

void HistoryTreeModel::arrange(const GridLayout &layout)
{
    // Only these three fields of the layout matter to the model. Widths, order and the panel flag
    // are ignored.
    m_wanted.groups = layout.groups;
    m_wanted.sortColumn = layout.sortColumn;
    m_wanted.sortOrder = layout.sortOrder;
    rearrange();
}

// Views call this when a header is clicked with sorting enabled. The early return also absorbs the
// echo of showLayout's setSortIndicator, which would otherwise start another rearrange.
void HistoryTreeModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_wanted.sortColumn && order == m_wanted.sortOrder)
        return;
    m_wanted.sortColumn = column;
    m_wanted.sortOrder = order;
    rearrange();
}

void HistoryTreeModel::setCaptionColumn(int column)
{
    if (column == m_captionColumn)
        return;
    m_captionColumn = column;
    // Only group rows show a caption, so nothing is signalled when ungrouped.
    if (!m_arrangement.groups().empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// internalId is the parent's group index plus one; 0 means top level. For a child, a parent whose
// firstChild >= 0 holds subgroups: with firstChild 7, row 2 is group 9. A parent whose firstChild
// is negative holds data rows, so the result is -1.
int HistoryTreeModel::groupOf(const QModelIndex &index) const
{
    if (!index.isValid() || m_arrangement.groups().empty())
        return -1;
    const quintptr parent = index.internalId();
    // When grouped, the top-level rows are groups 0 to topGroupCount-1 in order.
    if (parent == 0)
        return index.row();
    const GridGroup &p = m_arrangement.groups()[std::size_t(parent - 1)];
    return p.firstChild < 0 ? -1 : p.firstChild + index.row();
}

bool HistoryTreeModel::isGroup(const QModelIndex &index) const
{
    return groupOf(index) >= 0;
}

QModelIndex HistoryTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount() || row >= rowCount(parent))
        return {};
    // Top-level indexes carry id 0. A child carries its parent's group index plus one, so the
    // children of group 4 carry id 5.
    if (!parent.isValid())
        return createIndex(row, column, quintptr(0));
    return createIndex(row, column, quintptr(groupOf(parent) + 1));
}

QModelIndex HistoryTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Decodes the child's id back to its parent group. That group's own row and its own parent (in
    // the same plus-one encoding) rebuild the parent index.
    const int g = int(child.internalId() - 1);
    const GridGroup &group = m_arrangement.groups()[std::size_t(g)];
    return createIndex(group.row, 0, quintptr(group.parent + 1));
}

int HistoryTreeModel::rowCount(const QModelIndex &parent) const
{
    const std::vector<GridGroup> &groups = m_arrangement.groups();
    // Ungrouped, the root is a flat list of every position in order(). Grouped, only the top
    // groups sit at the root.
    if (!parent.isValid())
        return groups.empty() ? int(m_arrangement.order().size()) : m_arrangement.topGroupCount();
    // Only column 0 carries children.
    if (parent.column() != 0)
        return 0;
    const int g = groupOf(parent);
    if (g < 0)
        return 0;
    const GridGroup &group = groups[std::size_t(g)];
    // A group with subgroups has childCount rows. A leaf group spans positions [first, last) of
    // order(), so first 100 and last 130 give 30 data rows.
    return group.firstChild >= 0 ? group.childCount : int(group.last - group.first);
}

int HistoryTreeModel::columnCount(const QModelIndex &) const
{
    return int(history_columns(m_view).size());
}

QVariant HistoryTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int g = groupOf(index);
    if (g >= 0) {
        // The caption goes into the column currently first on screen, followed by the group's
        // data-row count in parentheses (30 for first 100, last 130).
        if (role == Qt::DisplayRole && index.column() == m_captionColumn) {
            const GridGroup &group = m_arrangement.groups()[std::size_t(g)];
            return QStringLiteral("%1 (%2)").arg(m_arrangement.groupCaption(*m_table, g)).arg(group.last - group.first);
        }
        // Every column of a group row is bold, not only the caption cell.
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    }
    // Ungrouped, the row is the position itself. Under a leaf group it is offset by group.first,
    // so row 2 under a group with first 100 gives position 102.
    qsizetype position = index.row();
    if (index.internalId() != 0)
        position += m_arrangement.groups()[std::size_t(index.internalId() - 1)].first;
    if (position >= qsizetype(m_arrangement.order().size()))
        return {};
    // order() maps a position to a row of the store. Sorting and grouping change only this
    // mapping; the store stays as loaded.
    const qsizetype row = m_arrangement.order()[std::size_t(position)];
    switch (role) {
    case Qt::DisplayRole:
        return m_table->text(row, index.column());
    case Qt::TextAlignmentRole:
        // Alignment comes from the column description of this view.
        return int(history_columns(m_view).at(index.column()).alignment);
    default:
        return {};
    }
}

QVariant HistoryTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return history_columns(m_view).at(section).caption;
    return {};
}

Qt::ItemFlags HistoryTreeModel::flags(const QModelIndex &index) const
{
    // No item is editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---------------------------------------------------------------- grouping panel

GroupPanel::GroupPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("groupPanel"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumHeight(30);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(4, 2, 4, 2);
    // Disabled so it reads as a hint. It is hidden whenever at least one column is grouped.
    m_hint = new QLabel(QStringLiteral("Перетащите сюда заголовок столбца, чтобы сгруппировать по нему"), this);
    m_hint->setEnabled(false);
    m_layout->addWidget(m_hint);
    // The stretch keeps everything to the left. Buttons are inserted at index i, ahead of the
    // hint, so they line up in group order.
    m_layout->addStretch();
}

void GroupPanel::show(const QStringList &captions, const QList<int> &columns)
{
    // The buttons are rebuilt from scratch on each call.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setText(captions.at(i));
        button->setToolTip(QStringLiteral("Снять группировку"));
        const int column = columns.at(i);
        // Each button captures its own column, so a click ungroups that column whatever the order
        // of the groups.
        connect(button, &QToolButton::clicked, this, [this, column] { emit ungroupRequested(column); });
        m_layout->insertWidget(int(i), button);
        m_buttons << button;
    }
    m_hint->setVisible(columns.isEmpty());
}

// ---------------------------------------------------------------- one grid

HistoryGrid::HistoryGrid(HistoryView view, QWidget *parent)
    : QWidget(parent),
      m_view(view)
{
    // One model serves both the table and the tree.
    m_model = new HistoryTreeModel(view, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel = new GroupPanel(this);
    m_panel->hide();
    layout->addWidget(m_panel);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // A flat table while not grouped: a tree would lay out every one of millions of rows.
    m_table = new QTableView(m_stack);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_tree = new QTreeView(m_stack);
    m_tree->setUniformRowHeights(true);
    // Only the table gets the model here. The tree gets it in showLayout, and only while grouped.
    m_table->setModel(m_model);
    for (QAbstractItemView *v : {static_cast<QAbstractItemView *>(m_table), static_cast<QAbstractItemView *>(m_tree)}) {
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // "Вид 2" selects whole rows; the other view selects single cells.
        v->setSelectionBehavior(view == HistoryView::Cross ? QAbstractItemView::SelectRows
                                                           : QAbstractItemView::SelectItems);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        // The request position is relative to the viewport, so it is mapped to global coordinates
        // before the popup opens.
        connect(v, &QWidget::customContextMenuRequested, this,
                [this, v](const QPoint &at) { m_popup->popup(v->viewport()->mapToGlobal(at)); });
        m_stack->addWidget(v);
    }
    // With sorting on, header clicks reach HistoryTreeModel::sort, which rearranges.
    m_table->setSortingEnabled(true);
    m_tree->setSortingEnabled(true);
    for (QHeaderView *h : {m_table->horizontalHeader(), m_tree->header()}) {
        h->setSectionsMovable(true);
        h->setSectionsClickable(true);
        h->setStretchLastSection(false);
        h->setDefaultSectionSize(view == HistoryView::Rows ? 120 : 75);
        // Both headers are watched for the drag onto the grouping panel; eventFilter acts only on
        // the header in use.
        h->viewport()->installEventFilter(this);
        // A moved column can change which column is first on screen, and therefore which column
        // shows group captions.
        connect(h, &QHeaderView::sectionMoved, this, &HistoryGrid::captionColumnMoved);
    }
    // Only the table's first column gets this width.
    m_table->horizontalHeader()->resizeSection(0, 140);

    m_popup = new QMenu(this);
    m_groupAction = m_popup->addAction(QStringLiteral("Группировать"));
    m_groupAction->setObjectName(QStringLiteral("groupAction"));
    m_groupAction->setCheckable(true);
    m_refreshAction = m_popup->addAction(QStringLiteral("Обновить"));
    m_refreshAction->setObjectName(QStringLiteral("refreshAction"));
    // The action only shows or hides the panel. Grouping itself comes from dragging a header onto
    // it.
    connect(m_groupAction, &QAction::toggled, m_panel, &QWidget::setVisible);
    connect(m_refreshAction, &QAction::triggered, this, &HistoryGrid::refreshRequested);
    connect(m_panel, &GroupPanel::ungroupRequested, this, &HistoryGrid::ungroup);
    // std::exchange hands the pending layout over once and clears it, so later rearranges (new
    // tables, header sorts) leave the header alone.
    connect(m_model, &HistoryTreeModel::arranged, this, [this] {
        if (const std::optional<GridLayout> layout = std::exchange(m_pendingLayout, std::nullopt))
            showLayout(*layout);
        expandFew();
    });
    // Defaults first. Tfrm_sensors then applies the layouts read from the ini files.
    applyLayout(GridLayout::defaults(view));
}

QAbstractItemView *HistoryGrid::currentView() const
{
    // Follows the groups shown, not those wanted, so the old view stays in place while a grouping
    // is being arranged.
    return m_model->groups().isEmpty() ? static_cast<QAbstractItemView *>(m_table) : m_tree;
}

QHeaderView *HistoryGrid::header() const
{
    return m_model->groups().isEmpty() ? m_table->horizontalHeader() : m_tree->header();
}

void HistoryGrid::setTable(std::shared_ptr<const HistoryTable> table)
{
    m_model->setTable(std::move(table));
}

void HistoryGrid::expandFew()
{
    // A few groups open; many (grouped by time, say) stay closed, each opening costs.
    if (!m_model->groups().isEmpty() && m_model->arrangement().topGroupCount() <= 50)
        m_tree->expandToDepth(0);
}

GridLayout HistoryGrid::layout() const
{
    // While arranging, the header still reflects the old layout, so a layout saved now is the one
    // asked for.
    if (m_pendingLayout)
        return *m_pendingLayout; // asked for, still being arranged
    GridLayout layout = GridLayout::defaults(m_view);
    const QHeaderView *h = header();
    // order maps a visual place to a logical column; widths are indexed by logical column.
    for (int visual = 0; visual < h->count(); ++visual)
        layout.order[visual] = h->logicalIndex(visual);
    for (int logical = 0; logical < h->count(); ++logical)
        layout.widths[logical] = h->sectionSize(logical);
    // A sort section at or past count() is stored as -1.
    layout.sortColumn = h->sortIndicatorSection() < h->count() ? h->sortIndicatorSection() : -1;
    layout.sortOrder = h->sortIndicatorOrder();
    // The wanted groups, so a grouping still being arranged is the one kept.
    layout.groups = m_model->wantedGroups();
    layout.groupPanel = m_groupAction->isChecked();
    return layout;
}

void HistoryGrid::applyLayout(const GridLayout &wanted)
{
    // A layout that fails isValid, such as one read from a broken ini file, is replaced by the
    // defaults.
    const GridLayout layout = wanted.isValid(m_view) ? wanted : GridLayout::defaults(m_view);
    // Set before arrange because a synchronous arrange emits arranged inside the call, and that
    // handler consumes m_pendingLayout. Afterwards it is empty if the layout is already shown.
    m_pendingLayout = layout;
    m_model->arrange(layout); // shows at once, or later from its worker: see showLayout
    // Reached only for a worker-side arrangement. Until it arrives, the header keeps the old
    // layout but the panel already follows the request.
    if (m_pendingLayout && m_model->isArranging()) {
        // Meanwhile the panel already shows what was asked for.
        m_groupAction->setChecked(layout.groupPanel || !layout.groups.isEmpty());
        m_panel->setVisible(m_groupAction->isChecked());
    }
}

void HistoryGrid::showLayout(const GridLayout &layout)
{
    // The tree sees the model only while grouped: even hidden, it would lay out every row.
    QAbstractItemModel *treeModel = layout.groups.isEmpty() ? nullptr : m_model;
    if (m_tree->model() != treeModel)
        m_tree->setModel(treeModel);
    m_stack->setCurrentWidget(currentView());
    QHeaderView *h = header();
    // Walking left to right puts logical column order[visual] at each place in turn without
    // disturbing those already placed. For order {2,0,1}, section 2 goes to place 0 and then
    // section 0 to place 1.
    for (int visual = 0; visual < layout.order.size(); ++visual) {
        const int from = h->visualIndex(layout.order.at(visual));
        if (from != visual)
            h->moveSection(from, visual);
    }
    for (int logical = 0; logical < layout.widths.size(); ++logical)
        if (layout.widths.at(logical) > 0)
            h->resizeSection(logical, layout.widths.at(logical));
    // This may call the model's sort, which returns at once because these values are already the
    // wanted ones.
    h->setSortIndicator(layout.sortColumn, layout.sortOrder);
    m_groupAction->setChecked(layout.groupPanel || !layout.groups.isEmpty());
    m_panel->setVisible(m_groupAction->isChecked());
    showGroups();
    // Run after the moves, so the caption column matches the new first column.
    captionColumnMoved();
}

bool HistoryGrid::groupBy(int column)
{
    // Out-of-range, non-groupable and already wanted columns are refused.
    if (column < 0 || column >= m_model->columnCount() || !history_columns(m_view).at(column).groupable
        || m_model->wantedGroups().contains(column))
        return false;
    // Built from the current layout, so widths, order and sorting are kept. The new column becomes
    // the innermost group.
    GridLayout next = layout();
    next.groups << column;
    next.groupPanel = true;
    applyLayout(next);
    return true;
}

void HistoryGrid::ungroup(int column)
{
    GridLayout next = layout();
    // A column not among the groups leaves the groups unchanged, but the layout is still
    // reapplied.
    next.groups.removeAll(column);
    applyLayout(next);
}

void HistoryGrid::showGroups()
{
    QStringList captions;
    for (const int c : m_model->groups())
        captions << history_columns(m_view).at(c).caption;
    m_panel->show(captions, m_model->groups());
}

void HistoryGrid::captionColumnMoved()
{
    // The logical column at visual place 0 shows the group captions.
    m_model->setCaptionColumn(header()->logicalIndex(0));
}

// A header dragged onto the grouping panel groups by its column. The header's own
// drag (moving the column) goes on as usual; a release over the panel is
// handed to the header as one outside every section, so it is no sorting click.
bool HistoryGrid::eventFilter(QObject *watched, QEvent *event)
{
    // header() follows the view in use, so only that header's presses are tracked.
    QHeaderView *h = header();
    // m_forwarding lets the synthetic release below pass straight to the header without being
    // handled again.
    if (m_forwarding || watched != h->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only a left press on a section arms the drag; any other press disarms it.
        m_pressedSection = mouse->button() == Qt::LeftButton ? h->logicalIndexAt(mouse->position().toPoint()) : -1;
    } else if (event->type() == QEvent::MouseButtonRelease && m_pressedSection >= 0) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Every release disarms the drag, whether or not it lands on the panel.
        const int section = std::exchange(m_pressedSection, -1);
        const QPoint onPanel = m_panel->mapFromGlobal(mouse->globalPosition().toPoint());
        if (m_panel->isVisible() && m_panel->rect().contains(onPanel)) {
            // A release at (-1,-1) lies outside every section. The header ends its press or move
            // as usual but sees no click to sort on.
            QMouseEvent outside(QEvent::MouseButtonRelease, QPointF(-1, -1), QPointF(-1, -1), mouse->button(),
                                mouse->buttons(), mouse->modifiers());
            m_forwarding = true;
            QCoreApplication::sendEvent(h->viewport(), &outside);
            m_forwarding = false;
            groupBy(section);
            // The real release is swallowed so the header never receives it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- window

Tfrm_sensors::Tfrm_sensors(TDM_local &dm, const HistoryPeriod &period, QString gridIni, QString grid2Ini,
                           std::function<void()> reopenInterval, QWidget *parent)
    : QWidget(parent),
      m_session(new HistorySession(dm, period)),
      m_gridIni(std::move(gridIni)),
      m_grid2Ini(std::move(grid2Ini)),
      m_reopenInterval(std::move(reopenInterval)),
      m_saveDialog(askFileName)
{
    setObjectName(QStringLiteral("Tfrm_sensors"));
    setWindowTitle(kCaption);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);

    auto *tools = new QToolBar(this);
    m_closeAction = tools->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Закрыть"));
    m_closeAction->setObjectName(QStringLiteral("closeAction"));
    m_saveButton = new QToolButton(tools);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_saveButton->setToolTip(QStringLiteral("Сохранить данные в..."));
    m_saveButton->setPopupMode(QToolButton::InstantPopup);
    auto *saveMenu = new QMenu(m_saveButton);
    // m_exportActions is filled in this order and exportAction indexes it by int(format), so this
    // order must follow the ExportFormat values.
    const std::pair<ExportFormat, const char *> commands[] = {
        {ExportFormat::Html, "Сохранить в формате HTML"},
        {ExportFormat::Excel, "Сохранить в формате Excel"},
        {ExportFormat::Text, "Сохранить в формате Text"},
    };
    for (const auto &[format, text] : commands) {
        QAction *action = saveMenu->addAction(QString::fromUtf8(text));
        // m_tasks holds the running coroutine.
        connect(action, &QAction::triggered, this, [this, format] { m_tasks.start(exportCommand(format)); });
        m_exportActions << action;
    }
    m_saveButton->setMenu(saveMenu);
    tools->addWidget(m_saveButton);
    m_reloadAction = tools->addAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Перезагрузить данные"));
    m_reloadAction->setObjectName(QStringLiteral("reloadAction"));
    for (QAction *action : {m_closeAction, m_reloadAction})
        action->setToolTip(action->text());
    m_status = new QLabel(this);
    m_status->setContentsMargins(12, 0, 0, 0);
    tools->addWidget(m_status);
    layout->addWidget(tools);

    m_tabs = new QTabWidget(this);
    m_grid1 = new HistoryGrid(HistoryView::Rows, m_tabs);
    m_grid2 = new HistoryGrid(HistoryView::Cross, m_tabs);
    m_tabs->addTab(m_grid1, QStringLiteral("Вид 1"));
    m_tabs->addTab(m_grid2, QStringLiteral("Вид 2"));
    layout->addWidget(m_tabs);
    // Layouts read from the ini files. An invalid one falls back to the defaults in applyLayout.
    m_grid1->applyLayout(GridLayout::read(m_gridIni, HistoryView::Rows));
    m_grid2->applyLayout(GridLayout::read(m_grid2Ini, HistoryView::Cross));
    // "Вид 2" is shown first; it is the view openData loads.
    m_tabs->setCurrentWidget(m_grid2);

    connect(m_closeAction, &QAction::triggered, this, &QWidget::close);
    // The callback opens the new interval dialog before this window closes.
    connect(m_reloadAction, &QAction::triggered, this, [this] {
        if (m_reopenInterval)
            m_reopenInterval();
        close();
    });
    // "Вид 1" is read when it is first shown.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        // The load starts only if this view is neither loaded nor loading, so repeated tab
        // switches start at most one load.
        if (m_tabs->currentWidget() == m_grid1 && !m_session->isLoaded(HistoryView::Rows)
            && !m_session->isLoading(HistoryView::Rows))
            m_tasks.start(loadView(HistoryView::Rows));
        showStatus();
    });
    for (HistoryGrid *grid : {m_grid1, m_grid2})
        connect(grid, &HistoryGrid::refreshRequested, this, [this, grid] { m_tasks.start(loadView(grid->view())); });
    connect(m_session, &HistorySession::loadFinished, this, [this](HistoryView view, bool ok) {
        // A failed load leaves the grid's rows as they were, but the status and viewLoaded are
        // still updated.
        if (ok)
            grid(view)->setTable(m_session->table(view));
        showStatus();
        emit viewLoaded(view);
    });
    connect(m_session, &HistorySession::loadingChanged, this, &Tfrm_sensors::showStatus);
}

Tfrm_sensors::~Tfrm_sensors()
{
    // Covers destruction without a close event; after closeEvent the flag prevents a second save.
    if (!m_layoutsSaved)
        saveLayouts();
    m_session->release();
}

QAction *Tfrm_sensors::exportAction(ExportFormat format) const
{
    // Relies on the order in which the constructor filled m_exportActions.
    return m_exportActions.at(int(format));
}

void Tfrm_sensors::showStatus()
{
    const HistoryView view = m_tabs->currentWidget() == m_grid1 ? HistoryView::Rows : HistoryView::Cross;
    // Order of priority: exporting, then loading, then the row count once loaded, else blank.
    if (m_exporting)
        m_status->setText(QStringLiteral("Сохранение..."));
    else if (m_session->isLoading(view))
        m_status->setText(QStringLiteral("Загрузка..."));
    else if (m_session->isLoaded(view))
        m_status->setText(QStringLiteral("Записей: %1").arg(m_session->table(view)->rowCount()));
    else
        m_status->clear();
}

QCoro::Task<HistorySession::OpenResult> Tfrm_sensors::openData()
{
    // The window may be destroyed during the await. Nothing of the window is touched after it
    // unless self is still set.
    QPointer<Tfrm_sensors> self(this);
    HistorySession *session = m_session;
    const HistorySession::OpenResult result = co_await session->open();
    // "Вид 2" is loaded only if the window still exists and the session reports Opened.
    if (self && result.status == HistorySession::Opening::Opened)
        m_tasks.start(loadView(HistoryView::Cross));
    co_return result;
}

QCoro::Task<void> Tfrm_sensors::loadView(HistoryView view)
{
    // The grid gets the rows through the session's signal; a failed read leaves
    // the grid as it was, as a failing query leaves the grid empty.
    co_await m_session->load(view);
}

QCoro::Task<void> Tfrm_sensors::exportCommand(ExportFormat format)
{
    // A second export started while one is running ends at once, without exportFinished.
    if (m_exporting)
        co_return;
    QPointer<Tfrm_sensors> self(this);
    const QString chosen = co_await m_saveDialog(this, format);
    // The window may have been closed while the dialog was open.
    if (!self)
        co_return;
    if (chosen.isEmpty()) {
        emit exportFinished(false);
        co_return;
    }
    // export_targets lists the files written for the chosen name; existing_targets keeps those
    // already on disk. The question names one file or the first two.
    QStringList existing = existing_targets(export_targets(format, chosen));
    if (!existing.isEmpty()) {
        for (QString &path : existing)
            path = QDir::toNativeSeparators(path);
        const QString text = existing.size() == 1
            ? QStringLiteral("Файл %1 уже существует.\n\rЗаменить?").arg(existing.constFirst())
            : QStringLiteral("Файлы %1 и %2 уже существуют.\n\rЗаменить?").arg(existing.at(0), existing.at(1));
        const int answer = co_await DialogSeam::ask(this, kCaption, text, QMessageBox::Question,
                                                    QMessageBox::Yes | QMessageBox::No);
        if (!self)
            co_return;
        if (answer != QMessageBox::Yes) {
            emit exportFinished(false);
            co_return;
        }
    }
    // Set only after the questions, so "Сохранение..." shows only while files are being written.
    // It also blocks further exports from this point.
    m_exporting = true;
    showStatus();
    HistorySession *session = m_session;
    // Both grids' current layouts go to exportTo.
    const QString failed = co_await session->exportTo(format, chosen, m_grid1->layout(), m_grid2->layout());
    if (!self)
        co_return;
    // If the window was closed during the write, nothing of it is touched. The flag and status are
    // reset here only when it is still alive.
    m_exporting = false;
    showStatus();
    if (!failed.isEmpty())
        report_general_error(this, failed);
    emit exportFinished(failed.isEmpty());
}

void Tfrm_sensors::saveLayouts()
{
    // Set first so the destructor does not write the layouts again.
    m_layoutsSaved = true;
    m_grid1->layout().write(m_gridIni);
    m_grid2->layout().write(m_grid2Ini);
}

void Tfrm_sensors::closeEvent(QCloseEvent *event)
{
    // Every close writes the layouts and is accepted, so a close is never refused.
    saveLayouts();
    event->accept();
}

} // namespace qlx
