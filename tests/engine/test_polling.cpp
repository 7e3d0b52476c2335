// Automatic polling against the simulated line, with the history database and the daily logs.
#include "tests/fixtures/station_fixture.h"
#include "tests/fixtures/run_elsewhere.h"

#include "base/hex_crc.h"
#include "base/node_table.h"
#include "base/progress.h"
#include "base/clock.h"
#include "engine/device_refresh.h"
#include "engine/monitor_cells.h"
#include "engine/poll_record.h"
#include "engine/polling.h"
#include "engine/station.h"
#include "line/node_reads.h"

#include <QSignalSpy>

#include <utility>

using namespace qlx;
using namespace qlx::testing;

namespace {

// The answer wait of the tests with late answers.
constexpr int kLateWait = 60;

struct FakeView : PollingView {
    QStringList messages;
    QStringList monitors;
    QList<bool> states;
    int cells = 0;
    Station *station = nullptr; // when set, the cells are written into the monitor grid
    bool db = true;
    bool file = true;
    QCoro::Task<void> message(const QString &caption, const QString &text) override
    {
        messages << caption + QStringLiteral(" | ") + text;
        co_return;
    }
    bool recordToDatabase() const override { return db; }
    bool recordToFile() const override { return file; }
    void runStateChanged(bool running) override { states << running; }
    void createMonitor(const QString &caption) override { monitors << caption; }
    void formatCell(int col, int row, double value, int nu, int vu, const QDateTime &at) override
    {
        ++cells;
        if (station)
            format_cell(*station, false, col, row, value, nu, vu, at);
    }
    void repaintMonitor() override {}
};

// The answer wait of the tests that count on every read of an answering node. An exchange
// ends as soon as its answer is complete (FastSpeed), so only a silent or failing node
// waits it out. At 19200 baud a register read's answer is in within about 10 ms; the
// in-process simulator, starved by a build beside it, has been seen to take 190 ms.
constexpr int kAnswerWait = 300;

// The answer wait of the tests whose nodes keep failing their register reads, and that
// do not count on every read of an answering node. Each failed read is sent three times,
// and then holds the node's next read for twenty answer waits (its answer may still
// come): a short wait keeps a failing pass short.
constexpr int kFailingWait = 40;

// How long the in-process simulator may hold bytes back before the station sees them:
// it hands them over as they come, unless a test gives it an adapter's batches.
constexpr int kSimDeliveryAllowance = 5;

// A recording station on the simulated line at 19200 baud, whose polling reports
// to the fake view. An exchange ends as soon as its answer is complete (FastSpeed).
struct PollStation : SimStation {
    FakeView view;

    bool open(const QList<int> &addresses)
    {
        if (!SimStation::open(19200, kAnswerWait))
            return false;
        station().line().setDeliveryAllowance(kSimDeliveryAllowance);
        station().line().setFastSpeed(true);
        putNodes(addresses);
        polling().setView(view);
        return true;
    }
};

// What the line and the database held when a pass ended.
struct PassEnd {
    QString mode;
    int readsOf5 = 0;
    int readsOf17 = 0;
    int historyRows = 0;
    bool operator==(const PassEnd &) const = default;
};

char *toString(const PassEnd &p)
{
    return QTest::toString(QStringLiteral("%1 reads of 5: %2, of 17: %3, history rows: %4")
                               .arg(p.mode).arg(p.readsOf5).arg(p.readsOf17).arg(p.historyRows));
}

} // namespace

class TestPolling : public QObject {
    Q_OBJECT
private slots:
    void init() { QLX_SKIP_IF_RUN_ELSEWHERE(); }

    void nothingTicked()
    {
        PollStation l;
        QVERIFY(l.open({5}));
        l.station().nodeList().setChecked(0, false);
        run(l.polling().mnu_refreshClick());
        QVERIFY(!l.polling().running());
        QCOMPARE(l.view.messages,
                 QStringList{QStringLiteral("Нет данных для обновления | Не выбрано ни одного узла для обновления")});
        QVERIFY(l.station().eventLog().lines().last().endsWith(QStringLiteral(" Не выбрано ни одного узла для обновления")));
        // Nothing was sent, so nothing can still be on its way to the simulator.
        QCOMPARE(l.station().line().statistics().exchanges, 0u);
        QVERIFY(l.sim.frames().isEmpty());
    }

    void fullPassThenShortPassesAndExclusion()
    {
        PollStation l;
        QVERIFY(l.open({5, 17}));
        const RowProbe probe = l.probe();
        l.polling().setInterval(200);
        l.polling().setNodeRetryInterval(0); // excluded nodes are never tested again
        QList<PassEnd> passEnds;
        // Nodes fall silent between passes, not in the middle of a read (whose every
        // channel would wait out the answer wait twice).
        QList<int> silentFromNextPass;
        connect(&l.polling(), &Polling::passFinished, this, [&](const QString &mode) {
            passEnds << PassEnd{mode, l.framesTo(5, 0x03), l.framesTo(17, 0x03), probe.historyCount()};
            for (const int address : std::exchange(silentFromNextPass, {}))
                l.sim.node(address)->faults().silent = true;
        });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(l.polling().running());
        QCOMPARE(l.view.monitors, QStringList{QStringLiteral("Монитор состояний - авт. обновление с интервалом 0 сек.")});

        // First pass: identify, then the full read of each ticked node (121 register
        // reads); then short reads, 13 register reads a node a pass. Every answering
        // node of a pass leaves its twelve history rows.
        QVERIFY(waitUntil([&] { return passEnds.size() >= 2; }, 60000));
        QCOMPARE(passEnds.at(0), (PassEnd{QStringLiteral("F"), 121, 121, 2 * 12}));
        QCOMPARE(passEnds.at(1), (PassEnd{QStringLiteral("NF"), 121 + 13, 121 + 13, 2 * 2 * 12}));
        QVERIFY2(l.view.cells >= 2 * 12 * 2, qPrintable(QString::number(l.view.cells)));

        // Node 17 goes silent: excluded after one failed presence test, its row says so.
        silentFromNextPass = {17};
        QVERIFY(waitUntil([&] { return !l.station().nodeList().isChecked(1); }, 60000));
        QCOMPARE(arr_cells(1, 2).text, QStringLiteral("Откл."));
        QCOMPARE(arr_cells(14, 2).text, QStringLiteral("Откл."));
        QCOMPARE(arr_cells(0, 2).text, QStringLiteral("17"));
        QVERIFY(l.station().statusPanel(1).endsWith(QStringLiteral(" - Узел 17 исключен из списка опроса")));
        QCOMPARE(probe.alertRows().size(), 1);
        QCOMPARE(probe.alertRows().first().at(0), QStringLiteral("17"));
        QCOMPARE(probe.alertRows().first().at(3), QStringLiteral("Прибор не отвечает на запросы"));
        QVERIFY(l.polling().running());

        // The last ticked node silent too: the pass ends the run with the message.
        silentFromNextPass = {5};
        QVERIFY(waitUntil([&] { return !l.polling().running(); }, 60000));
        run(std::move(*runTask));
        QVERIFY(!l.polling().running());
        QCOMPARE(l.view.messages.last(),
                 QStringLiteral("Нет данных для обновления | Не выбрано ни одного узла для обновления.\n\r"
                                "Автоматическое обновление будет отключено."));
        QVERIFY(!l.polling().runActive());
        // One value row per answering node per pass.
        QCOMPARE(probe.valueRows().size(), probe.historyCount() / 12);
        QCOMPARE(probe.historyCount() % 12, 0);
    }

    // The line lock covers a poll's every exchange, the presence test and the mode
    // register included: every frame of the run reaches the line while the line is held,
    // a device window's refresh asked for meanwhile is refused (and made up once the line
    // is free), and a scan is refused.
    void lineLockCoversEveryExchangeOfAPoll()
    {
        PollStation l;
        QVERIFY(l.open({5, 17}));
        l.polling().setInterval(0);
        int frames = 0;
        int unheld = 0;
        bool presenceSeen = false;
        bool modeSeen = false;
        QStringList unheldFrames;
        connect(&l.sim, &sim::LineSimulator::frameReceived, this, [&](const QByteArray &frame) {
            ++frames;
            const bool held = l.station().line().inUse();
            if (!held) {
                ++unheld;
                unheldFrames << QString::fromLatin1(frame.toHex());
            }
            if (quint8(frame[1]) == 0x11)
                presenceSeen = presenceSeen || held;
            if (quint8(frame[1]) == 0x03 && frame.mid(2, 2) == QByteArray::fromHex("00CC"))
                modeSeen = modeSeen || held;
        });
        int passes = 0;
        connect(&l.polling(), &Polling::passFinished, this, [&] {
            if (++passes == 3)
                l.polling().stop();
        });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        // In the middle of the run the line is held: a device window's refresh does not start.
        QVERIFY(waitUntil([&] { return l.framesTo(5, 0x03) > 5; }, 60000));
        QVERIFY(l.station().line().inUse());
        DeviceRefresh *r = new DeviceRefresh(l.engine(), 17, &l.engine());
        QVERIFY(!r->requestRefresh(false));
        run(std::move(*runTask));
        QVERIFY(frames > 0);
        QVERIFY(presenceSeen);
        QVERIFY(modeSeen);
        QVERIFY2(unheld == 0, qPrintable(unheldFrames.join(QLatin1Char(' '))));
        QVERIFY(!l.station().line().inUse());
    }

    // Off and on again before the run has seen the cleared mark: the run goes on,
    // and the second switch-on starts no run of its own.
    void switchedOnAgainWhileFinishingKeepsOneRun()
    {
        PollStation l;
        QVERIFY(l.open({5}));
        l.polling().setInterval(0);
        QSignalSpy passes(&l.polling(), &Polling::passFinished);
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return passes.count() >= 2; }, 60000));

        run(l.polling().mnu_refreshClick()); // off
        QCoro::Task<void> again = l.polling().mnu_refreshClick(); // on, at once
        QVERIFY(again.isReady());
        QVERIFY(l.polling().running());
        QVERIFY(!runTask->isReady());
        const int before = int(passes.count());
        QVERIFY(waitUntil([&] { return passes.count() >= before + 2; }, 60000));
        // The monitor is asked for again (the operator may have closed it), not a run.
        QCOMPARE(l.view.monitors.size(), 2);
        QCOMPARE(l.view.monitors.at(1), l.view.monitors.at(0));

        run(l.polling().mnu_refreshClick()); // off for good
        run(std::move(*runTask));
        QVERIFY(!l.polling().runActive());
    }

    // A negative interval is no wait at all: the passes follow each other.
    void negativeIntervalNeverHangs()
    {
        PollStation l;
        QVERIFY(l.open({5}));
        l.polling().setInterval(-5000);
        QSignalSpy passes(&l.polling(), &Polling::passFinished);
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return passes.count() >= 4; }, 60000));
        QCOMPARE(passes.at(0).at(0).toString(), QStringLiteral("F"));
        QCOMPARE(passes.at(3).at(0).toString(), QStringLiteral("NF"));
        run(l.polling().mnu_refreshClick());
        run(std::move(*runTask));
    }

    // The main window closes while node 17 is read: the read stops before its next
    // channel, the run stops, and the half-read node leaves no row behind.
    void readStoppedByClosingIsNotRecorded()
    {
        PollStation l;
        QVERIFY(l.open({5, 17}));
        const RowProbe probe = l.probe();
        l.polling().setInterval(0);
        QSignalSpy passes(&l.polling(), &Polling::passFinished);
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return passes.count() >= 2; }, 60000));

        qsizetype rowsOf17 = -1;
        connect(&VrProgressBar(), &ProgressValue::changed, this, [&](int position, int) {
            // Channel 3 is next and the last request went to the node being read.
            if (rowsOf17 >= 0 || position != 3 || quint8(l.sim.frames().last().bytes[0]) != 17)
                return;
            rowsOf17 = probe.valueRows(17).size();
            l.polling().stopRead();
            l.polling().stop();
        });
        run(std::move(*runTask));
        disconnect(&VrProgressBar(), nullptr, this, nullptr);
        QVERIFY(rowsOf17 > 0);
        QCOMPARE(probe.valueRows(17).size(), rowsOf17);
        QCOMPARE(abort_read, 0);
        QCOMPARE(probe.valueRows().size(), probe.historyCount() / 12);
        QCOMPARE(probe.historyCount() % 12, 0);
    }

    // A node that answers its presence test but whose registers cannot be read gets
    // no value row, no history rows and no fresh monitor cells in that pass: its
    // readings would be an earlier poll's under this poll's time. The event log says so.
    void unreadNodeIsNotRecorded_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("silent after its presence test") << "silent" << "нет верного ответа по каналам 1, 2, 3";
        QTest::newRow("bad checksums") << "bad crc" << "нет верного ответа по каналам 1, 2, 3";
        QTest::newRow("one register fewer, checksum valid") << "short" << "нет верного ответа по каналам 1, 2, 3";
        QTest::newRow("programming mode") << "programming" << "прибор в режиме программирования";
    }

    void unreadNodeIsNotRecorded()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        PollStation l;
        QVERIFY(l.open({5, 17}));
        const RowProbe probe = l.probe();
        l.polling().setInterval(0);
        QList<QPair<int, int>> rowsAtPassEnd; // value rows of 17, history rows of 17
        bool faultSet = false;
        connect(&l.polling(), &Polling::passFinished, this, [&] {
            rowsAtPassEnd << qMakePair(int(probe.valueRows(17).size()), int(probe.history(17).size()));
            if (faultSet)
                return;
            faultSet = true;
            sim::Node *node = l.sim.node(17);
            // The presence test of the next pass is answered; the register reads fail.
            node->faults().faultFunction = 0x03;
            if (fault == QStringLiteral("silent")) {
                node->faults().silentAfterFrames = node->framesAnswered() + 1;
            } else if (fault == QStringLiteral("bad crc")) {
                node->faults().badCrc = 1;
            } else if (fault == QStringLiteral("short")) {
                node->faults().shortAnswer = true;
            } else {
                node->faults().progMode = true;
                node->setMode(node->mode() | sim::kProgModeBit);
            }
        });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return rowsAtPassEnd.size() >= 2; }, 120000));
        l.polling().stop();
        run(std::move(*runTask));

        QCOMPARE(rowsAtPassEnd.at(0), qMakePair(1, 12));
        QCOMPARE(rowsAtPassEnd.at(1), qMakePair(1, 12)); // nothing of the second pass
        QVERIFY(probe.history(5).size() >= 2 * 12); // its neighbour is recorded every pass
        const QStringList log = l.station().eventLog().lines();
        const auto line = std::find_if(log.begin(), log.end(), [](const QString &text) {
            return text.contains(QStringLiteral(" - Узел 17 не прочитан ("));
        });
        QVERIFY2(line != log.end(), qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY2(line->contains(reason), qPrintable(*line));
        QVERIFY(l.station().nodeList().isChecked(1)); // it answers, so it stays in the run
    }

    // A node whose answers come late, from 1 ms to ten times the answer wait, with FastSpeed
    // on or off, its bytes handed over at once or in an adapter's 16 ms batches: whatever
    // the station records of it and of its neighbour is what the node served for that
    // channel at that poll, never another channel's or node's answer (an answer three or
    // ten waits late would otherwise be taken for a later request of the same length).
    // The neighbour stays in the run and is recorded on; a node that late is said once,
    // with its lateness, so the operator can raise TimOut.
    void lateNodeNeverGetsAnotherValue_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("fastSpeed");
        QTest::addColumn<int>("deliveryMs");
        // The rows take up to a minute each; the test command runs each as a test of its
        // own (tests/engine/CMakeLists.txt names them: keep the two lists alike).
        for (const bool fast : {false, true}) {
            const char *speed = fast ? "FastSpeed" : "full wait";
            for (const int delivery : {0, 16})
                for (const int late : {1, kLateWait + 1, 2 * kLateWait, 3 * kLateWait, 10 * kLateWait}) {
                    QTest::addRow("late %d ms, %s, delivery %d ms", late, speed, delivery)
                        << late << fast << delivery;
                }
        }
    }
    void lateNodeNeverGetsAnotherValue()
    {
        QFETCH(int, lateMs);
        QFETCH(bool, fastSpeed);
        QFETCH(int, deliveryMs);
        SimStation l;
        FakeView view;
        QVERIFY(l.open(19200, kLateWait));
        // The first pass only brings node 17 on the record (121 register reads a node): with
        // FastSpeed, whatever the row's; the row's own setting from the moment it turns late.
        l.station().line().setFastSpeed(true);
        l.sim.setDeliveryDelayMs(deliveryMs);
        // Moving values: a stale answer or another channel's shows as a value never served there.
        l.putNodes({5, 17}, [](sim::NodeConfig &config) { config.moving = true; });
        l.polling().setView(view);
        l.polling().setInterval(0);
        const RowProbe probe = l.probe();

        // Node 17 turns late once it has been recorded (its setup blocks are in); two passes
        // follow: the first meets the late answers, the second the station that has heard
        // them.
        qsizetype rowsWhenLate = -1;
        qsizetype rowsOf17 = 0;
        int passesLate = 0;
        connect(&l.polling(), &Polling::passFinished, this, [&] {
            rowsOf17 = probe.valueRows(17).size();
            if (rowsWhenLate >= 0) {
                ++passesLate;
            } else if (rowsOf17 > 0) {
                rowsWhenLate = rowsOf17;
                l.station().line().setFastSpeed(fastSpeed);
                l.sim.node(17)->faults().lateMs = lateMs;
                // Very late register reads only: the presence test still finds the node, so its
                // reads go on and meet the late answers.
                if (lateMs > 2 * kLateWait)
                    l.sim.node(17)->faults().lateFunction = 0x03;
            }
        });
        // What the station took for each of its requests to node 17, on the simulator's
        // clock, to set beside the simulator's frame log should a value turn up where it was
        // never served.
        QStringList taken;
        connect(&l.station().line(), &Transaction::exchanged, this, [&](const QByteArray &request, const QByteArray &answer) {
            if (!request.isEmpty() && quint8(request[0]) == 17)
                taken << QStringLiteral("%1 ms  %2 -> %3").arg(l.sim.elapsedMs()).arg(bytes_to_hex(request), bytes_to_hex(answer));
        });
        const auto frameLog = [&] {
            QStringList lines{QStringLiteral("station, at the end of each exchange:")};
            lines << taken.mid(std::max<qsizetype>(0, taken.size() - 150));
            lines << QStringLiteral("simulator, by request (answer ms after the request's end):");
            QStringList frames;
            for (const sim::FrameRecord &f : l.sim.frames())
                if (!f.bytes.isEmpty() && quint8(f.bytes[0]) == 17)
                    frames << QStringLiteral("%1 ms  %2 -> %3 (%4)")
                                  .arg(f.atMs)
                                  .arg(bytes_to_hex(f.bytes), bytes_to_hex(f.answer))
                                  .arg(f.answerMicros / 1000.0);
            return (lines + frames.mid(std::max<qsizetype>(0, frames.size() - 150))).join(QLatin1Char('\n'));
        };
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return passesLate >= 2; }, 240000));
        if (lateMs == 1) // a fresh answer is never taken for a late one
            QVERIFY(waitUntil([&] { return rowsOf17 > rowsWhenLate; }, 240000));
        l.polling().stop();
        run(std::move(*runTask));

        const QString unserved = unservedValues(probe, l.sim);
        if (!unserved.isEmpty()) // a failure's own text is cut short: the logs go ahead of it
            for (const QString &line : frameLog().split(QLatin1Char('\n')))
                qWarning().noquote() << line;
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
        QVERIFY(l.station().nodeList().isChecked(0));
        QVERIFY(probe.valueRows(5).size() > probe.valueRows(17).size() - rowsWhenLate);
        // Ten waits late, the node's answers are heard where none of theirs is awaited, and it
        // is said. (Three waits late the simulated node, busy with its late answer, ignores
        // the repeated request, which then gets that answer: its own, so nothing need be said.)
        if (lateMs == 10 * kLateWait) {
            const QStringList said = l.station().eventLog().lines().filter(
                QStringLiteral("Узел 17 отвечает позже времени ожидания (TimOut = %1 мс) на ").arg(kLateWait));
            QVERIFY2(said.size() == 1, qPrintable(l.station().eventLog().lines().join(QLatin1Char('\n'))));
            QVERIFY(said.first().endsWith(QStringLiteral(" мс; увеличьте TimOut")));
            QVERIFY(l.probe().alertRows(17).size() >= 1);
        }
    }

    // A node whose answers are damaged now and then (a wrong checksum in one of ten) is
    // recorded in most passes: a failed exchange is sent again, and a full read keeps the
    // setup blocks it got. After a line cut it is back on the record within two passes
    // of being found again.
    void noisyNodeIsRecorded()
    {
        SimStation l;
        FakeView view;
        // A damaged answer is waited out.
        QVERIFY(l.open(19200, kAnswerWait));
        l.station().line().setDeliveryAllowance(kSimDeliveryAllowance);
        l.station().line().setFastSpeed(true);
        l.putNodes({5, 17});
        l.polling().setView(view);
        l.sim.node(17)->faults().badCrc = 0.1;
        l.sim.node(17)->faults().seed = 29;
        l.sim.node(17)->setMoving(true);
        l.polling().setInterval(0);
        l.polling().setNodeRetryInterval(200);
        const RowProbe probe = l.probe();
        int passes = 0;
        int recorded = 0;
        connect(&l.polling(), &Polling::passFinished, this, [&] { ++passes; });
        connect(&l.station(), &Station::pollRecorded, this, [&](const PollRecord &r) { recorded += r.address == 17; });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return passes >= 10; }, 600000));
        const int passesBefore = passes;
        const int recordedBefore = recorded;
        QVERIFY2(recordedBefore >= passesBefore * 7 / 10,
                 qPrintable(QStringLiteral("%1 of %2 passes recorded").arg(recordedBefore).arg(passesBefore)));

        // The line to node 17 is cut until the node is excluded, then joined again.
        l.sim.node(17)->faults().silent = true;
        QVERIFY(waitUntil([&] { return !l.station().nodeList().isChecked(1); }, 120000));
        l.sim.node(17)->faults().silent = false;
        QVERIFY(waitUntil([&] { return l.station().nodeList().isChecked(1); }, 120000));
        const int passesAtReturn = passes;
        const int recordedAtReturn = recorded;
        QVERIFY(waitUntil([&] { return recorded > recordedAtReturn || passes > passesAtReturn + 2; }, 600000));
        QVERIFY2(recorded > recordedAtReturn,
                 qPrintable(QStringLiteral("no row in the two passes after its return")));
        l.polling().stop();
        run(std::move(*runTask));
        const QString unserved = unservedValues(probe, l.sim);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
    }

    // A node whose reads keep failing is said once (event log and alerts log) after three
    // polls in a row recorded nothing, not at every pass; and once again, with the count,
    // when its rows resume.
    void failingReadsAreSaidOnce()
    {
        SimStation l;
        FakeView view;
        QVERIFY(l.open(19200, kFailingWait));
        l.station().line().setDeliveryAllowance(kSimDeliveryAllowance);
        l.station().line().setFastSpeed(true);
        l.putNodes({5, 17});
        l.polling().setView(view);
        l.polling().setInterval(0);
        const RowProbe probe = l.probe();
        int failingPasses = -1; // -1: node 17 not yet failing
        connect(&l.polling(), &Polling::passFinished, this, [&] {
            if (failingPasses >= 0) {
                ++failingPasses;
            } else if (!probe.valueRows(17).isEmpty()) {
                failingPasses = 0;
                l.sim.node(17)->faults().faultFunction = 0x03; // found by its presence test, never read
                l.sim.node(17)->faults().badCrc = 1;
            }
        });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return failingPasses >= 4; }, 600000));
        const QString failing = QStringLiteral("Узел 17 не прочитан 3 раз подряд, данные не записаны");
        QCOMPARE(l.station().eventLog().lines().filter(failing).size(), 1);
        const auto alertsWith = [&](const QString &text) {
            int n = 0;
            for (const QStringList &row : probe.alertRows(17))
                n += row.join(QLatin1Char(' ')).contains(text) ? 1 : 0;
            return n;
        };
        QCOMPARE(alertsWith(failing), 1);

        const qsizetype rows = probe.valueRows(17).size();
        l.sim.node(17)->faults().badCrc = 0;
        QVERIFY(waitUntil([&] { return probe.valueRows(17).size() > rows; }, 120000));
        l.polling().stop();
        run(std::move(*runTask));
        const QStringList resumed = l.station().eventLog().lines().filter(QStringLiteral("Узел 17 снова записывается (не записано опросов: "));
        QVERIFY2(resumed.size() == 1, qPrintable(l.station().eventLog().lines().join(QLatin1Char('\n'))));
        QCOMPARE(alertsWith(QStringLiteral("Узел 17 снова записывается (не записано опросов: ")), 1);
        QCOMPARE(l.station().eventLog().lines().filter(failing).size(), 1);
    }

    // The value-log row, the database rows and the monitor cells of one poll carry one
    // time, taken once, however the clock moves meanwhile; and a node goes on the record
    // at most once a second (rec_time has whole seconds), however short the interval.
    void onePollOneTimeOneSecond_data()
    {
        QTest::addColumn<bool>("tickingClock");
        QTest::newRow("clock moving 250 ms at every look") << true;
        QTest::newRow("real clock, passes back to back") << false;
    }
    void onePollOneTimeOneSecond()
    {
        QFETCH(bool, tickingClock);
        PollStation l;
        QVERIFY(l.open({5}));
        l.view.station = &l.station();
        l.polling().setInterval(0);
        QDateTime fake(QDate(2026, 3, 1), QTime(10, 20, 50));
        if (tickingClock) {
            set_clock([&fake] {
                fake = fake.addMSecs(250);
                return fake;
            });
        }
        struct ResetClock {
            ~ResetClock() { set_clock({}); }
        } resetClock;
        const RowProbe probe = l.probe();
        QList<QDateTime> polls;
        QStringList cellTimes;
        connect(&l.station(), &Station::pollRecorded, this, [&](const PollRecord &r) {
            polls << r.time;
            cellTimes << arr_cells(1, 1).text + QLatin1Char(' ') + arr_cells(2, 1).text;
        });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return polls.size() >= 4; }, 120000));
        l.polling().stop();
        run(std::move(*runTask));

        const QList<QStringList> logRows = probe.valueRows(5);
        const QList<RecordedRow> history = probe.history(5);
        QCOMPARE(logRows.size(), polls.size());
        QCOMPARE(history.size(), 12 * polls.size());
        QSet<qint64> seconds;
        for (int i = 0; i < polls.size(); ++i) {
            const QDateTime &at = polls.at(i);
            QCOMPARE(logRows.at(i).at(1) + QLatin1Char(' ') + logRows.at(i).at(2), at.toString(QStringLiteral("dd.MM.yyyy hh:mm.ss")));
            for (int c = 0; c < 12; ++c)
                QCOMPARE(history.at(12 * i + c).recTime.left(19), at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            QCOMPARE(cellTimes.at(i), at.toString(QStringLiteral("dd.MM.yy hh:mm.ss")));
            seconds.insert(at.toSecsSinceEpoch());
        }
        QCOMPARE(seconds.size(), polls.size());
    }

    // Answers as fast as the pseudo-terminal carries them (no wire time, no latency), at
    // once or in batches: the scan finds the nodes behind silent addresses, polling
    // records them every pass, and a silent node ticked between them is excluded without
    // taking a neighbour with it.
    void zeroLatencyLine_data()
    {
        QTest::addColumn<int>("deliveryMs");
        QTest::newRow("bytes at once") << 0;
        QTest::newRow("16 ms batches") << 16;
    }
    void zeroLatencyLine()
    {
        QFETCH(int, deliveryMs);
        SimStation l;
        FakeView view;
        QVERIFY(l.open(19200, 30));
        l.sim.setWireTime(false);
        l.sim.setLatencyMs(0);
        l.sim.setDeliveryDelayMs(deliveryMs);
        l.station().line().setFastSpeed(true);
        l.addNodes({3, 4, 9});
        run(l.station().mnu_refresh_networkClick());
        l.sim.node(4)->faults().silent = true; // found by the scan, then silent
        QCOMPARE(found_count, 3);
        QCOMPARE(arr_nodes[1].address, 3);
        QCOMPARE(arr_nodes[2].address, 4);
        QCOMPARE(arr_nodes[3].address, 9);
        for (int i = 0; i < 3; ++i)
            l.station().nodeList().setChecked(i, true);

        l.polling().setView(view);
        l.polling().setInterval(0);
        const RowProbe probe = l.probe();
        QSignalSpy passes(&l.polling(), &Polling::passFinished);
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        // Three passes, and the two answering nodes recorded three times at least (on a
        // loaded machine a read now and then misses an answer and is not recorded).
        QVERIFY(waitUntil(
            [&] { return passes.count() >= 3 && probe.valueRows(3).size() >= 3 && probe.valueRows(9).size() >= 3; },
            240000));
        l.polling().stop();
        run(std::move(*runTask));

        QVERIFY(l.station().nodeList().isChecked(0));
        QVERIFY(!l.station().nodeList().isChecked(1));
        QVERIFY(l.station().nodeList().isChecked(2));
        // Only the silent node is excluded. (A starved machine can make the pseudo-terminal
        // fail a read with EAGAIN; the port is then reopened and its own rows, under
        // address 0, say so; it can also hold an answer past the 30 ms wait, and the
        // node is then said to answer late.)
        QList<QStringList> nodeAlerts = probe.alertRows();
        nodeAlerts.removeIf([](const QStringList &row) {
            return row.value(0) == QLatin1String("0") || row.value(3).contains(QStringLiteral("отвечает позже"));
        });
        QCOMPARE(nodeAlerts.size(), 1);
        QCOMPARE(nodeAlerts.first().at(0), QStringLiteral("4"));
        QCOMPARE(probe.valueRows(4).size(), 0);
        const QString unserved = unservedValues(probe, l.sim);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
    }

    // A closed port blames no node and ends nothing: the run waits for the port, says
    // so, goes on when it is open again, and can still be switched off while it waits.
    void closedPortHoldsTheRunUntilItOpens()
    {
        PollStation l;
        QVERIFY(l.open({5}));
        l.polling().setInterval(0);
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        QVERIFY(waitUntil([&] { return l.framesTo(5, 0x03) >= 121; }, 60000));
        l.station().comPort().close();
        QVERIFY(waitUntil([&] { return l.eventLogHas(QStringLiteral("ожидает открытия COM порта")); }, 60000));
        QVERIFY(l.polling().running());
        QVERIFY(l.station().nodeList().isChecked(0));
        QVERIFY(l.probe().alertRows().isEmpty());

        const int reads = l.framesTo(5, 0x03);
        l.station().comPort().open();
        QVERIFY(waitUntil([&] { return l.framesTo(5, 0x03) > reads; }, 60000));
        QVERIFY(l.eventLogHas(QStringLiteral("Автоматическое обновление продолжается")));

        l.station().comPort().close();
        QVERIFY(waitUntil([&] { return l.station().eventLog().lines().filter(QStringLiteral("ожидает открытия")).size() == 2; },
                          60000));
        l.polling().stop();
        run(std::move(*runTask));
        QVERIFY(!l.polling().runActive());
    }
};

QTEST_GUILESS_MAIN(TestPolling)
#include "test_polling.moc"
