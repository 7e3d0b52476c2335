// The state monitor window: the painter's colours, the header it writes on
// opening, the grid rows and their height, the update label, the double click and
// the close question. The cell writers themselves are tested window-less in
// tests/engine/test_monitor_cells.cpp.
#include "base/node_table.h"
#include "engine/station.h"
#include "widgets/dialog_seam.h"
#include "base/clock.h"
#include "windows/monitor.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace qlx;

namespace {
// The clock is pinned to this instant so that the update label built from it can be compared as
// fixed text in headerAndRows.
const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 7, 9));
}

// Each slot builds a Tfrm_monitor_auto2 over a fresh Station with four checked nodes and drives it
// through its grid, its update label, mouse double clicks and the close path.
class TestMonitor : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void painterColours();
    void headerAndRows();
    void doubleClickOpensLastSelectedRow();
    void closeQuestion_data();
    void closeQuestion();

private:
    // Created in init and deleted in cleanup. Every monitor in a slot is a local or is deleted
    // before cleanup runs, so no window outlives its station.
    Station *m_station = nullptr;
};

// The node table, the cell grid and abort_read are global state shared by all monitors. They are
// reset before each slot so cells written by one slot do not show up in the next.
void TestMonitor::init()
{
    reset_node_table_state();
    reset_cell_grid();
    // set_clock replaces the time source. cleanup clears it again with an empty function.
    set_clock([] { return kNow; });
    m_station = new Station;
    // Slots count from 1 but node-list rows count from 0, hence slot - 1. For example, slot 1 gets
    // address 11 and list row 0, and slot 4 gets address 14 and list row 3.
    for (int slot = 1; slot <= 4; ++slot) {
        arr_nodes[slot].address = 10 + slot;
        m_station->nodeList().append(node_item_text(slot, 10 + slot));
        m_station->nodeList().setChecked(slot - 1, true);
    }
}

void TestMonitor::cleanup()
{
    // An empty handler lets later code reach the real dialogs again instead of this slot's stub.
    DialogSeam::setHandler({});
    set_clock({});
    delete m_station;
    m_station = nullptr;
}

void TestMonitor::painterColours()
{
    // Blue-green-red numbers and the tooltip system colour.
    const QPalette palette;
    // monitor_color turns the named colour constants into QColor. clInfoBk is the only one taken
    // from the given palette rather than fixed.
    QCOMPARE(monitor_color(clRed, palette), QColor(Qt::red));
    QCOMPARE(monitor_color(clBlue, palette), QColor(Qt::blue));
    QCOMPARE(monitor_color(clInfoBk, palette), palette.color(QPalette::ToolTipBase));
}

void TestMonitor::headerAndRows()
{
    // This is set to 1 first so that the check below shows that opening the monitor clears it.
    abort_read = 1;
    Tfrm_monitor_auto2 monitor(*m_station);

    QCOMPARE(abort_read, std::uint8_t(0));
    // The window writes the header row when it opens.
    QCOMPARE(arr_cells(0, 0).text, QStringLiteral("Узел"));
    // arr_cells takes the column first and then the row. Row 0 is the header, and channels 1 to 12
    // sit in columns 3 to 14.
    QCOMPARE(arr_cells(3, 0).text, QStringLiteral("1"));
    QCOMPARE(arr_cells(14, 0).text, QStringLiteral("12"));

    // Header, four nodes, one spare row.
    QAbstractItemModel *model = monitor.grid()->model();
    QCOMPARE(model->rowCount(), 6);
    QCOMPARE(model->columnCount(), 15);
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("1"));
    // Column 1 is fixed and cannot be selected, while the channel column 3 can.
    QVERIFY(!(model->flags(model->index(2, 1)) & Qt::ItemIsSelectable));
    QVERIFY(model->flags(model->index(2, 3)) & Qt::ItemIsSelectable);
    // This is the single-line row height before the multi-line box is ticked.
    QCOMPARE(monitor.grid()->verticalHeader()->defaultSectionSize(), 21);

    // An update with the multi-line layout makes rows 50 px high and sets the label.
    monitor.findChild<QCheckBox *>()->setChecked(true);
    // formatCell counts column and row from 1, so (4, 2) is grid column 3, row 1, which is the
    // first node's channel 1. The last two arguments are the lower and upper alarm flags, both off
    // here.
    monitor.formatCell(4, 2, 7.0, 0, 0);
    QCOMPARE(monitor.grid()->verticalHeader()->defaultSectionSize(), 50);
    // The value 7.0 is shown without a decimal part.
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("7"));
    auto *label = monitor.findChild<QLabel *>(QStringLiteral("Label_update"));
    QVERIFY(label);
    // The text comes from the pinned clock. Its time part puts a dot before the seconds.
    QCOMPARE(label->text(), QStringLiteral("Последнее обновление - 05.03.2026 14:07.09"));
}

void TestMonitor::doubleClickOpensLastSelectedRow()
{
    Tfrm_monitor_auto2 monitor(*m_station);
    // The window must be shown and exposed so that visualRect gives real positions and the mouse
    // events reach the viewport.
    monitor.resize(900, 400);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    QTableView *grid = monitor.grid();
    QSignalSpy opened(&monitor, &Tfrm_monitor_auto2::logViewerRequested);
    // A single click comes first because QTest::mouseDClick sends only the double-click event. The
    // preceding click is what gives the view its press and selection.
    const auto doubleClick = [grid](int row, int column) {
        const QRect rect = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    };

    // Column 0 is fixed and no row has been selected yet, so no log viewer is requested.
    doubleClick(2, 0); // a fixed cell selects nothing
    QCOMPARE(opened.count(), 0);
    doubleClick(3, 4);
    QCOMPARE(monitor.lastSelectedRow(), 3);
    // A double click in fixed column 1 of row 1 still emits the signal, but it carries the
    // remembered row 3 rather than row 1. That is why both emissions below carry 3.
    doubleClick(1, 1); // the fixed column keeps the last selected row
    QCOMPARE(opened.count(), 2);
    QCOMPARE(opened.at(0).at(0).toInt(), 3);
    QCOMPARE(opened.at(1).at(0).toInt(), 3);
}

void TestMonitor::closeQuestion_data()
{
    // The answer is stored as an int because the dialog handler returns an int.
    QTest::addColumn<int>("answer");
    QTest::newRow("no keeps it minimised") << int(QMessageBox::No);
    QTest::newRow("yes closes it") << int(QMessageBox::Yes);
}

void TestMonitor::closeQuestion()
{
    QFETCH(int, answer);
    QStringList asked;
    bool questionShape = true;
    // Every question is recorded. questionShape stays true only if each one used the question icon
    // with exactly Yes and No buttons, and the handler replies with the row's answer.
    DialogSeam::setHandler([&](const DialogRequest &request) {
        asked << request.text;
        questionShape = questionShape && request.icon == QMessageBox::Question
                        && request.buttons == (QMessageBox::Yes | QMessageBox::No);
        return answer;
    });

    QMdiArea area;
    // The monitor lives in a QMdiSubWindow because the No answer minimises that sub-window. The
    // QPointers turn null if either object is deleted.
    auto *monitor = new Tfrm_monitor_auto2(*m_station);
    QPointer<QMdiSubWindow> sub = area.addSubWindow(monitor);
    QPointer<Tfrm_monitor_auto2> guard(monitor);
    area.show();
    sub->show();
    QSignalSpy confirmed(monitor, &Tfrm_monitor_auto2::closeConfirmed);
    bool closingWhenConfirmed = false;
    // closing() is read inside the slot, which shows whether it is already true at the moment
    // closeConfirmed is emitted.
    connect(monitor, &Tfrm_monitor_auto2::closeConfirmed, this,
            [&] { closingWhenConfirmed = monitor->closing(); });

    sub->close();
    QCoreApplication::sendPostedEvents(); // the queued close
    // Flushing deferred deletes lets a window destroyed with deleteLater actually disappear before
    // the QPointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(questionShape);
    QCOMPARE(asked, QStringList{QStringLiteral("Закрытие приведет к отключению автоматического опроса. Продолжить?")});
    // With No, nothing is confirmed, abort_read stays 0, and both the window and the sub-window
    // survive, minimised rather than closed.
    if (answer == QMessageBox::No) {
        QCOMPARE(confirmed.count(), 0);
        QCOMPARE(abort_read, std::uint8_t(0));
        QVERIFY(guard);
        QVERIFY(sub);
        QVERIFY(sub->isMinimized());
        QVERIFY(!monitor->closing());
    } else {
        QCOMPARE(confirmed.count(), 1);
        QVERIFY(closingWhenConfirmed); // whoever reads behind the monitor stops on closeConfirmed
        QVERIFY(!guard);
        QVERIFY(!sub);
    }
}

QTEST_MAIN(TestMonitor)
#include "test_monitor.moc"
