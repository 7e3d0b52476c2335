// The history table without its window: sessions of their own periods beside
// each other, the empty period, the row limit, loading a page at a time while
// the event loop turns, a window closing during a load, the grid arrangement
// (newest first, sorting, grouping), the layout files, the export's file names,
// its two files with "Вид 1" never shown, and a failed export leaving nothing.
#include "engine/grid_arrangement.h"
#include "engine/history_session.h"
#include "storage/daily_logs.h"

#include "tests/fixtures/history_fixture.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace qlx;
using namespace qlx::testing;

// Registers GridLayout with the meta-type system so that QTest::addColumn<GridLayout> and QFETCH
// in arrangement_data and arrangement can keep it in the test data rows.
Q_DECLARE_METATYPE(qlx::GridLayout)

namespace {

// Drives one coroutine to its end from plain test code. The wrapper co_awaits the task and writes
// its value into `result`, while qWaitFor turns the event loop until that value is set. Any
// suspension in the task, such as a page load that yields between pages, is resumed by those
// turns. It waits up to 600000 ms, ten minutes, and aborts the whole test run with qFatal if the
// task never finishes.
template <typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T> *out) -> QCoro::Task<void> { *out = co_await t; };
    // The wrapper's task is held in `started` until the function returns, so its coroutine stays
    // alive while qWaitFor turns the loop.
    auto started = wrapper(std::move(task), &result);
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 600000))
        qFatal("a history task did not finish");
    return *result;
}

// Gives an empty array when the file cannot be opened, so a file that was never written compares
// as empty instead of failing here.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of an arrangement as text: "# caption" for a group, the cells joined by "|".
QStringList lines(const HistoryTable &table, const GridLayout &layout)
{
    // Groups come before their rows in the walk. A group line is indented by one space per level,
    // so the second grouping level yields " # Канал: 1". A row's cells follow layout.order, not
    // the table's own column order.
    GridArrangement arrangement;
    arrangement.build(table, layout);
    GridWalk walk(arrangement);
    GridWalk::Line line;
    QStringList out;
    while (walk.next(&line)) {
        if (line.group >= 0) {
            out << QString(arrangement.groups()[std::size_t(line.group)].level, u' ') + QStringLiteral("# ")
                    + arrangement.groupCaption(table, line.group);
            continue;
        }
        QStringList cells;
        for (const int c : layout.order)
            cells << table.text(line.row, c);
        out << cells.join(u'|');
    }
    return out;
}

} // namespace

// Each slot whose _data calls historyEngineRows() runs once per database engine and fetches that
// engine from the `engine` column.
class TestHistorySession : public QObject {
    Q_OBJECT

private slots:
    void sessionsKeepTheirOwnPeriods_data() { historyEngineRows(); }
    void sessionsKeepTheirOwnPeriods();
    void emptyPeriodAndRowLimit_data() { historyEngineRows(); }
    void emptyPeriodAndRowLimit();
    void loadTurnsTheEventLoop_data() { historyEngineRows(); }
    void loadTurnsTheEventLoop();
    void writesGoOnDuringLoad_data() { historyEngineRows(); }
    void writesGoOnDuringLoad();
    void releasedDuringLoad();
    void arrangement_data();
    void arrangement();
    void layoutFiles_data();
    void layoutFiles();
    void fileNames_data();
    void fileNames();
    void exportBothViews();
    void failedExportLeavesNothing();
    void exportJoinsTheFirstLoad();
    void commitIsAllOrNone();
};

// Each session must keep its own period even though both share one stored interval.
void TestHistorySession::sessionsKeepTheirOwnPeriods()
{
    QFETCH(QString, engine);
    HistoryFixture db(engine);
    QVERIFY(db.ok());
    // bulk fills 5 polls a minute apart for 3 nodes. The counts below show 12 rows per poll of a
    // node.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 5, 3, 60)); // 10:00 .. 10:04, nodes 1..3
    HistorySession first(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 10:01:00")});
    HistorySession second(db.dm(), {at("01.03.2026 10:03:30"), at("01.03.2026 10:04:00")});
    // Both open before either loads: the shared row ends up with the second's period.
    QCOMPARE(run(first.open()).count, 2 * 3 * 12);
    QCOMPARE(run(second.open()).count, 1 * 3 * 12);
    // The store now holds the second's start, yet the first's loads that follow still return only
    // its own minutes.
    QCOMPARE(db.storedInterval().left(19), QStringLiteral("2026-03-01 10:03:30"));
    QVERIFY(run(first.load(HistoryView::Cross)));
    QVERIFY(run(second.load(HistoryView::Cross)));
    QVERIFY(run(first.load(HistoryView::Rows)));
    const HistoryTable &a = *first.table(HistoryView::Cross);
    // "Вид 2" has one row per poll of a node: 2 times × 3 nodes = 6. The "Вид 1" table has all 72
    // rows.
    QCOMPARE(a.rowCount(), 6);
    QCOMPARE(a.text(0, 0), QStringLiteral("01.03.2026 10:00:00"));
    QCOMPARE(a.text(5, 0), QStringLiteral("01.03.2026 10:01:00"));
    QCOMPARE(first.table(HistoryView::Rows)->rowCount(), 72);
    const HistoryTable &b = *second.table(HistoryView::Cross);
    QCOMPARE(b.rowCount(), 3);
    QCOMPARE(b.text(0, 0), QStringLiteral("01.03.2026 10:04:00"));
}

// Checks opening on a period with no rows, on a period given backwards, and at the row limit, plus
// a load whose rows grew past the limit after the count.
void TestHistorySession::emptyPeriodAndRowLimit()
{
    QFETCH(QString, engine);
    HistoryFixture db(engine);
    QVERIFY(db.ok());
    // 10 polls one second apart, 2 nodes, 12 channels: 10 × 2 × 12 = 240 rows.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 10, 2, 1)); // 240 rows
    const HistoryPeriod all{at("01.03.2026 10:00:00"), at("01.03.2026 10:00:09")};

    HistorySession empty(db.dm(), {at("01.03.2026 11:00:00"), at("01.03.2026 12:00:00")});
    QCOMPARE(run(empty.open()).status, HistorySession::Opening::Empty);
    // From later than to counts as Empty, the same as a period with no rows.
    HistorySession reversed(db.dm(), {all.to, all.from});
    QCOMPARE(run(reversed.open()).status, HistorySession::Opening::Empty);

    // A count equal to the limit still opens. One row more than the limit (239) gives TooMany.
    HistorySession atLimit(db.dm(), all);
    atLimit.setRowLimit(240);
    QCOMPARE(run(atLimit.open()).status, HistorySession::Opening::Opened);
    HistorySession over(db.dm(), all);
    over.setRowLimit(239);
    QCOMPARE(run(over.open()).status, HistorySession::Opening::TooMany);
    // Rows that came after the count still cannot carry a load past the limit.
    HistorySession grown(db.dm(), {all.from, at("01.03.2026 10:00:20")});
    grown.setRowLimit(240);
    QCOMPARE(run(grown.open()).status, HistorySession::Opening::Opened);
    // One more poll of one node inside grown's period adds 12 rows, making 252 against the limit
    // of 240, which only the load can now see.
    QVERIFY(db.bulk(at("01.03.2026 10:00:15"), 1, 1, 1));
    grown.setPageRows(50);
    // The load fails with the limit text and keeps none of the rows from the pages it already
    // read.
    QVERIFY(!run(grown.load(HistoryView::Rows)));
    QCOMPARE(grown.error(), history_limit_text(240));
    QCOMPARE(grown.table(HistoryView::Rows)->rowCount(), 0);
}

// A zero-interval timer ticks only when the event loop gets control, so a rising count shows that
// each load yields between its pages.
void TestHistorySession::loadTurnsTheEventLoop()
{
    QFETCH(QString, engine);
    HistoryFixture db(engine);
    QVERIFY(db.ok());
    // 100 polls × 5 nodes = 500 polls, × 12 channels = 6000 rows. With 100 rows a page, pages do
    // not fall on poll boundaries, since 100 is not a multiple of 12.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 100, 5, 1)); // 6000 rows, 500 polls
    HistorySession session(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 11:00:00")});
    session.setPageRows(100);
    QCOMPARE(run(session.open()).status, HistorySession::Opening::Opened);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(0);
    QVERIFY(run(session.load(HistoryView::Rows)));
    const int ticksRows = ticks;
    QVERIFY(run(session.load(HistoryView::Cross)));
    timer.stop();
    QVERIFY2(ticksRows > 0, "the event loop did not turn while Вид 1 loaded");
    QVERIFY2(ticks > ticksRows, "the event loop did not turn while Вид 2 loaded");
    QCOMPARE(session.table(HistoryView::Rows)->rowCount(), 6000);
    QCOMPARE(session.table(HistoryView::Cross)->rowCount(), 500);
    // A poll split over pages is one row of "Вид 2", every channel filled.
    for (qsizetype r = 0; r < 500; ++r)
        for (int c = 2; c < 14; ++c)
            if (session.table(HistoryView::Cross)->isNull(r, c))
                QFAIL("a channel of a poll is missing");
}

void TestHistorySession::writesGoOnDuringLoad()
{
    // Polling records through the station's connection while a table loads a page
    // at a time: no write waits for the reader's lock and gives up.
    QFETCH(QString, engine);
    // The 6000 stored rows end at 10:01:39, well before the 10:30 write made below.
    HistoryFixture db(engine);
    QVERIFY(db.ok());
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 100, 5, 1)); // 6000 rows, 10:00:00 .. 10:01:39
    HistorySession session(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 11:00:00")});
    session.setPageRows(100);
    QCOMPARE(run(session.open()).status, HistorySession::Opening::Opened);
    // A poll at every turn of the event loop while the load runs, as polling does.
    int written = 0;
    QStringList refused;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        // Only the first write falls inside the session's period, at 10:30 for node 9. Each later
        // write lands after 12:00, one second further on per write, so it stays outside the
        // period.
        const bool ok = written == 0 ? db.poll(9, at("01.03.2026 10:30:00"), 1)
                                     : db.poll(7, at("01.03.2026 12:00:00").addSecs(written), 1);
        if (ok)
            ++written;
        else
            refused << db.lastError();
    });
    timer.start(0);
    // Started without run(), so the test turns the loop itself through QTRY while the timer keeps
    // writing.
    QCoro::Task<bool> load = session.load(HistoryView::Rows);
    QVERIFY(session.isLoading(HistoryView::Rows));
    QTRY_VERIFY_WITH_TIMEOUT(load.isReady(), 60000);
    timer.stop();
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join(u'\n')));
    QVERIFY(written >= 3); // between pages, not only before the first
    QVERIFY(session.isLoaded(HistoryView::Rows));
    // PostgreSQL reads a snapshot; SQLite pages go on after the last row read, so
    // a poll stored later in the period comes in, in its place.
    const HistoryTable &rows = *session.table(HistoryView::Rows);
    // On SQLite the node-9 poll's 12 rows join the 6000 rows. Being the latest in time, they end
    // the table, so row 6011 is node 9.
    QCOMPARE(rows.rowCount(), db.postgres() ? 6000 : 6012);
    for (qsizetype r = 1; r < rows.rowCount(); ++r)
        QVERIFY(rows.time(r - 1) <= rows.time(r));
    if (!db.postgres())
        QCOMPARE(rows.text(6011, 1), QStringLiteral("9"));
}

// Release must defer deletion until a suspended load or count has returned. QPointer shows when
// the object is really gone.
void TestHistorySession::releasedDuringLoad()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 100, 5, 1));
    auto *session = new HistorySession(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 11:00:00")});
    QPointer<HistorySession> alive(session);
    // Ten rows a page leaves the load many suspensions, so it is still running when release() is
    // called.
    session->setPageRows(10);
    QCoro::Task<bool> load = session->load(HistoryView::Rows); // suspended after its first page
    QVERIFY(session->isLoading(HistoryView::Rows));
    session->release(); // the window closes
    QVERIFY(alive);     // not while its load is suspended
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 60000);
    QVERIFY(load.isReady());

    // Closed while the period is still being counted (a slice at a time): the
    // session waits for its count to return before it goes.
    auto *counting = new HistorySession(db.dm(), {at("01.03.2026 00:00:00"), at("02.03.2026 00:00:00")});
    QPointer<HistorySession> countingAlive(counting);
    QCoro::Task<HistorySession::OpenResult> open = counting->open(); // suspended after its first slice
    QVERIFY(!open.isReady());
    counting->release();
    QVERIFY(countingAlive);
    QTRY_VERIFY_WITH_TIMEOUT(!countingAlive, 60000);
    QVERIFY(open.isReady());
}

// Cells are listed as columns 0, 1, 2 and 4 in that order. The strings below show these as time,
// node, channel and value.
void TestHistorySession::arrangement_data()
{
    QTest::addColumn<GridLayout>("layout");
    QTest::addColumn<QStringList>("expected");
    GridLayout newest = GridLayout::defaults(HistoryView::Rows);
    newest.order = {0, 1, 2, 4};
    // Newest time first. Within one time the rows keep store order, so 2|1 before 2|2 at 10:00:01.
    QTest::newRow("newest first, a poll's channels in order")
        << newest
        << QStringList{"01.03.2026 10:00:01|2|1|5", "01.03.2026 10:00:01|2|2|-1",
                       "01.03.2026 10:00:00|1|1|3", "01.03.2026 10:00:00|1|2|3", "01.03.2026 10:00:00|2|1|7"};
    GridLayout byIzm = newest;
    byIzm.sortColumn = 4;
    byIzm.sortOrder = Qt::AscendingOrder;
    // Ascending value gives -1, 3, 3, 5, 7. The two 3s keep store order, node 1 channel 1 before
    // channel 2, so the sort is stable.
    QTest::newRow("by value, equal values in store order")
        << byIzm
        << QStringList{"01.03.2026 10:00:01|2|2|-1", "01.03.2026 10:00:00|1|1|3", "01.03.2026 10:00:00|1|2|3",
                       "01.03.2026 10:00:01|2|1|5", "01.03.2026 10:00:00|2|1|7"};
    // Grouping on node and then channel puts those columns first. Inside each channel group the
    // rows stay newest first, so node 2 channel 1 lists 10:00:01 before 10:00:00.
    GridLayout grouped = newest;
    grouped.order = {1, 2, 0, 4};
    grouped.groups = {1, 2};
    QTest::newRow("by node, then channel, newest first inside")
        << grouped
        << QStringList{"# Узел: 1", " # Канал: 1", "1|1|01.03.2026 10:00:00|3", " # Канал: 2",
                       "1|2|01.03.2026 10:00:00|3", "# Узел: 2", " # Канал: 1", "2|1|01.03.2026 10:00:01|5",
                       "2|1|01.03.2026 10:00:00|7", " # Канал: 2", "2|2|01.03.2026 10:00:01|-1"};
}

void TestHistorySession::arrangement()
{
    QFETCH(GridLayout, layout);
    QFETCH(QStringList, expected);
    // Five rows over two seconds. Each is appended as time, node, channel, 0, value, 0.
    HistoryTable table(HistoryView::Rows);
    const qint64 t0 = history_seconds(at("01.03.2026 10:00:00"));
    table.appendRow(t0, 1, 1, 0, 3, 0);
    table.appendRow(t0, 1, 2, 0, 3, 0);
    table.appendRow(t0, 2, 1, 0, 7, 0);
    table.appendRow(t0 + 1, 2, 1, 0, 5, 0);
    table.appendRow(t0 + 1, 2, 2, 0, -1, 0);
    QCOMPARE(lines(table, layout), expected);
}

void TestHistorySession::layoutFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("kept");
    // A well-formed layout with CRLF line ends. Every variant below breaks one rule, and any break
    // must throw away the whole file, not only the bad key.
    const QByteArray good = "[Layout]\r\nOrder=1,0,2,3,4,5\r\nWidths=10,0,0,0,200,0\r\nSortColumn=4\r\nSortOrder=0\r\n"
                            "Groups=1,2\r\nGroupPanel=1\r\n";
    QTest::newRow("as written") << good << true;
    QTest::newRow("not a layout") << QByteArray("\x00\xff garbage\n", 11) << false;
    QTest::newRow("a column twice") << QByteArray(good).replace("Order=1,0", "Order=1,1") << false;
    // Seven entries for a six-column view are refused, as is any column named twice.
    QTest::newRow("a column too many") << QByteArray(good).replace("Order=1,0,", "Order=6,1,0,") << false;
    // Grouping is refused on column 4, the value column, while 1 and 2 are accepted.
    QTest::newRow("grouped on a value") << QByteArray(good).replace("Groups=1,2", "Groups=4") << false;
    QTest::newRow("a key missing") << QByteArray(good).replace("SortOrder=0\r\n", "") << false;
    QTest::newRow("not a number") << QByteArray(good).replace("Widths=10", "Widths=x") << false;
}

void TestHistorySession::layoutFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    // The raw bytes are written under the name the grid reads, so read() sees exactly the text of
    // the row.
    const QString path = dir.filePath(kGridIniName);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const GridLayout read = GridLayout::read(path, HistoryView::Rows);
    if (!kept) {
        // A refused file gives exactly the view's defaults, with nothing kept from its good keys.
        QCOMPARE(read, GridLayout::defaults(HistoryView::Rows));
        return;
    }
    GridLayout expected = GridLayout::defaults(HistoryView::Rows);
    expected.order = {1, 0, 2, 3, 4, 5};
    expected.widths = {10, 0, 0, 0, 200, 0};
    expected.sortColumn = 4;
    expected.sortOrder = Qt::AscendingOrder;
    expected.groups = {1, 2};
    expected.groupPanel = true;
    QCOMPARE(read, expected);
    // Written back and read again, the same layout.
    QVERIFY(QFile::remove(path));
    QVERIFY(expected.write(path));
    QCOMPARE(GridLayout::read(path, HistoryView::Rows), expected);
}

// A three-character extension is swapped for the format's own, as with data.xls → data.htm. Any
// other name gets the format's extension added, as with report.data → report.data.htm or a.b →
// a.b.txt. The second file puts "2" just before the extension.
void TestHistorySession::fileNames_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("targets");
    const int html = int(ExportFormat::Html), xls = int(ExportFormat::Excel), txt = int(ExportFormat::Text);
    QTest::newRow("own extension") << html << "report.htm" << QStringList{"report.htm", "report2.htm"};
    QTest::newRow("no extension") << html << "report" << QStringList{"report.htm", "report2.htm"};
    QTest::newRow("long extension kept") << html << "report.data" << QStringList{"report.data.htm", "report.data2.htm"};
    QTest::newRow("another three letters") << html << "data.xls" << QStringList{"data.htm", "data2.htm"};
    QTest::newRow("spreadsheet") << xls << "/tmp/a b/Отчёт.xls" << QStringList{"/tmp/a b/Отчёт.xls", "/tmp/a b/Отчёт2.xls"};
    QTest::newRow("text") << txt << "x.htm" << QStringList{"x.txt", "x2.txt"};
    QTest::newRow("only an extension") << txt << ".txt" << QStringList{".txt", "2.txt"};
    QTest::newRow("three characters") << txt << "a.b" << QStringList{"a.b.txt", "a.b2.txt"};
    QTest::newRow("one character") << txt << "a" << QStringList{"a.txt", "a2.txt"};
    // An empty name still yields both targets: ".txt" and "2.txt".
    QTest::newRow("nothing") << txt << "" << QStringList{".txt", "2.txt"};
    // The cut looks at the file's own name only, never at a folder of its path.
    QTest::newRow("folder with a dot") << html << "/srv/exports.1/a" << QStringList{"/srv/exports.1/a.htm", "/srv/exports.1/a2.htm"};
    QTest::newRow("folder with a short extension") << html << "out.d/a" << QStringList{"out.d/a.htm", "out.d/a2.htm"};
    QTest::newRow("folder with a dot, own extension") << xls << "/srv/v.1/day.xls" << QStringList{"/srv/v.1/day.xls", "/srv/v.1/day2.xls"};
}

void TestHistorySession::fileNames()
{
    // The format is kept in the data rows as an int and cast back to ExportFormat for the call.
    QFETCH(int, format);
    QFETCH(QString, chosen);
    QFETCH(QStringList, targets);
    QCOMPARE(export_targets(ExportFormat(format), chosen), targets);
}

void TestHistorySession::exportBothViews()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    // Node 5 at 10:00:00 gets two channels. Node 7 at the same time, and node 5 again at 10:00:05,
    // get one channel each, which leaves blank channel-2 cells in "Вид 2".
    QVERIFY(db.poll(5, at("01.03.2026 10:00:00"), 0, 2));
    QVERIFY(db.poll(7, at("01.03.2026 10:00:00"), 10, 1));
    QVERIFY(db.poll(5, at("01.03.2026 10:00:05"), 20, 1));
    HistorySession session(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 10:00:05")});
    QCOMPARE(run(session.open()).status, HistorySession::Opening::Opened);
    QVERIFY(run(session.load(HistoryView::Cross)));
    // Only "Вид 2" is loaded. The export must read "Вид 1" itself to write the first file.
    QVERIFY(!session.isLoaded(HistoryView::Rows)); // its tab was never shown

    QTemporaryDir dir;
    GridLayout rows = GridLayout::defaults(HistoryView::Rows);
    rows.order = {1, 2, 4, 0};
    rows.groups = {1};
    GridLayout cross = GridLayout::defaults(HistoryView::Cross);
    cross.order = {1, 0, 2, 3};
    cross.sortOrder = Qt::AscendingOrder;
    // With Text chosen, "data.xls" becomes data.txt and data2.txt. The name as typed is never
    // created.
    const QString chosen = dir.filePath(QStringLiteral("data.xls"));
    QCOMPARE(run(session.exportTo(ExportFormat::Text, chosen, rows, cross)), QString());
    // "Вид 1" is written in its layout's column order, newest first within the node. Text is
    // cp1251 with CRLF, three spaces between cells, a blank line after the header, and a decimal
    // comma.
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("data.txt"))),
             to_cp1251(QStringLiteral("Узел   Канал   Измерение   Дата/Время\r\n\r\n"
                                      "5   1   21,1   01.03.2026 10:00:05\r\n"
                                      "5   1   1,1   01.03.2026 10:00:00\r\n"
                                      "5   2   2   01.03.2026 10:00:00\r\n"
                                      "7   1   11,1   01.03.2026 10:00:00\r\n")));
    // "Вид 2" in ascending order, node column first. A missing channel leaves an empty cell after
    // its separator.
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("data2.txt"))),
             to_cp1251(QStringLiteral("Узел   Дата/время   Канал 1   Канал 2\r\n\r\n"
                                      "5   01.03.2026 10:00:00   1,1   2\r\n"
                                      "7   01.03.2026 10:00:00   11,1   \r\n"
                                      "5   01.03.2026 10:00:05   21,1   \r\n")));
    QVERIFY(!QFileInfo::exists(chosen));
    // existing_targets keeps only targets that exist on disk, so it finds the two text files and
    // none of the HTML names.
    QCOMPARE(existing_targets(export_targets(ExportFormat::Text, chosen)),
             (QStringList{dir.filePath(QStringLiteral("data.txt")), dir.filePath(QStringLiteral("data2.txt"))}));
    QCOMPARE(existing_targets(export_targets(ExportFormat::Html, chosen)), QStringList());
}

void TestHistorySession::failedExportLeavesNothing()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    QVERIFY(db.poll(5, at("01.03.2026 10:00:00"), 0));
    HistorySession session(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 10:00:00")});
    QCOMPARE(run(session.open()).status, HistorySession::Opening::Opened);
    QTemporaryDir dir;
    // The second file cannot be made (a folder is in its way): the first, though
    // complete, is not put in place either.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out2.htm")));
    const QString failed = run(session.exportTo(ExportFormat::Html, dir.filePath(QStringLiteral("out")),
                                                GridLayout::defaults(HistoryView::Rows),
                                                GridLayout::defaults(HistoryView::Cross)));
    // The error names the target that failed.
    QVERIFY(failed.contains(QStringLiteral("out2.htm")));
    // Hidden entries are listed too, so no leftover temporary file can hide from this check. The
    // folder must be the only entry.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("out2.htm")});
}

void TestHistorySession::exportJoinsTheFirstLoad()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    // 50 polls × 4 nodes = 200 polls, × 12 channels = 2400 rows.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 50, 4, 1)); // 200 polls, 2400 rows
    HistorySession session(db.dm(), {at("01.03.2026 10:00:00"), at("01.03.2026 11:00:00")});
    QCOMPARE(run(session.open()).status, HistorySession::Opening::Opened);
    session.setPageRows(100);
    // The window starts its first load of "Вид 2"; the export comes while it runs.
    QCoro::Task<bool> first = session.load(HistoryView::Cross);
    QVERIFY(session.isLoading(HistoryView::Cross));
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("day.txt"));
    QCOMPARE(run(session.exportTo(ExportFormat::Text, chosen, GridLayout::defaults(HistoryView::Rows),
                                  GridLayout::defaults(HistoryView::Cross))),
             QString());
    // The first load is finished once the export has returned.
    QVERIFY(first.isReady());
    // Header line plus blank line, then one line per row: 2 + 200 for "Вид 2", and 2 + 2400 for
    // "Вид 1".
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("day2.txt"))).count('\n'), 2 + 200);
    QCOMPARE(fileBytes(chosen).count('\n'), 2 + 2400);
}

// The second file cannot be put in place (its folder went away after it was
// written): the first, already in place, is taken back, the file it replaced
// comes back, and nothing else is left.
void TestHistorySession::commitIsAllOrNone()
{
    // One row is enough: the test is about putting files in place, not about their content.
    HistoryTable table(HistoryView::Rows);
    table.appendRow(history_seconds(at("01.03.2026 10:00:00")), 5, 1, 0, 1.5, 2);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("b")));
    const QString first = dir.filePath(QStringLiteral("a/out.txt"));
    const QString second = dir.filePath(QStringLiteral("b/out2.txt"));
    {
        // An existing file at the first target, to show that a failed commit brings it back.
        QFile old(first);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Each writer writes its whole file through end() before anything is committed. Only
    // commit_all moves the files to their targets.
    std::vector<std::unique_ptr<TableFileWriter>> writers;
    for (const QString &path : {first, second}) {
        writers.push_back(TableFileWriter::create(ExportFormat::Text, path));
        QVERIFY(writers.back()->begin(table, {0, 1, 2, 3, 4, 5}, 1));
        QVERIFY(writers.back()->row(0));
        QVERIFY(writers.back()->end());
    }
    // The second target's folder is moved away after its file was written, so only its commit can
    // fail.
    QVERIFY(QDir(dir.path()).rename(QStringLiteral("b"), QStringLiteral("gone")));
    QVERIFY(!commit_all(writers).isEmpty());
    // The first target, already replaced, is taken back to "old". Its folder holds nothing else,
    // with no temporary or backup file left behind.
    QCOMPARE(fileBytes(first), QByteArray("old"));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("a"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("out.txt")});
    QVERIFY(!QFileInfo::exists(second));

    // With nothing in the way, both are put in place and nothing else stays.
    writers.clear();
    QVERIFY(QDir(dir.path()).rename(QStringLiteral("gone"), QStringLiteral("b")));
    for (const QString &path : {first, second}) {
        writers.push_back(TableFileWriter::create(ExportFormat::Text, path));
        QVERIFY(writers.back()->begin(table, {0, 1, 2, 3, 4, 5}, 1));
        QVERIFY(writers.back()->row(0));
        QVERIFY(writers.back()->end());
    }
    // An empty string means both files were put in place.
    QCOMPARE(commit_all(writers), QString());
    // Cells of "Вид 1" in table order, three spaces apart, with 1.5 written as "1,5".
    QVERIFY(fileBytes(first).contains("01.03.2026 10:00:00   5   1   0   1,5   2"));
    QVERIFY(fileBytes(second).contains("01.03.2026 10:00:00   5   1"));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("a"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("out.txt")});
}

// The tests need no GUI. The .moc include is required because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TestHistorySession)
#include "test_history_session.moc"
