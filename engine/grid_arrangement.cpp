/*
 * Builds everything a history grid needs to lay out its rows: the operator's layout read from and
 * written to the ini "Layout" section and checked against the view's columns, a row order, and a
 * group tree over the table. build() sorts row indexes, then cuts them into runs of equal value,
 * one grouped column at a time from the outermost, appending each level's groups after the
 * previous level's. Every group's subgroups therefore sit side by side in groups(). GridWalk keeps
 * a stack of open groups and lists them depth first; it reads the arrangement it was given, so
 * that arrangement must outlive it and must not be rebuilt during a walk.
 */
#include "engine/grid_arrangement.h"

#include "base/ini_file.h"

#include <QFileInfo>

#include <algorithm>
#include <numeric>

namespace qlx {

namespace {

const QString kSection = QStringLiteral("Layout");

QString joinInts(const QList<int> &values)
{
    QStringList parts;
    for (const int v : values)
        parts << QString::number(v);
    return parts.join(u',');
}

// Blank text is an empty list, which means no grouping. A single part that is not an integer
// rejects the whole list: " 1, 2" gives {1,2}, but "2,x" gives nullopt.
std::optional<QList<int>> splitInts(const QString &text)
{
    QList<int> values;
    if (text.trimmed().isEmpty())
        return values;
    for (const QString &part : text.split(u',')) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
        values << v;
    }
    return values;
}

} // namespace

GridLayout GridLayout::defaults(HistoryView view)
{
    GridLayout layout;
    const int columns = int(history_columns(view).size());
    for (int c = 0; c < columns; ++c) {
        layout.order << c;
        layout.widths << 0;
    }
    return layout;
}

bool GridLayout::isValid(HistoryView view) const
{
    const QList<TableColumn> &columns = history_columns(view);
    const int n = int(columns.size());
    // The order must be a permutation of 0..n-1, checked by sorting a copy. With n=3, {2,0,1}
    // sorts to {0,1,2} and passes, while {0,0,2} fails at index 1.
    if (order.size() != n || widths.size() != n)
        return false;
    QList<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int c = 0; c < n; ++c)
        if (sorted.at(c) != c)
            return false;
    for (const int w : widths)
        if (w < 0 || w > 4000)
            return false;
    if (sortColumn < -1 || sortColumn >= n)
        return false;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const int g = groups.at(i);
        // A group column must be in range, groupable and listed only once; indexOf() finds the
        // first occurrence, so any repeat fails at its second position.
        if (g < 0 || g >= n || !columns.at(g).groupable || groups.indexOf(g) != i)
            return false;
    }
    return true;
}

GridLayout GridLayout::read(const QString &path, HistoryView view)
{
    const GridLayout fallback = defaults(view);
    if (!QFileInfo(path).isFile())
        return fallback;
    const IniFile ini(path);
    // Every key must be present, so a partial file yields the defaults rather than a mix of stored
    // and default values.
    for (const char *key : {"Order", "Widths", "SortColumn", "SortOrder", "Groups", "GroupPanel"})
        if (!ini.hasKey(kSection, QString::fromLatin1(key)))
            return fallback;
    const std::optional<QList<int>> order = splitInts(ini.readString(kSection, QStringLiteral("Order")));
    const std::optional<QList<int>> widths = splitInts(ini.readString(kSection, QStringLiteral("Widths")));
    const std::optional<QList<int>> groups = splitInts(ini.readString(kSection, QStringLiteral("Groups")));
    const int sortOrder = ini.readInteger(kSection, QStringLiteral("SortOrder"), -1);
    if (!order || !widths || !groups || (sortOrder != 0 && sortOrder != 1))
        return fallback;
    GridLayout layout;
    layout.order = *order;
    layout.widths = *widths;
    layout.groups = *groups;
    // If the default -2 comes back, it is below isValid()'s lower bound of -1, so the layout is
    // rejected.
    layout.sortColumn = ini.readInteger(kSection, QStringLiteral("SortColumn"), -2);
    layout.sortOrder = sortOrder == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
    layout.groupPanel = ini.readBool(kSection, QStringLiteral("GroupPanel"), false);
    return layout.isValid(view) ? layout : fallback;
}

bool GridLayout::write(const QString &path) const
{
    IniFile ini(path);
    // The && chain stops at the first failed write, and keys written before it stay written.
    return ini.writeString(kSection, QStringLiteral("Order"), joinInts(order))
        && ini.writeString(kSection, QStringLiteral("Widths"), joinInts(widths))
        && ini.writeInteger(kSection, QStringLiteral("SortColumn"), sortColumn)
        && ini.writeInteger(kSection, QStringLiteral("SortOrder"), sortOrder == Qt::DescendingOrder ? 1 : 0)
        && ini.writeString(kSection, QStringLiteral("Groups"), joinInts(groups))
        && ini.writeBool(kSection, QStringLiteral("GroupPanel"), groupPanel);
}

void GridArrangement::build(const HistoryTable &table, const GridLayout &layout)
{
    const qsizetype n = table.rowCount();
    m_order.resize(std::size_t(n));
    std::iota(m_order.begin(), m_order.end(), quint32(0));
    m_groups.clear();
    m_groupColumns = layout.groups;
    m_topGroups = 0;

    const int sortColumn = layout.sortColumn;
    const bool descending = layout.sortOrder == Qt::DescendingOrder;
    // This case relies on the store already being in time order. Ascending order keeps the
    // identity order built just above.
    if (m_groupColumns.isEmpty() && sortColumn == 0) {
        // The store is in time order already: newest first only reverses the
        // runs of equal time, keeping node and channel order within a poll.
        if (descending) {
            // Runs of equal time are taken from the end of the store, and each run keeps its inner
            // order. Times [1,1,2,3,3] become rows 3,4,2,0,1.
            qsizetype out = 0;
            qsizetype end = n;
            while (end > 0) {
                qsizetype begin = end - 1;
                while (begin > 0 && table.time(begin - 1) == table.time(end - 1))
                    --begin;
                for (qsizetype r = begin; r < end; ++r)
                    m_order[std::size_t(out++)] = quint32(r);
                end = begin;
            }
        }
    } else {
        // The sort is stable, so ties keep the store's order. Groups always compare ascending, and
        // only the sort column honours descending. A sort column of -1 orders by the groups alone.
        std::stable_sort(m_order.begin(), m_order.end(), [&](quint32 a, quint32 b) {
            for (const int g : std::as_const(m_groupColumns)) {
                const double ka = table.sortKey(a, g), kb = table.sortKey(b, g);
                if (ka != kb)
                    return ka < kb;
            }
            if (sortColumn < 0)
                return false;
            const double ka = table.sortKey(a, sortColumn), kb = table.sortKey(b, sortColumn);
            return descending ? kb < ka : ka < kb;
        });
    }
    if (m_groupColumns.isEmpty())
        return;

    // Splits order()[first, last) into runs of equal value of `column`.
    const auto split = [&](int parent, int level, qsizetype first, qsizetype last) {
        const int column = m_groupColumns.at(level);
        int row = 0;
        qsizetype begin = first;
        while (begin < last) {
            const double key = table.sortKey(m_order[std::size_t(begin)], column);
            qsizetype end = begin + 1;
            while (end < last && table.sortKey(m_order[std::size_t(end)], column) == key)
                ++end;
            m_groups.push_back({parent, row++, level, begin, end, -1, 0});
            begin = end;
        }
        return row;
    };
    m_topGroups = split(-1, 0, 0, n);
    std::size_t levelBegin = 0;
    // Levels are built breadth first: [levelBegin, levelEnd) holds the previous level's groups.
    // Each of them gets its children appended in one contiguous block, so firstChild plus
    // childCount describe them. Groups on the last level keep firstChild at -1.
    for (int level = 1; level < m_groupColumns.size(); ++level) {
        const std::size_t levelEnd = m_groups.size();
        for (std::size_t g = levelBegin; g < levelEnd; ++g) {
            const int firstChild = int(m_groups.size());
            const int count = split(int(g), level, m_groups[g].first, m_groups[g].last);
            m_groups[g].firstChild = firstChild;
            m_groups[g].childCount = count;
        }
        levelBegin = levelEnd;
    }
}

QString GridArrangement::groupCaption(const HistoryTable &table, int group) const
{
    // All rows of a group share the grouped value, so the text of its first row serves as the
    // caption.
    const GridGroup &g = m_groups[std::size_t(group)];
    const int column = m_groupColumns.at(g.level);
    return table.columns().at(column).caption + QStringLiteral(": ")
        + table.text(m_order[std::size_t(g.first)], column);
}

GridWalk::GridWalk(const GridArrangement &arrangement)
    : m_arrangement(arrangement)
{
}

bool GridWalk::next(Line *line)
{
    const std::vector<GridGroup> &groups = m_arrangement.groups();
    const std::vector<quint32> &order = m_arrangement.order();
    *line = Line();
    // With no grouping, the walk lists order() straight through.
    if (groups.empty()) {
        if (m_plainRow >= qsizetype(order.size()))
            return false;
        line->row = order[std::size_t(m_plainRow++)];
        return true;
    }
    // The top frame either yields its next data row (last level) or pushes its next subgroup and
    // returns that group's caption line. Finished frames are popped, and after that the next top
    // group starts.
    while (!m_stack.empty()) {
        Frame &top = m_stack.back();
        const GridGroup &g = groups[std::size_t(top.group)];
        if (g.firstChild < 0) { // last level: its rows
            const qsizetype position = g.first + top.child;
            if (position < g.last) {
                ++top.child;
                line->row = order[std::size_t(position)];
                return true;
            }
        } else if (top.child < g.childCount) {
            const int child = g.firstChild + top.child++;
            m_stack.push_back({child, 0});
            line->group = child;
            return true;
        }
        m_stack.pop_back();
    }
    if (m_nextTop >= m_arrangement.topGroupCount())
        return false;
    const int group = m_nextTop++;
    m_stack.push_back({group, 0});
    line->group = group;
    return true;
}

} // namespace qlx
