// The device window over a simulated controller: what the front panel shows after
// a read, the selection commands, programming mode, following the operator lock,
// the refresh commands on a busy line, and closing while its read runs.
#include "tests/fixtures/station_fixture.h"

#include "base/node_table.h"
#include "base/progress.h"
#include "engine/device_refresh.h"
#include "engine/recording_choice.h"
#include "engine/seven_segment.h"
#include "widgets/dialog_seam.h"
#include "widgets/fit_text.h"
#include "widgets/interval_dialog.h"
#include "windows/device_window.h"

#include "tests/fixtures/seven_segment_drawing.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

using namespace qlx;
using namespace qlx::testing;

namespace {

// The reading as the operator reads it off a panel: value in units of the last
// shown decimal place, point code 1..4 (three decimals .. none).
QString readingText(std::int32_t value, int point)
{
    const int decimals = 4 - point;
    QString digits = QString::number(value).rightJustified(decimals + 1, u'0');
    if (decimals > 0)
        digits.insert(digits.size() - decimals, u'.');
    return digits;
}

struct PanelStation : SimStation {
    bool unlocked = true;
    QList<int> writesOpened;

    bool start(int address, const std::function<void(sim::NodeConfig &)> &configure = {})
    {
        if (!open(19200, 200))
            return false;
        station().line().setFastSpeed(true);
        putNodes({address}, configure);
        return true;
    }

    TFrm_quorlex *window(int address)
    {
        auto *refresh = new DeviceRefresh(engine(), address, &engine());
        // Both recording targets open and ticked in the main menu.
        RecordingChoice &recording = engine().recording();
        recording.setDatabaseAvailable(true);
        recording.setFilesAvailable(true);
        recording.setDatabaseChosen(true);
        recording.setFilesChosen(true);
        DeviceWindowHooks hooks;
        hooks.writeEnabled = [this] { return unlocked; };
        hooks.openSetpointWrite = [this](int a, int c) { writesOpened << a << c; };
        auto *w = new TFrm_quorlex(*refresh, recording, QStringLiteral("1 - Кворлекс - %1").arg(address), hooks);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        return w;
    }

    bool refreshed(TFrm_quorlex *w, int count)
    {
        return waitUntil([&] { return w->refresh()->refreshes() >= count && !w->refresh()->refreshRunning(); }, 60000);
    }
};

} // namespace

class TestDeviceWindow : public QObject {
    Q_OBJECT
private:
    QList<DialogRequest> requests;

private slots:
    void init()
    {
        reset_node_table_state();
        requests.clear();
        DialogSeam::setHandler([this](const DialogRequest &r) {
            requests << r;
            return int(QMessageBox::Ok);
        });
    }
    void cleanup() { DialogSeam::setHandler({}); }

    // After a read the panel shows the controller's own parameter and channel, the
    // reading on the red readout, the alarm lamps of the alarmed channel.
    void panelFollowsTheController()
    {
        PanelStation l;
        QVERIFY(l.start(7, [](sim::NodeConfig &c) { c.mode = 0x8000 | (0 << 8) | 8; })); // "изм" of channel 8
        TFrm_quorlex *w = l.window(7);
        QVERIFY(w->refresh()->requestRefresh(false));
        QVERIFY(l.refreshed(w, 1));
        const Tarr_channel &ch = arr_nodes[1].channels[8];
        QCOMPARE(w->refresh()->selectedChannel(), 8);
        QVERIFY(ch.value >= 0 && ch.value <= 9999);
        QCOMPARE(readout_text(w->redMasks()).remove(u'_'), readingText(ch.value, ch.point));
        QCOMPARE(readout_text(w->greenMasks()), QStringLiteral("_8"));
        QVERIFY(w->parameterLamp(0));
        // Channel 1 + (7 mod 12) = 8 of the simulated node stays above its upper setpoint.
        for (int k = 1; k <= 12; ++k) {
            QCOMPARE(w->alarmLamp(true, k), k == 8);
            QVERIFY(!w->alarmLamp(false, k));
        }
        QVERIFY(!w->manualLamp()); // mode bit 7 set: automatic
        QVERIFY(!w->progLamp());
        QVERIFY(w->updatingText().isEmpty());
        w->close();
    }

    // Selections change only the picture: "РЕЖ" wraps from MAX to "изм", the arrow from
    // 12 to 1, a lamp picks its parameter, a quantity the panel has no lamp for keeps
    // the readout.
    void selections()
    {
        PanelStation l;
        // Channel 1 with one decimal: setpoints and range in thousandths, shown rounded
        // to the place (half to even), never cut.
        QVERIFY(l.start(7, [](sim::NodeConfig &c) {
            c.channels[0].point_pos = 2;
            c.channels[0].nu = 12250;        // 12,25 -> 12,2
            c.channels[0].vu = 12350;        // 12,35 -> 12,4
            c.channels[0].range_max = 12260; // 12,26 -> 12,3
        }));
        TFrm_quorlex *w = l.window(7);
        QVERIFY(w->refresh()->requestRefresh(true));
        QVERIFY(l.refreshed(w, 1));
        const int frames = int(l.sim.frames().size());
        w->selectChannel(1);
        QCOMPARE(arr_nodes[1].channels[1].point, 3);
        const std::pair<int, const char *> shownFor[] = {{1, "_12.2"}, {2, "_12.4"}, {5, "_12.3"}};
        for (const auto &[quantity, text] : shownFor) {
            w->selectParameter(quantity);
            QVERIFY(w->parameterLamp(quantity));
            QCOMPARE(readout_text(w->redMasks()), QString::fromLatin1(text));
        }
        w->nextParameter();
        QVERIFY(w->parameterLamp(0));
        QCOMPARE(int(arr_nodes[1].state.display_quantity), 0);
        w->selectChannel(12);
        w->nextChannel();
        QCOMPARE(w->refresh()->selectedChannel(), 1);
        const auto before = w->redMasks();
        arr_nodes[1].state.display_quantity = 6;
        w->refresh_disp();
        QCOMPARE(w->redMasks(), before);
        for (int q = 0; q < 6; ++q)
            QVERIFY(!w->parameterLamp(q));
        QCOMPARE(int(l.sim.frames().size()), frames); // nothing was sent
        w->openSetpointWrite();
        QCOMPARE(l.writesOpened, (QList<int>{7, 1}));
        w->close();
    }

    void programmingModeShowsTheLetters()
    {
        PanelStation l;
        QVERIFY(l.start(7, [](sim::NodeConfig &c) { c.faults.progMode = true; }));
        TFrm_quorlex *w = l.window(7);
        QVERIFY(w->refresh()->requestRefresh(false));
        QVERIFY(l.refreshed(w, 1));
        QVERIFY(w->progLamp());
        QCOMPARE(w->redMasks(), segment::kProg);
        QCOMPARE(l.probe().historyCount(), 0); // nothing read, nothing recorded
        w->close();
    }

    // The lock is followed within half a second; the ticks stay.
    void followsTheLock()
    {
        PanelStation l;
        QVERIFY(l.makeEngine());
        TFrm_quorlex *w = l.window(7);
        QVERIFY(w->progButton()->isEnabled());
        QVERIFY(w->databaseItem()->isEnabled() && w->databaseItem()->isChecked());
        l.unlocked = false;
        QVERIFY(waitUntil([&] { return !w->progButton()->isEnabled(); }, 5000));
        QVERIFY(!w->databaseItem()->isEnabled() && !w->fileItem()->isEnabled());
        QVERIFY(w->databaseItem()->isChecked() && w->fileItem()->isChecked());
        w->close();
    }

    // "Авт. обновление" asks the interval in a prompt modal to the window: pressed
    // again and once more while it is open, the item stays ticked and no second
    // prompt opens; "Закрыть" keeps the interval and switches the refresh on.
    void intervalPromptIsModal()
    {
        PanelStation l;
        QVERIFY(l.start(7));
        TFrm_quorlex *w = l.window(7);
        const auto prompts = [w] {
            QList<Tfrm_time_refresh *> open;
            for (Tfrm_time_refresh *p : w->findChildren<Tfrm_time_refresh *>())
                if (p->isVisible())
                    open << p;
            return open;
        };
        w->autoRefreshItem()->trigger();
        QTRY_COMPARE(prompts().size(), 1);
        Tfrm_time_refresh *prompt = prompts().first();
        QCOMPARE(prompt->windowModality(), Qt::WindowModal);
        QVERIFY(w->autoRefreshItem()->isChecked());
        for (int again = 0; again < 2; ++again) {
            w->autoRefreshItem()->trigger();
            QVERIFY(w->autoRefreshItem()->isChecked());
            // A second prompt would be opened from the events the trigger posted: run them.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(prompts().size(), 1);
        }
        QVERIFY(!w->refresh()->autoRefresh());
        const int interval = w->refresh()->interval();
        prompt->BitBtn2->click();
        QTRY_VERIFY(w->refresh()->autoRefresh());
        QCOMPARE(w->refresh()->interval(), interval);
        QVERIFY(prompts().isEmpty());
        w->close();
    }

    // Texts are read whole: the settings notice with its time stamp fits its label,
    // which lies inside the window.
    void noticeFitsItsLabel()
    {
        PanelStation l;
        QVERIFY(l.start(7, [](sim::NodeConfig &c) { c.mode = 0x8001 | 0x2000; })); // settings changed
        TFrm_quorlex *w = l.window(7);
        QVERIFY(w->refresh()->requestRefresh(true));
        QVERIFY(l.refreshed(w, 1));
        QVERIFY2(w->settingsNotice().startsWith(QStringLiteral("Настройка прибора была изменена - ")),
                 qPrintable(w->settingsNotice()));
        auto *label = w->findChild<QLabel *>(QStringLiteral("Label14"));
        QVERIFY(label);
        QCOMPARE(label->text(), w->settingsNotice());
        QVERIFY2(text_fits(label), qPrintable(QStringLiteral("%1 px of text in %2 px")
                                                   .arg(label->fontMetrics().horizontalAdvance(label->text()))
                                                   .arg(label->contentsRect().width())));
        QVERIFY(label->geometry().right() < w->width());
        w->close();
    }

    void refreshCommandOnABusyLine()
    {
        PanelStation l;
        QVERIFY(l.start(7));
        TFrm_quorlex *w = l.window(7);
        LineClaim held = l.station().line().claim(LineWork::Read);
        w->refreshCommand(false);
        held.release();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().caption, QStringLiteral("Ошибка обновления"));
        QCOMPARE(requests.first().text,
                 QStringLiteral("В настоящее время обновление невозможно.\n\rCom порт занят другим процессом. "
                                "Повторите попытку позже."));
        QCOMPARE(l.sim.frames().size(), 0);
        w->close();
    }

    // Closing the window in the middle of its full read: the read stops, nothing is
    // recorded, the refresh object goes, and no other read was stopped.
    void closeWhileReading()
    {
        PanelStation l;
        QVERIFY(l.start(7));
        TFrm_quorlex *w = l.window(7);
        QPointer<DeviceRefresh> refresh = w->refresh();
        QVERIFY(refresh->requestRefresh(true));
        QVERIFY(waitUntil([&] { return l.framesTo(7, 0x03) >= 20; }, 60000));
        w->close();
        QVERIFY(waitUntil([&] { return refresh.isNull(); }, 60000));
        QVERIFY(l.framesTo(7, 0x03) < 121);
        QCOMPARE(l.probe().historyCount(), 0);
        QCOMPARE(l.probe().valueRows().size(), 0);
    }
};

QTEST_MAIN(TestDeviceWindow)
#include "test_device_window.moc"
