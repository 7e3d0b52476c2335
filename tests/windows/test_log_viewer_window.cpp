// The text-log viewer window over a day's value log written by the station's own
// writer: the node's rows in both orders, the caption and node bound at the first
// load, the grids rebuilt at every load, the view switch without reading again.
#include "base/node_table.h"
#include "storage/daily_logs.h"
#include "windows/log_viewer_window.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace qlx;

namespace {

// The cell an operator sees at a point of the grid (in the grid's coordinates):
// that of whichever view is painted there, the grid's own or a fixed part over it.
QModelIndex seenAt(QTableWidget *grid, const QPoint &at)
{
    QWidget *shown = grid->childAt(at);
    for (QWidget *w = shown; w && w != grid->parentWidget(); w = w->parentWidget())
        if (auto *view = qobject_cast<QTableView *>(w))
            return view->indexAt(view->viewport()->mapFrom(grid, at));
    return {};
}

QString cell(QTableWidget *grid, int row, int column)
{
    const QTableWidgetItem *item = grid->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

class TestLogViewerWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { reset_node_table_state(); }

    void showsTheBoundNodeInBothOrders()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("logs")));
        DailyLogs logs(dir.filePath(QStringLiteral("logs")));
        QVERIFY(logs.open_daily_logs());
        arr_nodes[1].address = 5;
        arr_nodes[2].address = 17;
        for (int i = 1; i <= 3; ++i) {
            arr_nodes[1].channels[1] = Tarr_channel{i * 1000, 1, 0, 0};
            logs.write_value_row(arr_nodes[1]);
            logs.write_value_row(arr_nodes[2]);
        }

        TFrm_file_history viewer(logs, 1);
        QCOMPARE(viewer.windowTitle(), QStringLiteral("История "));
        viewer.Load_file();
        QCOMPARE(viewer.windowTitle(), QStringLiteral("История для узла 5"));
        QTableWidget *file = viewer.fileOrderGrid();
        QTableWidget *newest = viewer.newestFirstGrid();
        QCOMPARE(file->rowCount(), 3 + 2);
        QCOMPARE(newest->rowCount(), 3 + 2);
        QCOMPARE(cell(file, 0, 0), QStringLiteral("Дата"));
        QCOMPARE(cell(file, 0, 13), QStringLiteral("Канал_12"));
        QCOMPARE(cell(file, 1, 2), QStringLiteral("1,0000"));
        QCOMPARE(cell(file, 3, 2), QStringLiteral("3,0000"));
        QCOMPARE(cell(newest, 1, 2), QStringLiteral("3,0000"));
        QCOMPARE(cell(newest, 3, 2), QStringLiteral("1,0000"));
        QCOMPARE(viewer.visibleGrid(), newest);

        // The view switch reads nothing again.
        arr_nodes[1].channels[1] = Tarr_channel{4000, 1, 0, 0};
        logs.write_value_row(arr_nodes[1]);
        viewer.sortDescending()->setChecked(false);
        QCOMPARE(viewer.visibleGrid(), file);
        QCOMPARE(file->rowCount(), 3 + 2);

        // A rescan puts another node into slot 1: the viewer stays with node 5, and a
        // load rebuilds both grids.
        arr_nodes[1].address = 9;
        viewer.Load_file();
        QCOMPARE(viewer.windowTitle(), QStringLiteral("История для узла 5"));
        QCOMPARE(file->rowCount(), 4 + 2);
        QCOMPARE(cell(file, 4, 2), QStringLiteral("4,0000"));
        QCOMPARE(cell(newest, 1, 2), QStringLiteral("4,0000"));
        QCOMPARE(cell(file, 5, 0), QString());

        // The search selects a record of the visible grid (all rows share today's times,
        // so any time from now on finds the newest).
        viewer.searchTime()->setText(QStringLiteral("235959"));
        QCOMPARE(file->currentRow(), 4);
    }

    // The header row and the date and time columns stay where they are while the
    // grid scrolls to its far corner; the cells beside them move.
    void headerAndTimesStayWhileScrolling()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("logs")));
        DailyLogs logs(dir.filePath(QStringLiteral("logs")));
        QVERIFY(logs.open_daily_logs());
        arr_nodes[1].address = 5;
        for (int i = 1; i <= 200; ++i) {
            arr_nodes[1].channels[12] = Tarr_channel{i * 1000, 1, 0, 0};
            logs.write_value_row(arr_nodes[1]);
        }
        TFrm_file_history viewer(logs, 1);
        viewer.resize(400, 300);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        viewer.Load_file();
        QTableWidget *grid = viewer.visibleGrid();
        // The fixed columns hold the grid's rows, no more: nothing drawn below the last.
        QCoreApplication::processEvents();
        for (QTableView *fixed : grid->findChildren<QTableView *>())
            QCOMPARE(fixed->verticalHeader()->count(), grid->rowCount());
        grid->scrollToBottom();
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QVERIFY(grid->verticalScrollBar()->value() > 0);
        QVERIFY(grid->horizontalScrollBar()->value() > 0);

        const QRect room = grid->viewport()->geometry();
        const int right = room.right() - 5;
        const int bottom = room.bottom() - 5;
        const int y0 = room.top() + 10;      // inside row 0
        const int x0 = room.left() + 10;     // inside column 0
        const int x1 = room.left() + grid->columnWidth(0) + 10; // inside column 1
        // The header row on top, over the scrolled channels: row 0 of the far columns.
        const QModelIndex header = seenAt(grid, QPoint(right, y0));
        QCOMPARE(header.row(), 0);
        QVERIFY(header.column() > 2);
        QCOMPARE(header.data().toString(), cell(grid, 0, header.column()));
        // The two fixed columns at the left, over the scrolled rows: date and time.
        const QModelIndex date = seenAt(grid, QPoint(x0, bottom));
        const QModelIndex time = seenAt(grid, QPoint(x1, bottom));
        QCOMPARE(date.column(), 0);
        QCOMPARE(time.column(), 1);
        QVERIFY(date.row() > 1);
        QCOMPARE(time.row(), date.row());
        // Their corner: the captions "Дата" and "Время".
        QCOMPARE(seenAt(grid, QPoint(x0, y0)).data().toString(), QStringLiteral("Дата"));
        QCOMPARE(seenAt(grid, QPoint(x1, y0)).data().toString(), QStringLiteral("Время"));
        // The rest moves: the far cell shows a scrolled row of a scrolled column.
        const QModelIndex far = seenAt(grid, QPoint(right, bottom));
        QCOMPARE(far.row(), date.row());
        QCOMPARE(far.column(), header.column());
    }

    void withoutALogTheGridsStayEmpty()
    {
        QTemporaryDir dir;
        DailyLogs logs(dir.filePath(QStringLiteral("logs"))); // no logs folder, nothing opened
        arr_nodes[1].address = 5;
        TFrm_file_history viewer(logs, 1);
        viewer.Load_file();
        QCOMPARE(viewer.fileOrderGrid()->rowCount(), 0);
        QCOMPARE(viewer.windowTitle(), QStringLiteral("История для узла 5"));
    }
};

QTEST_MAIN(TestLogViewerWindow)
#include "test_log_viewer_window.moc"
