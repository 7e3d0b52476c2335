// A device window's refresh cycle without the window, against the simulated line:
// full then short reads, what the panel keeps, recording, the busy path, the
// interval nudge, a node that is gone or silent, a close in the middle of a read,
// and a device window refreshing beside polling.
#include "tests/fixtures/station_fixture.h"

#include "base/node_table.h"
#include "base/progress.h"
#include "engine/device_refresh.h"
#include "engine/polling.h"
#include "engine/station.h"

#include <QPointer>

#include <memory>
#include <optional>

using namespace qlx;
using namespace qlx::testing;

namespace {

// A recording station at 19200 baud whose nodes answer as soon as the line allows.
struct DeviceStation : SimStation {
    bool start(const QList<int> &addresses)
    {
        if (!open(19200, 200))
            return false;
        station().line().setFastSpeed(true);
        putNodes(addresses);
        return true;
    }
    DeviceRefresh *window(int address) { return new DeviceRefresh(engine(), address, &engine()); }
};

// The bytes of the last line of the newest value log.
QByteArray lastValueLine(const RowProbe &probe)
{
    QFile f(probe.logFiles(QStringLiteral("log_")).constLast());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    return lines.size() >= 2 ? lines.at(lines.size() - 2) + '\n' : QByteArray();
}

} // namespace

class TestDeviceRefresh : public QObject {
    Q_OBJECT
private slots:
    void fullThenShortAndRecorded()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        DeviceRefresh *r = l.window(7);
        QCOMPARE(r->mode(), QStringLiteral("F"));
        run(r->refresh_data());
        QCOMPARE(l.framesTo(7, 0x03), 121); // the mode register, then ten reads a channel
        QCOMPARE(r->mode(), QStringLiteral("NF"));
        QVERIFY(!r->updating());
        run(r->refresh_data());
        QCOMPARE(l.framesTo(7, 0x03), 121 + 13);

        const RowProbe probe = l.probe();
        const QList<RecordedRow> rows = probe.history(7);
        QCOMPARE(rows.size(), 24);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(rows.at(i).channel, i + 1);
            QCOMPARE(rows.at(i).recTime, rows.first().recTime);
        }
        QCOMPARE(probe.valueRows(7).size(), 2);
        QVERIFY(lastValueLine(probe).endsWith("\t \r\n"));
        const QString unserved = unservedValues(probe, l.sim);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));

        // "Обновить все параметры": the next read is a full one again.
        QVERIFY(run(r->refreshCommand(true)));
        QCOMPARE(l.framesTo(7, 0x03), 121 + 13 + 121);
    }

    // By default the panel follows the controller's own display; with "Сохранять режим"
    // the operator's parameter stays and so does the window's channel.
    void keepDisplay_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<int>("channel");
        QTest::newRow("follows the controller") << false << 0 << 2;
        QTest::newRow("keeps the operator's choice") << true << 2 << 5;
    }
    void keepDisplay()
    {
        QFETCH(bool, keep);
        QFETCH(int, quantity);
        QFETCH(int, channel);
        DeviceStation l;
        QVERIFY(l.start({7}));
        l.sim.node(7)->setDisplay(0, 2);
        DeviceRefresh *r = l.window(7);
        r->setKeepDisplay(keep);
        run(r->refresh_data());
        QCOMPARE(r->selectedChannel(), 2);
        arr_nodes[1].state.display_quantity = 2; // the operator picks "ВУ" of channel 5
        r->selectChannel(5);
        run(r->refresh_data());
        QCOMPARE(int(arr_nodes[1].state.display_quantity), quantity);
        QCOMPARE(r->selectedChannel(), channel);
    }

    void settingsChangedNoticeAfterTheReport()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        DeviceRefresh *r = l.window(7);
        run(r->refresh_data());
        QVERIFY(r->settingsChangedNotice().isEmpty());
        l.sim.node(7)->setSettingsChanged(true);
        const int reads = l.framesTo(7, 0x03);
        run(r->refresh_data());
        QVERIFY(r->settingsChangedNotice().startsWith(QStringLiteral("Настройка прибора была изменена - ")));
        QCOMPARE(l.framesTo(7, 0x03) - reads, 121); // changed settings are read in full
    }

    // Another read on the line: nothing is sent or recorded, the interval is nudged
    // and the panel keeps saying it is updating; a command is refused.
    void busyLineSendsNothing()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        DeviceRefresh *r = l.window(7);
        LineClaim held = l.station().line().claim(LineWork::Read);
        run(r->refresh_data());
        const bool refused = !run(r->refreshCommand(false));
        held.release();
        QVERIFY(refused);
        QCOMPARE(l.sim.frames().size(), 0);
        QVERIFY(r->updating());
        QCOMPARE(qAbs(r->interval() - DeviceRefresh::kInitialIntervalMs), DeviceRefresh::kNudgeMs);
        QCOMPARE(l.probe().historyCount(), 0);
        run(r->refresh_data());
        QVERIFY(!r->updating());
    }

    // A silent node, or one no slot holds any more: the error trap, nothing recorded,
    // nothing sent to address 0, and the next read is still a full one.
    void failedRefreshes_data()
    {
        QTest::addColumn<bool>("gone");
        QTest::newRow("silent") << false;
        QTest::newRow("gone after a rescan") << true;
    }
    void failedRefreshes()
    {
        QFETCH(bool, gone);
        DeviceStation l;
        QVERIFY(l.start({7}));
        DeviceRefresh *r = l.window(7);
        if (gone)
            reset_node_addresses();
        else
            l.sim.node(7)->faults().silent = true;
        // Nothing answers: the answer wait only times silences (and the quiet held after a
        // register read's last failed send grows with it), so a short one loses nothing.
        l.station().line().setAnswerWait(20);
        run(r->refresh_data());
        QVERIFY(l.eventLogHas(QStringLiteral(" Узел 7 - Ошибка при обновлении данных.")));
        QCOMPARE(l.station().statusPanel(1).endsWith(QStringLiteral(" Узел 7 - Ошибка при обновлении данных.")), true);
        QCOMPARE(r->mode(), QStringLiteral("F"));
        QCOMPARE(l.probe().historyCount(), 0);
        QCOMPARE(l.probe().valueRows().size(), 0);
        QCOMPARE(l.framesTo(0, 0x03), 0);
        if (gone)
            QCOMPARE(l.sim.frames().size(), 0);
    }

    // A rescan asked for in the middle of a device window's full read is refused with its
    // message while the read holds the line; the read ends as it began, bound to its node,
    // and records only what the node served. Nothing ever goes to address 0.
    void rescanDuringARefreshIsRefused()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        DeviceRefresh *r = l.window(7);
        std::optional<QCoro::Task<void>> refresh;
        refresh.emplace(r->refresh_data());
        QVERIFY(waitUntil([&] { return l.framesTo(7, 0x03) >= 25; }, 60000));
        QVERIFY(l.station().line().inUse());
        bool refused = false;
        try {
            run(l.station().mnu_refresh_networkClick());
        } catch (const CommandRefused &e) {
            refused = QString::fromUtf8(e.what()) == kScanRefusedLineInUse;
        }
        QVERIFY(refused);
        run(std::move(*refresh));
        QCOMPARE(arr_nodes[1].address, 7);
        const RowProbe probe = l.probe();
        QCOMPARE(probe.history(7).size(), 12);
        QCOMPARE(probe.valueRows(7).size(), 1);
        const QString unserved = unservedValues(probe, l.sim);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
        QCOMPARE(l.framesTo(0, 0x03), 0);
        QCOMPARE(l.framesTo(0, 0x11), 0);
    }

    // A slot emptied and refilled under a read (what a rescan does): the read stops before
    // its next request, records nothing, leaves the new occupant alone and never asks
    // address 0; the window says the refresh failed.
    void slotRefilledUnderARead_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("full read") << true;
        QTest::newRow("short read") << false;
    }
    void slotRefilledUnderARead()
    {
        QFETCH(bool, full);
        DeviceStation l;
        QVERIFY(l.start({7, 9}));
        DeviceRefresh *r = l.window(7);
        if (!full) {
            run(r->refresh_data()); // the full read first; the short one is torn
            QCOMPARE(l.probe().history(7).size(), 12);
        }
        const int before = l.framesTo(7, 0x03);
        const int historyBefore = l.probe().history(7).size();
        std::optional<QCoro::Task<void>> refresh;
        refresh.emplace(r->refresh_data());
        QVERIFY(waitUntil([&] { return l.framesTo(7, 0x03) >= before + 5; }, 60000));
        reset_node_addresses();
        arr_nodes.place(1, 9);
        run(std::move(*refresh));
        QVERIFY(r->lastRead().torn);
        QVERIFY(l.framesTo(7, 0x03) < before + (full ? 121 : 13));
        QCOMPARE(l.framesTo(0, 0x03), 0);
        QCOMPARE(l.framesTo(9, 0x03), 0);
        QCOMPARE(arr_nodes[1].address, 9);
        QCOMPARE(arr_nodes[1].setups_read, std::uint16_t(0)); // nothing of node 7 went into the slot
        QCOMPARE(l.probe().history(7).size(), historyBefore);
        QVERIFY(l.eventLogHas(QStringLiteral(" Узел 7 - Ошибка при обновлении данных.")));
    }

    // A device window's full read leaves one setpoint-log row, as polling's does; a short
    // read leaves none.
    void fullReadWritesTheSetpointRow()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        DeviceRefresh *r = l.window(7);
        run(r->refresh_data());
        QCOMPARE(l.probe().setpointRows(7).size(), 1);
        run(r->refresh_data());
        QCOMPARE(l.probe().setpointRows(7).size(), 1);
        QVERIFY(run(r->refreshCommand(true)));
        QCOMPARE(l.probe().setpointRows(7).size(), 2);
    }

    // Every nudge that changed the interval is said when asked; one against the
    // lower bound changes nothing and says nothing; the interval never goes below a second.
    void nudgesAreBoundedAndSaid()
    {
        DeviceStation l;
        QVERIFY(l.makeEngine());
        DeviceRefresh *r = l.window(7);
        r->setInterval(0);
        QCOMPARE(r->interval(), DeviceRefresh::kMinIntervalMs);
        r->setLogNudges(true);
        int changed = 0;
        for (int i = 0; i < 200; ++i) {
            r->setInterval(DeviceRefresh::kMinIntervalMs); // every nudge starts at the bound
            r->Change_interval();
            QVERIFY(r->interval() >= DeviceRefresh::kMinIntervalMs);
            changed += r->interval() != DeviceRefresh::kMinIntervalMs;
        }
        QVERIFY(changed > 0 && changed < 200); // 36 in 100 go down, against the bound
        const QStringList lines = l.station().eventLog().lines().filter(QStringLiteral("Измемен интервал обновления"));
        QCOMPARE(lines.size(), changed);
        QVERIFY(lines.filter(QStringLiteral("с 1,00 на 1,00")).isEmpty());
        QVERIFY2(lines.first().contains(QStringLiteral(" - Узел 7 Измемен интервал обновления с 1,00 на ")),
                 qPrintable(lines.first()));
    }

    // The window closes in the middle of a full read: its read stops at the next
    // channel, nothing is recorded, and the object goes once its refresh has ended.
    void closeDuringARefresh()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        QPointer<DeviceRefresh> r = l.window(7);
        [[maybe_unused]] QCoro::Task<void> refresh = r->refresh_data();
        QVERIFY(waitUntil([&] { return l.framesTo(7, 0x03) >= 25; }, 60000));
        r->release();
        QVERIFY(waitUntil([&] { return r.isNull(); }, 60000));
        QVERIFY(l.framesTo(7, 0x03) < 121);
        QCOMPARE(l.probe().historyCount(), 0);
        QCOMPARE(l.probe().valueRows().size(), 0);
        QVERIFY(!l.station().line().inUse());
    }

    // Channel 3 reports a point code the station cannot scale by: its raw codes give no
    // value, so it gets no database row and an empty value-log field on every read, and
    // the event log names the node and channel once; the other channels are recorded.
    void unknownPointCodeIsNotRecorded()
    {
        DeviceStation l;
        QVERIFY(l.start({7}));
        sim::ChannelSetup odd = l.sim.node(7)->channel(3);
        odd.point_pos = 5;
        l.sim.node(7)->setChannel(3, odd);
        DeviceRefresh *r = l.window(7);
        run(r->refresh_data());
        l.sim.node(7)->setRaw(3, 4321);
        run(r->refresh_data());
        QCOMPARE(r->refreshes(), 2);

        const RowProbe probe = l.probe();
        QCOMPARE(probe.history(7).size(), 22);
        QCOMPARE(probe.history(7, 3).size(), 0);
        const QList<QStringList> rows = probe.valueRows(7);
        QCOMPARE(rows.size(), 2);
        for (const QStringList &fields : rows) {
            QCOMPARE(fields.at(2 + 3), QString());
            QVERIFY(!fields.at(2 + 2).isEmpty());
            QVERIFY(!fields.at(2 + 4).isEmpty());
        }
        const QStringList said = l.station().eventLog().lines().filter(QStringLiteral("неизвестный код положения точки"));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(QStringLiteral("Узел 7, канал 3")), qPrintable(said.first()));
        const QString unserved = unservedValues(probe, l.sim);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
    }

    // The station closes (its engine and line deleted) while a window's refresh waits to
    // start: nothing of the refresh runs on against the deleted objects, and a station
    // opened next reads as usual. (A read cut in the middle of an exchange stays
    // suspended for good: its line, and every signal that could resume it, are gone.)
    void stationClosedUnderARefresh()
    {
        {
            DeviceStation l;
            QVERIFY(l.start({7}));
            QVERIFY(l.window(7)->requestRefresh(true));
        }
        DeviceStation next;
        QVERIFY(next.start({7}));
        DeviceRefresh *r = next.window(7);
        run(r->refresh_data());
        QCOMPARE(r->refreshes(), 1);
        QVERIFY(r->lastRead().complete());
    }

    // The station closes while a refresh or a polling run is in the middle of its reads:
    // waiting for an answer, between two nodes of a pass, between two passes. Whatever
    // was suspended then never runs on against the deleted engine, line and port (the
    // sanitizer build sees any touch), and a station opened next reads as usual.
    void stationClosedInTheMiddleOfReads_data()
    {
        QTest::addColumn<bool>("polling");
        QTest::addColumn<QString>("closeOn");
        QTest::addColumn<int>("count");
        for (const int k : {1, 2, 30}) {
            QTest::addRow("refresh, after request %d", k) << false << QStringLiteral("request") << k;
            QTest::addRow("polling, after request %d", k) << true << QStringLiteral("request") << k;
        }
        QTest::addRow("polling, between two nodes") << true << QStringLiteral("node recorded") << 1;
        QTest::addRow("polling, between two passes") << true << QStringLiteral("pass finished") << 2;
    }

    void stationClosedInTheMiddleOfReads()
    {
        QFETCH(bool, polling);
        QFETCH(QString, closeOn);
        QFETCH(int, count);
        {
            auto l = std::make_unique<DeviceStation>();
            QVERIFY(l->start({7, 9}));
            l->polling().setInterval(1000);
            int seen = 0;
            QObject context;
            // The station goes at the next turn of the event loop, not inside the signal.
            const auto close = [&] {
                if (++seen == count)
                    QMetaObject::invokeMethod(&context, [&l] { l.reset(); }, Qt::QueuedConnection);
            };
            if (closeOn == QStringLiteral("request"))
                connect(&l->sim, &sim::LineSimulator::frameReceived, &context, close);
            else if (closeOn == QStringLiteral("node recorded"))
                connect(&l->station(), &Station::pollRecorded, &context, close);
            else
                connect(&l->polling(), &Polling::passFinished, &context, close);
            if (polling) {
                QCoro::Task<void> started = l->polling().mnu_refreshClick(); // runs on by itself
            } else {
                QVERIFY(l->window(7)->requestRefresh(true));
            }
            QVERIFY(waitUntil([&] { return !l; }, 60000));
        }
        // The orphaned waits' timers come due while the next station reads.
        DeviceStation next;
        QVERIFY(next.start({7}));
        DeviceRefresh *r = next.window(7);
        run(r->refresh_data());
        run(r->refresh_data());
        QCOMPARE(r->refreshes(), 2);
        QVERIFY(r->lastRead().complete());
    }

    // Polling two nodes while a device window refreshes a third on its timer: every
    // pass records both polled nodes, every refresh its own, only served values.
    void besidePolling()
    {
        DeviceStation l;
        QVERIFY(l.start({5, 17}));
        l.addNodes({40});
        found_count += 1;
        arr_nodes[found_count].address = 40;
        l.station().nodeList().append(node_item_text(found_count, 40));
        // Passes 300 ms apart leave the line free now and then; a refresh that finds it
        // busy waits for its next tick.
        l.polling().setInterval(300);
        DeviceRefresh *r = l.window(40);
        int passes = 0;
        // The run stops between passes, so every pass it counted is a whole one.
        connect(&l.polling(), &Polling::passFinished, this, [&] {
            ++passes;
            if (r->refreshes() >= 4 && passes >= 6)
                l.polling().stop();
        });
        std::optional<QCoro::Task<void>> runTask;
        runTask.emplace(l.polling().mnu_refreshClick());
        r->setInterval(DeviceRefresh::kMinIntervalMs);
        r->setAutoRefresh(true);
        QVERIFY(waitUntil([&] { return !l.polling().running(); }, 240000));
        r->setAutoRefresh(false);
        run(std::move(*runTask));
        QVERIFY(waitUntil([&] { return !r->refreshRunning(); }, 60000));

        const RowProbe probe = l.probe();
        QCOMPARE(probe.valueRows(5).size(), passes);
        QCOMPARE(probe.valueRows(17).size(), passes);
        QVERIFY(probe.valueRows(40).size() >= 1);
        QCOMPARE(probe.history(40).size(), 12 * probe.valueRows(40).size());
        const QString unserved = unservedValues(probe, l.sim);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
    }
};

QTEST_GUILESS_MAIN(TestDeviceRefresh)
#include "test_device_refresh.moc"
