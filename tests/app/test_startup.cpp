// Start-up, the start dialog, the settings files and closing, against the simulated line.
#include "tests/fixtures/sim_fixture.h"
#include "tests/fixtures/denied_port.h"

#include "base/ini_file.h"
#include "base/node_table.h"
#include "app/mainform.h"
#include "app/child_windows.h"
#include "app/station_app.h"
#include "app/start_dialog.h"
#include "storage/history_db.h"
#include "widgets/dialog_seam.h"
#include "windows/monitor.h"
#include "windows/print_report.h"
#include "windows/device_window.h"
#include "windows/history_chart_window.h"
#include "windows/setpoint_dialogs.h"
#include "engine/device_refresh.h"
#include "engine/seven_segment.h"

#include <QLineEdit>

#include <algorithm>
#include "widgets/interval_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMenuBar>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

using namespace qlx;
using namespace qlx::testing;

namespace {

// Reads the whole file as UTF-8 text. A file that cannot be opened reads as empty text, so the
// callers' `contains` and compare checks then fail instead of the test crashing.
QString readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Counts the frames the simulator recorded that begin with the bytes `head` and went out while the
// line ran at `baud`. For example, a start at 19200 with head "001304" is expected to give 2.
int speedBroadcasts(const sim::LineSimulator &sim, const QByteArray &head, int baud)
{
    int n = 0;
    for (const auto &f : sim.frames())
        n += (f.bytes.startsWith(head) && f.lineBaud == baud) ? 1 : 0;
    return n;
}

// The addresses the scans of the tests below probe: their nodes lie there, and every
// silent address costs an answer wait and a quiet. One test scans all of 1..255.
constexpr int kScanLast = 24;

// Rows of a daily log below its header line.
int valueLogRows(const QString &path)
{
    // A missing log gives -1. An empty file also gives -1, since it has no CRLF to count.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Every line ends in CRLF and the first is the header. So a header and two rows hold three
    // CRLFs, which gives 2.
    return int(f.readAll().count("\r\n")) - 1;
}

// Returns the row count of Sensors_history over all nodes, or -1 when the database cannot be
// opened or the query returns no row.
int historyRows(const QString &bdDir)
{
    int rows = -1;
    {
        // The connection is opened under its own name so the program's default connection, if any,
        // is left alone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(QDir(bdDir).filePath(QStringLiteral("history.db")));
        if (db.open()) {
            QSqlQuery q(QStringLiteral("select count(*) from Sensors_history"), db);
            if (q.next())
                rows = q.value(0).toInt();
        }
    }
    // The inner block has already destroyed `db` and `q`. Removing a connection while a handle to
    // it is alive makes Qt warn that it is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

} // namespace

// Each test builds a station in a temporary folder, mostly against a simulated line on a pseudo
// terminal, and drives it through StationApp. Every dialog goes through DialogSeam to the handler
// set in init(), so nothing blocks and each request is recorded for the checks.
class TestStartup : public QObject {
    Q_OBJECT
private:
    // Every dialog request the seam passed on since init(), in the order it came.
    QList<DialogRequest> requests;
    // An optional reaction of one test to requests of kind Dialog, such as cancelling the port
    // settings dialog. Plain messages never reach it.
    std::function<void(const DialogRequest &)> onDialog;

    // Counts only Message requests whose text matches exactly. This lets a test check that a
    // message came once, or not at all.
    int messages(const QString &text) const
    {
        int n = 0;
        for (const auto &r : requests)
            n += (r.kind == DialogRequest::Kind::Message && r.text == text) ? 1 : 0;
        return n;
    }

    // A station folder whose serial port is the simulator's line.
    static void writePort(const QTemporaryDir &dir, const QString &port, const QString &baud = QStringLiteral("9600"))
    {
        // initialiseFolder writes the folder's default settings. Only BaudRate is then
        // overwritten, and it is written as text, so "Custom" goes in as it stands.
        StationEngine::initialiseFolder(StationFolder(dir.path()), port);
        IniFile(StationFolder(dir.path()).iniFile(QStringLiteral("Com_setup_modbus.ini")))
            .writeString(QStringLiteral("ComPort"), QStringLiteral("BaudRate"), baud);
    }

    // Nodes at 19200 baud on the simulator's line, a short answer wait, and a
    // station folder that records into a SQLite history database.
    static bool recordingFolderOnLine(const QTemporaryDir &dir, sim::LineSimulator &sim, const QList<int> &addresses)
    {
        // Each step that fails returns false, so the caller's QVERIFY stops the test before the
        // station is started on a broken line.
        if (!openWithNodes(sim, addresses, 19200))
            return false;
        writePort(dir, sim.stationPath(), QStringLiteral("19200"));
        const StationFolder folder(dir.path());
        // TimOut 25 keeps scans over many silent addresses short. The default written on a first
        // start is 100, and one test below uses 50.
        IniFile(folder.iniFile(QStringLiteral("Time.ini"))).writeInteger(QStringLiteral("Quorlex"), QStringLiteral("TimOut"), 25);
        IniFile(folder.iniFile(QStringLiteral("QLXN.ini"))).writeBool(QStringLiteral("Record"), QStringLiteral("in_bd"), true);
        // write_sqlite_link reports failure by throwing HistoryDbError. The error becomes a
        // warning and false, so the test fails at its QVERIFY and not through an exception leaving
        // the slot.
        try {
            write_sqlite_link(folder.bdDir());
        } catch (const HistoryDbError &e) {
            qWarning() << "history database link:" << e.text();
            return false;
        }
        return true;
    }

    // Lets the start command run until the main window is up (or the test gives up).
    static bool waitShown(StationApp &app)
    {
        // If the window is already up, the wait would only see a later emission and would run out
        // the five seconds, so return at once.
        if (app.mainShown())
            return true;
        QSignalSpy shown(&app, &StationApp::mainWindowShown);
        return shown.wait(5000);
    }

private slots:
    // Runs before every test. It resets the node table's shared state and installs a handler that
    // records each request, hands Dialog requests to onDialog, and answers every one with Ok.
    void init()
    {
        reset_node_table_state();
        requests.clear();
        onDialog = {};
        DialogSeam::setHandler([this](const DialogRequest &r) {
            requests.append(r);
            if (r.kind == DialogRequest::Kind::Dialog && onDialog)
                onDialog(r);
            return int(QMessageBox::Ok);
        });
    }
    // Removes the handler, whose lambda captures `this`, so no later code calls into a finished
    // test.
    void cleanup() { DialogSeam::setHandler({}); }

    // With no port settings the start opens nothing. The folder still gets its default settings
    // and the lock stays on.
    void firstStartInAnEmptyFolder()
    {
        QTemporaryDir dir;
        StationApp app(StationFolder(dir.path()));
        app.start();
        QLX_TRY_COMPARE(app.runningTasks(), 0); // the start command has ended
        // The check is byte for byte: CRLF line ends and the default answer wait of 100 are both
        // part of it.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ini/Time.ini"))), QStringLiteral("[Quorlex]\r\nTimOut=100\r\n"));
        QCOMPARE(app.mainForm().actions().refresh->text(),
                 QStringLiteral("Авт. обновление каждые 5 сек."));
        QCOMPARE(app.mainForm().buttons().autoRefresh->text(),
                 QStringLiteral("Авт. обновление каждые 5 сек."));
        QVERIFY(!app.mainShown()); // no port settings: the start does nothing
        QVERIFY(app.startDialog().isVisible());
        QVERIFY(!app.station().comPort().isOpen());
        QVERIFY(app.mainForm().isLocked());
        QVERIFY(requests.isEmpty());
        // Without a logs folder file recording is off and the start dialog says so.
        QVERIFY(!app.mainForm().actions().recordFile->isEnabled());
        QVERIFY(app.startDialog().fileLabel()->isVisibleTo(&app.startDialog()));
        QVERIFY(!QDir(dir.filePath(QStringLiteral("logs"))).exists());
        // Without a database link recording to the database and the history views are off.
        QVERIFY(app.startDialog().dbLabel()->isVisibleTo(&app.startDialog()));
        QVERIFY(!app.mainForm().actions().recordBd->isEnabled());
        QVERIFY(!app.mainForm().actions().history->isEnabled());
    }

    // The start opens the port at the stored 19200 and broadcasts the speed twice. Afterwards only
    // the 19200 menu entry is ticked, and the station reports that speed.
    void startOpensThePortAndBroadcastsTwice()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(sim.openPty());
        writePort(dir, sim.stationPath(), QStringLiteral("19200"));
        StationApp app(StationFolder(dir.path()));
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        QVERIFY(app.mainForm().isVisible());
        QVERIFY(!app.startDialog().isVisible());
        // Only frames sent at 19200 count, so a broadcast that went out at another speed would not
        // be counted.
        QCOMPARE(speedBroadcasts(sim, QByteArray::fromHex("001304"), 19200), 2);
        QVERIFY(app.mainForm().findChild<QAction *>(QStringLiteral("mnu_speed_19200"))->isChecked());
        QVERIFY(!app.mainForm().findChild<QAction *>(QStringLiteral("mnu_speed_9600"))->isChecked());
        QCOMPARE(app.station().lineSpeedText(), QStringLiteral("19200"));
    }

    // A custom speed has no speed code: both broadcasts go without one, no speed is ticked,
    // and the settings file keeps "Custom".
    void startAtACustomSpeed()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(sim.openPty());
        writePort(dir, sim.stationPath(), QStringLiteral("Custom"));
        const QString portFile = StationFolder(dir.path()).iniFile(QStringLiteral("Com_setup_modbus.ini"));
        // With "Custom" the line speed comes from CustomBaudRate. That is why the broadcasts below
        // are counted at 9600.
        IniFile(portFile).writeInteger(QStringLiteral("ComPort"), QStringLiteral("CustomBaudRate"), 9600);
        StationApp app(StationFolder(dir.path()));
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // The head is two bytes here, so the count does not depend on what follows them.
        QCOMPARE(speedBroadcasts(sim, QByteArray::fromHex("0013"), 9600), 2);
        // Every frame the simulator recorded, not only the broadcasts, must be exactly four bytes
        // long.
        for (const auto &frame : sim.frames())
            QCOMPARE(frame.bytes.size(), 4);
        for (const char *speed : {"1200", "2400", "4800", "9600", "19200"})
            QVERIFY(!app.mainForm().findChild<QAction *>(QStringLiteral("mnu_speed_") + speed)->isChecked());
        QCOMPARE(app.station().lineSpeedText(), QStringLiteral("Custom"));
        QCOMPARE(IniFile(portFile).readString(QStringLiteral("ComPort"), QStringLiteral("BaudRate")),
                 QStringLiteral("Custom"));
    }

    // The port path does not exist. The start shows its message, then offers the port settings
    // dialog, which the operator cancels.
    void portThatCannotBeOpened()
    {
        QTemporaryDir dir;
        writePort(dir, QStringLiteral("/dev/qlx-no-such-port"));
        bool settingsDialogShown = false;
        onDialog = [&](const DialogRequest &r) {
            settingsDialogShown = true;
            // The rejection is queued with a zero timer, so it lands once the dialog is running,
            // not inside the request that opens it.
            QTimer::singleShot(0, r.dialog, &QDialog::reject); // the operator cancels it
        };
        StationApp app(StationFolder(dir.path()));
        app.start();
        QLX_TRY_VERIFY(settingsDialogShown);
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        QCOMPARE(messages(QStringLiteral("Не могу открыть COM порт. Проверьте настройки COM порта")), 1);
        // The first request is the port message itself, with its caption and a critical icon.
        QCOMPARE(requests.first().caption, QStringLiteral("Ошибка инициализации COM порта"));
        QCOMPARE(requests.first().icon, QMessageBox::Critical);
        QVERIFY(!app.mainShown());
        QVERIFY(app.startDialog().isVisible());
        // The failing port is kept in the settings file, not replaced by a default.
        QVERIFY(readFile(dir.filePath(QStringLiteral("ini/Com_setup_modbus.ini"))).contains(QStringLiteral("Port=/dev/qlx-no-such-port")));
    }

    // The port is there, but this user may not open it: the message says so and
    // names the dialout group instead of blaming the settings.
    void portWithoutPermissionNamesDialout()
    {
        sim::LineSimulator sim;
        QVERIFY(sim.openPty());
        QTemporaryDir dir;
        // The folder is opened to other users because the start below runs as the user of
        // DeniedPort::ActingUser, who must still be able to use the folder.
        openToEveryone(dir.path());
        writePort(dir, sim.stationPath());
        DeniedPort denied(sim.stationPath());
        onDialog = [&](const DialogRequest &r) { QTimer::singleShot(0, r.dialog, &QDialog::reject); };
        StationApp app(StationFolder(dir.path()));
        {
            // The start opens the port before it waits for anything.
            DeniedPort::ActingUser user;
            app.start();
        }
        // The scope has already ended, so only the opening of the port ran as the other user.
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().caption, QStringLiteral("Ошибка инициализации COM порта"));
        QVERIFY2(requests.first().text.contains(QStringLiteral("группа dialout")), qPrintable(requests.first().text));
        QVERIFY2(requests.first().text.contains(sim.stationPath()), qPrintable(requests.first().text));
        // The general message about checking the settings must not appear beside the dialout
        // message.
        QCOMPARE(messages(QStringLiteral("Не могу открыть COM порт. Проверьте настройки COM порта")), 0);
        QVERIFY(!app.mainShown());
        // Since the port never opened, nothing at all reached the line.
        QVERIFY(sim.frames().isEmpty());
    }

    void speedChangeFromTheMenu()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(sim.openPty());
        sim::Node *node = sim.addNode(sim::defaultNode(5));
        writePort(dir, sim.stationPath());
        StationApp app(StationFolder(dir.path()));
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // The start's own broadcasts are cleared, so only the menu's frame is counted.
        sim.clearFrames();
        app.mainForm().findChild<QAction *>(QStringLiteral("mnu_speed_4800"))->trigger();
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // One frame goes out, at the old speed of 9600, since the nodes still listen there. Then
        // the line and the node both move to 4800.
        QCOMPARE(sim.frames().size(), 1);
        QCOMPARE(sim.frames().first().bytes.left(3), QByteArray::fromHex("001302"));
        QCOMPARE(sim.frames().first().lineBaud, 9600);
        QCOMPARE(sim.lineBaud(), 4800);
        QCOMPARE(node->baud(), 4800);
        QVERIFY(app.mainForm().findChild<QAction *>(QStringLiteral("mnu_speed_4800"))->isChecked());
    }

    void scanFromTheMainWindowAndCloseDuringAScan()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        // The simulator has nodes at addresses 5 and 200, so the station lists them as rows 1 and
        // 2 in address order.
        QVERIFY(openWithNodes(sim, {5, 200}, 19200));
        writePort(dir, sim.stationPath(), QStringLiteral("19200"));
        IniFile(StationFolder(dir.path()).iniFile(QStringLiteral("Time.ini")))
            .writeInteger(QStringLiteral("Quorlex"), QStringLiteral("TimOut"), 50); // room for a loaded machine
        StationApp app(StationFolder(dir.path()));
        QSignalSpy finished(&app, &StationApp::finished);
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);

        app.mainForm().actions().refreshNetwork->trigger();
        // A scan over all addresses can take long on a loaded machine, hence the two-minute wait.
        QLX_TRY_VERIFY_WITH_TIMEOUT(app.station().eventLog().lines().join('\n').contains(QStringLiteral(" - Обнаружено узлов - 2")), 120000);
        QAbstractItemModel *list = app.mainForm().nodeListView()->model();
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(list->index(0, 0).data().toString(), QStringLiteral("1 - Кворлекс - 5"));
        QCOMPARE(list->index(1, 0).data().toString(), QStringLiteral("2 - Кворлекс - 200"));

        // A second scan, and the operator closes the window while it runs.
        app.mainForm().actions().refreshNetwork->trigger();
        // The close below has to land while the second scan is still running.
        QLX_TRY_COMPARE(scan_running, 1);
        // With the file deleted, the BaudRate check below can only be met by what closing writes.
        QFile::remove(dir.filePath(QStringLiteral("ini/Com_setup_modbus.ini")));
        app.mainForm().close();
        // There is no wait here: closing the main window ends the program before close() returns,
        // and it also aborts the scan's read.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(scan_running, 0);
        QCOMPARE(abort_read, 1);
        QVERIFY(readFile(dir.filePath(QStringLiteral("ini/Com_setup_modbus.ini"))).contains(QStringLiteral("BaudRate=19200")));
        const QString qlxn = readFile(dir.filePath(QStringLiteral("ini/QLXN.ini")));
        // Database recording was never switched on in this folder, so closing writes it as off.
        QVERIFY(qlxn.contains(QStringLiteral("in_bd=0")));
        QVERIFY(qlxn.contains(QStringLiteral("in_file=")));
    }

    // An operator's command that fails shows the general error message; the program
    // goes on: the port can be opened again and the line used.
    void failedCommandLeavesTheProgramRunning()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(sim.openPty());
        sim.addNode(sim::defaultNode(5));
        writePort(dir, sim.stationPath());
        StationApp app(StationFolder(dir.path()));
        QSignalSpy finished(&app, &StationApp::finished);
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);

        const MainMenuActions &menu = app.mainForm().actions();
        // The same action both closes and opens the port, depending on its state.
        menu.openPort->trigger(); // "Закрыть"
        QVERIFY(!app.station().comPort().isOpen());
        requests.clear();
        menu.speeds.at(2)->trigger(); // the speed broadcast needs the closed port
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // The failed broadcast gives exactly one request: the general error, with the program's
        // name as caption.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().caption, QApplication::applicationName());
        QCOMPARE(requests.first().icon, QMessageBox::Critical);
        requests.clear();
        menu.refreshNetwork->trigger(); // a scan with the port closed says so
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().text, QStringLiteral("Опрос сети невозможен: COM порт закрыт."));
        // Neither failure ended the program.
        QCOMPARE(finished.count(), 0);

        menu.openPort->trigger(); // "Открыть"
        QVERIFY(app.station().comPort().isOpen());
        sim.clearFrames();
        // After the port is reopened, a speed change goes out again as one frame.
        menu.speeds.at(3)->trigger();
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        QCOMPARE(sim.frames().size(), 1);
        QCOMPARE(finished.count(), 0);
    }

    void refreshIntervalCommand()
    {
        QTemporaryDir dir;
        StationApp app(StationFolder(dir.path()));
        app.start();
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // The lock is on because this folder has no port settings, so the command is ignored.
        app.mainForm().actions().interval->trigger(); // locked: nothing happens
        QCOMPARE(app.runningTasks(), 0); // no command was started
        QVERIFY(!app.mainForm().findChild<Tfrm_time_refresh *>());
        app.mainForm().liftLock();
        app.mainForm().actions().interval->trigger();
        Tfrm_time_refresh *dialog = nullptr;
        // The dialog is created by a command that runs on, so the test polls until it appears.
        QLX_TRY_VERIFY((dialog = app.mainForm().findChild<Tfrm_time_refresh *>()) != nullptr);
        QCOMPARE(dialog->Cmb_time->currentText(), QStringLiteral("5"));
        dialog->Cmb_time->setEditText(QStringLiteral("30"));
        dialog->BitBtn1->click();
        // The dialog takes seconds and the station keeps milliseconds: 30 becomes 30000.
        QLX_TRY_COMPARE(app.refreshInterval(), 30000);
        QCOMPARE(app.mainForm().actions().refresh->text(),
                 QStringLiteral("Авт. обновление каждые 30 сек."));
        QCOMPARE(app.mainForm().buttons().autoRefresh->text(),
                 QStringLiteral("Авт. обновление каждые 30 сек."));
        QVERIFY(readFile(dir.filePath(QStringLiteral("ini/QLXN.ini"))).contains(QStringLiteral("Time_refresh=30000")));
        // The next start reads it back.
        StationApp again(StationFolder(dir.path()));
        again.start();
        // There is no wait: the interval is read inside start(), before it returns.
        QCOMPARE(again.refreshInterval(), 30000);
    }

    // A station started before its database and its logs folder are there: the operator's
    // choice to record into the database survives the close, and recording comes on by
    // itself once both are there.
    void recordingThatComesLaterIsTakenUp()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(recordingFolderOnLine(dir, sim, {9}));
        const StationFolder folder(dir.path());
        try {
            // The link points into a folder that does not exist yet, so the database cannot be
            // opened at start.
            write_sqlite_link(folder.bdDir(), QStringLiteral("later/history.db"));
        } catch (const HistoryDbError &e) {
            QFAIL(qPrintable(e.text()));
        }
        QVERIFY(QDir(folder.logsDir()).removeRecursively());
        const auto inBd = [&] {
            // -1 is the default for a missing key, so it can be told apart from both 0 and 1.
            return IniFile(folder.iniFile(QStringLiteral("QLXN.ini"))).readInteger(QStringLiteral("Record"), QStringLiteral("in_bd"), -1);
        };
        {
            StationApp app(folder);
            app.start();
            QVERIFY(waitShown(app));
            QVERIFY(!app.mainForm().actions().recordBd->isEnabled());
            const QString events = app.station().eventLog().lines().join('\n');
            QVERIFY2(events.contains(QStringLiteral("База данных истории не открыта"))
                         && events.contains(QStringLiteral("Запись в файл невозможна")),
                     qPrintable(events));
            // The close must not write in_bd as off just because the database never opened.
            app.closeStation();
        }
        // The recording choice made by recordingFolderOnLine survives a run where recording was
        // impossible.
        QCOMPARE(inBd(), 1);

        StationApp app(folder);
        // Short recovery intervals let the station retry the database and logs folder quickly
        // enough for the waits below.
        app.engine().setRecoveryIntervals(100, 100);
        app.start();
        QVERIFY(waitShown(app));
        QVERIFY(!app.mainForm().actions().recordBd->isEnabled());
        QVERIFY(!app.mainForm().actions().recordFile->isEnabled());
        QVERIFY(QDir().mkpath(folder.bdDir() + QStringLiteral("/later")));
        QVERIFY(QDir().mkpath(folder.logsDir()));
        // Creating the two folders is all it takes. The station notices them by itself, turns
        // recording back on, and ticks both actions.
        QVERIFY(waitUntil([&] { return app.mainForm().actions().recordBd->isEnabled(); }, 30000));
        QVERIFY(app.mainForm().actions().recordBd->isChecked());
        QVERIFY(app.mainForm().actions().history->isEnabled());
        QVERIFY(waitUntil([&] { return app.mainForm().actions().recordFile->isEnabled(); }, 30000));
        QVERIFY(app.mainForm().actions().recordFile->isChecked());
        QVERIFY(QFileInfo::exists(app.dailyLogs().valueLogPath()));
        app.closeStation();
        QCOMPARE(inBd(), 1);
    }

    void oneButtonStartScansAndPolls()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(recordingFolderOnLine(dir, sim, {9}));
        StationApp app(StationFolder(dir.path()));
        // The scan stops at kScanLast, not 255, so silent addresses cost little time.
        app.station().setScanRange(1, kScanLast);
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);

        // One click scans the line, ticks the found node, hides the panel, opens the monitor and
        // starts polling.
        app.mainForm().buttons().autoRefresh->click();
        QLX_TRY_VERIFY_WITH_TIMEOUT(app.polling().running(), 120000);
        QVERIFY(app.mainForm().actions().refresh->isChecked());
        QVERIFY(!app.mainForm().buttons().autoRefresh->isEnabled());
        QVERIFY(app.station().nodeList().isChecked(0));
        QVERIFY(app.mainForm().actions().hidePanel->isChecked());
        // The first pass reads the node in full and records it; the monitor shows it.
        QLX_TRY_VERIFY_WITH_TIMEOUT(QFile(app.dailyLogs().valueLogPath()).size() > 200, 120000);
        QVERIFY(app.monitor());
        QCOMPARE(app.monitor()->windowTitle(), QStringLiteral("Монитор состояний - авт. обновление с интервалом 5 сек."));
        // Cell (0,1) of the grid holds the address of the only node, 9.
        QCOMPARE(arr_cells(0, 1).text, QStringLiteral("9"));
        QVERIFY(!arr_cells(3, 1).text.isEmpty());

        // Closing the monitor answered with No: it is minimised and polling goes on.
        int questions = 0;
        // This handler replaces the one from init(). It answers No and only counts, so these
        // requests are not recorded.
        DialogSeam::setHandler([&](const DialogRequest &) {
            ++questions;
            return int(QMessageBox::No);
        });
        QPointer<Tfrm_monitor_auto2> monitor = app.monitor();
        auto *monitorSub = qobject_cast<QMdiSubWindow *>(monitor->parentWidget());
        QVERIFY(monitorSub);
        monitorSub->close();
        QLX_TRY_VERIFY(monitorSub->isMinimized());
        QCOMPARE(questions, 1);
        QVERIFY(monitor);
        QVERIFY(app.polling().running());
        const qint64 logged = QFile(app.dailyLogs().valueLogPath()).size();
        // With interval 0 the next pass starts without the five-second wait, so the log grows
        // soon.
        app.polling().setInterval(0);
        QLX_TRY_VERIFY_WITH_TIMEOUT(QFile(app.dailyLogs().valueLogPath()).size() > logged, 120000);
        DialogSeam::setHandler({});

        // The report opens as a child window of the main window.
        QPointer<TFrm_print> report = monitor->Print_grid();
        // Print_grid opens the report as a child window of the main window's frame.
        QVERIFY(report);
        QVERIFY(app.mainForm().mdiArea()->subWindowList().contains(qobject_cast<QMdiSubWindow *>(report->parentWidget())));
        QVERIFY(report->lines().join('\n').contains(QStringLiteral("|   9|")));
        report->parentWidget()->close();
        QLX_TRY_VERIFY(report.isNull());

        // Counts the menu bar entries titled "Монитор". A monitor made again must not add a second
        // entry.
        const auto monitorMenus = [&app] {
            int n = 0;
            for (QAction *a : app.mainForm().menuBar()->actions())
                n += a->text() == QStringLiteral("Монитор") ? 1 : 0;
            return n;
        };
        QCOMPARE(monitorMenus(), 1);
        // Closing confirmed, then switched on again at once while the run still
        // finishes its node: the run goes on, with a new monitor and one menu.
        DialogSeam::setHandler([](const DialogRequest &) { return int(QMessageBox::Yes); });
        monitorSub->close();
        DialogSeam::setHandler({});
        // Confirming stops polling at once. The current run still finishes its node, so runActive
        // stays true.
        QVERIFY(!app.polling().running());
        QVERIFY(app.polling().runActive());
        // Switching polling on again while that run finishes reuses the run, which is why polling
        // is running again straight after the trigger.
        app.mainForm().actions().refresh->trigger();
        QVERIFY(app.polling().running());
        QLX_TRY_VERIFY(monitor.isNull());
        QVERIFY(app.monitor());
        QVERIFY(!app.monitor()->closing());
        QCOMPARE(monitorMenus(), 1);
        const qint64 loggedAgain = QFile(app.dailyLogs().valueLogPath()).size();
        QLX_TRY_VERIFY_WITH_TIMEOUT(QFile(app.dailyLogs().valueLogPath()).size() > loggedAgain, 120000);
        // The report and the old monitor are gone, so only the new monitor's child window is left.
        QCOMPARE(app.mainForm().mdiArea()->subWindowList().size(), 1);

        // The operator switches polling off; the run ends and the button comes back.
        app.mainForm().actions().refresh->trigger();
        // Polling stops at once; the button comes back only after the run has ended.
        QVERIFY(!app.polling().running());
        QLX_TRY_VERIFY_WITH_TIMEOUT(app.mainForm().buttons().autoRefresh->isEnabled(), 120000);
        QVERIFY(!app.mainForm().actions().refresh->isChecked());
        QVERIFY(app.station().eventLog().lines().join('\n').contains(
            QStringLiteral(" - Включено авт. обновление с интервалом 5 сек.")));
    }

    // The operator closes the main window while the run records a node: the program
    // ends only once that node's twelve database rows are written beside its value-log row.
    // "Передняя панель" opens a device window that reads the highlighted node at once;
    // "Запись" and "Чтение" open the setpoint dialogs in the main window's frame.
    void deviceWindowAndSetpointDialogsOpen()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(recordingFolderOnLine(dir, sim, {9}));
        StationApp app(StationFolder(dir.path()));
        app.station().setScanRange(1, kScanLast);
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // The scan runs to its end here, and finds the single node 9.
        run(app.station().mnu_refresh_networkClick());
        QCOMPARE(app.station().nodeList().count(), 1);
        app.mainForm().nodeListView()->setCurrentIndex(app.mainForm().nodeListView()->model()->index(0, 0));
        app.mainForm().buttons().frontPanel->click();
        QCOMPARE(app.windows().deviceWindows().size(), 1);
        TFrm_quorlex *window = app.windows().deviceWindows().first();
        QCOMPARE(window->windowTitle(), QStringLiteral("1 - Кворлекс - 9"));
        // The device window reads the node on its own schedule, so the test polls until at least
        // one refresh has completed.
        QVERIFY(waitUntil([&] { return window->refresh() && window->refresh()->refreshes() >= 1; }, 60000));
        // The window's green masks follow from the channel its refresh has selected.
        QCOMPARE(window->greenMasks(), green_value(window->refresh()->selectedChannel()));
        QVERIFY(!window->progButton()->isEnabled()); // locked

        app.mainForm().liftLock();
        app.mainForm().actions().write->trigger();
        app.mainForm().actions().readUstav->trigger();
        QCOMPARE(app.mainForm().mdiArea()->findChildren<Tfrm_record *>().size(), 1);
        QCOMPARE(app.mainForm().mdiArea()->findChildren<Tfrm_read_ustav *>().size(), 1);
        // The program button enables some time after the lock is lifted, not within liftLock,
        // hence the wait.
        QVERIFY(waitUntil([&] { return window->progButton()->isEnabled(); }, 5000));
        // A write opened from the device window is a second setpoint dialog, filled in with this
        // node's address.
        window->openSetpointWrite();
        const QList<Tfrm_record *> writes = app.mainForm().mdiArea()->findChildren<Tfrm_record *>();
        QCOMPARE(writes.size(), 2);
        QVERIFY(std::any_of(writes.begin(), writes.end(),
                            [](Tfrm_record *w) { return w->txt_sensor->text() == QStringLiteral("9"); }));
        app.closeStation();
    }

    // What --scan --front-panel waits for comes once, after the first scan; a later
    // scan brings no second window (nor a second picture). A device window opened
    // while another child is maximised keeps its size and title bar; it and the
    // setpoint dialogs have no maximise button.
    void afterTheFirstScanOnlyAndFixedWindows()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(recordingFolderOnLine(dir, sim, {9}));
        StationApp app(StationFolder(dir.path()));
        app.station().setScanRange(1, kScanLast);
        int runs = 0;
        // The callback is meant for the first scan only; the second scan below must not run it
        // again.
        app.afterNextScan([&runs] { ++runs; });
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        run(app.station().mnu_refresh_networkClick());
        QCOMPARE(runs, 1);
        run(app.station().mnu_refresh_networkClick());
        QCOMPARE(runs, 1);

        HistoryChartWindow *chart = app.windows().openHistoryChart();
        auto *chartFrame = qobject_cast<QMdiSubWindow *>(chart->parentWidget());
        QVERIFY(chartFrame);
        // A maximised child is in place when the device window opens.
        chartFrame->showMaximized();
        QLX_TRY_VERIFY(chartFrame->isMaximized());
        app.mainForm().nodeListView()->setCurrentIndex(app.mainForm().nodeListView()->model()->index(0, 0));
        app.mainForm().buttons().frontPanel->click();
        QCOMPARE(app.windows().deviceWindows().size(), 1);
        TFrm_quorlex *window = app.windows().deviceWindows().first();
        auto *frame = qobject_cast<QMdiSubWindow *>(window->parentWidget());
        QVERIFY(frame);
        QLX_TRY_VERIFY(frame->isVisible());
        QLX_TRY_VERIFY(!frame->isMaximized());
        // The device window opens at its minimum size, not maximised to match the child that is
        // already maximised.
        QCOMPARE(window->size(), window->minimumSize());
        QVERIFY(!(frame->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(frame->windowFlags() & Qt::WindowTitleHint);

        app.mainForm().liftLock();
        app.mainForm().actions().write->trigger();
        const QList<Tfrm_record *> writes = app.mainForm().mdiArea()->findChildren<Tfrm_record *>();
        QCOMPARE(writes.size(), 1);
        auto *writeFrame = qobject_cast<QMdiSubWindow *>(writes.first()->parentWidget());
        QVERIFY(writeFrame);
        QVERIFY(!(writeFrame->windowFlags() & Qt::WindowMaximizeButtonHint));
        app.closeStation();
    }

    void frontPanelQuestionOkClosesTheMonitor()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(recordingFolderOnLine(dir, sim, {9}));
        StationApp app(StationFolder(dir.path()));
        app.station().setScanRange(1, kScanLast);
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        app.mainForm().buttons().autoRefresh->click();
        QLX_TRY_VERIFY_WITH_TIMEOUT(app.polling().running() && app.monitor(), 120000);
        QPointer<Tfrm_monitor_auto2> monitor = app.monitor();

        // "Передняя панель" while polling runs asks to switch polling off; OK closes the
        // monitor, which asks its own question, and "Да" there switches polling off.
        QStringList asked;
        DialogSeam::setHandler([&](const DialogRequest &r) {
            asked << r.text;
            // The front panel's question offers no Yes, so it gets Ok. The monitor's question
            // offers Yes, and gets it, which switches polling off.
            return int(r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
        });
        app.mainForm().nodeListView()->setCurrentIndex(app.mainForm().nodeListView()->model()->index(0, 0));
        app.mainForm().buttons().frontPanel->click();
        QLX_TRY_VERIFY_WITH_TIMEOUT(!app.polling().running(), 120000);
        // Exactly two questions are asked, in this order: the front panel's, then the monitor's.
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked.at(0).startsWith(QStringLiteral("Просмотр датчиков невозможен при автоматическом опросе сети.")));
        QVERIFY(asked.at(1).startsWith(QStringLiteral("Закрытие приведет к отключению автоматического опроса.")));
        QLX_TRY_VERIFY(monitor.isNull());
        DialogSeam::setHandler({});
        // The run ends only after it has finished its current node, so runActive goes false later
        // than polling.
        QLX_TRY_VERIFY_WITH_TIMEOUT(!app.polling().runActive(), 120000);
    }

    void closingWhileANodeIsRecordedKeepsItsRowsTogether()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        // With two nodes a pass records more than one node, so closing can land between two nodes.
        QVERIFY(recordingFolderOnLine(dir, sim, {9, 17}));
        StationApp app(StationFolder(dir.path()));
        app.station().setScanRange(1, kScanLast);
        app.start();
        QVERIFY(waitShown(app));
        QLX_TRY_COMPARE(app.runningTasks(), 0);
        // Interval 0 makes passes follow one another without a pause, so a node is almost always
        // being recorded.
        app.polling().setInterval(0);
        app.mainForm().buttons().autoRefresh->click();
        const QString valueLog = app.dailyLogs().valueLogPath();
        QLX_TRY_VERIFY_WITH_TIMEOUT(valueLogRows(valueLog) >= 2, 120000);

        // What is on disk at the moment the program is told to end.
        int rowsAtEnd = -1;
        int dbRowsAtEnd = -1;
        // The counts are taken at the moment finished is emitted, which comes after the station
        // has finished writing.
        connect(&app, &StationApp::finished, this, [&] {
            rowsAtEnd = valueLogRows(valueLog);
            dbRowsAtEnd = historyRows(StationFolder(dir.path()).bdDir());
        });
        // The value-log row is written just before the node's database rows: close then.
        const qint64 size = QFile(valueLog).size();
        QTimer watch;
        watch.setInterval(0);
        // The zero-interval timer looks at the file on every turn of the event loop. The first
        // growth of the log marks the start of a node's rows, and the window is closed right then.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (QFile(valueLog).size() == size)
                return;
            watch.stop();
            app.mainForm().close();
        });
        watch.start();
        QLX_TRY_VERIFY_WITH_TIMEOUT(rowsAtEnd >= 0, 120000);
        QVERIFY(!app.polling().runActive());
        // Each value-log row has twelve history rows. For example, 5 rows in the log must match 60
        // rows in the database.
        QCOMPARE(dbRowsAtEnd, 12 * rowsAtEnd);
    }

    void closingTheStartDialogEndsTheProgram()
    {
        QTemporaryDir dir;
        StationApp app(StationFolder(dir.path()));
        QSignalSpy finished(&app, &StationApp::finished);
        app.start();
        app.startDialog().reject(); // the frame's close box
        // Rejecting the start dialog ends the program synchronously: finished has already been
        // emitted once, with no wait.
        QCOMPARE(finished.count(), 1);
    }

    // Help and mistakes need no display: without a window system the program still
    // answers them, and an unknown or incomplete option is refused with status 2.
    void argumentsCheckedWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // Each row gives the arguments, the exit status expected, and a text the combined output
        // must contain.
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: quorlex-station";
        QTest::newRow("unknown option") << QStringList{"--autostrat"} << 2 << "unknown option --autostrat";
        QTest::newRow("missing value") << QStringList{"--home"} << 2 << "--home needs a value";
        QTest::newRow("stray word") << QStringList{"--scan", "now"} << 2 << "unknown option now";
    }
    void argumentsCheckedWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM is removed as well, so no offscreen platform is inherited from the
        // test's own environment.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        station.setProcessEnvironment(env);
        station.start(QStringLiteral(QLX_STATION_PATH), arguments);
        QVERIFY(station.waitForFinished(30000));
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), status);
        // The text may be on either stream, so both are searched together.
        const QString output = QString::fromUtf8(station.readAllStandardOutput() + station.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
    }

    // Without a display, or with one that cannot be opened, the program says in one line
    // that it needs one and ends with status 1, instead of Qt's abort. The variables
    // given are the only display settings the program sees; ":9999" has no server.
    void noDisplaySaysSoInOneLine_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("nothing named") << QStringList{};
        QTest::newRow("a display without a server") << QStringList{"DISPLAY=:9999"};
        QTest::newRow("xcb asked for, display without a server") << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:9999"};
        QTest::newRow("a platform that does not exist") << QStringList{"QT_QPA_PLATFORM=nonesuch"};
    }
    void noDisplaySaysSoInOneLine()
    {
        QFETCH(QStringList, environment);
        QTemporaryDir dir;
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Starts from no display settings at all; only the row's variables are added back.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        for (const QString &setting : environment)
            env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        station.setProcessEnvironment(env);
        station.start(QStringLiteral(QLX_STATION_PATH), {QStringLiteral("--home"), dir.path()});
        QVERIFY(station.waitForFinished(30000));
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 1);
        const QString err = QString::fromUtf8(station.readAllStandardError());
        // Exactly one newline: a single line and no further output from Qt.
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QVERIFY2(err.startsWith(QStringLiteral("quorlex-station: needs a display")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("--headless")), qPrintable(err));
        // Nothing of the station was started: no folder was made.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void stationProgramStopsCleanlyOnSigterm()
    {
        QTemporaryDir dir;
        sim::LineSimulator sim;
        QVERIFY(sim.openPty());
        QProcess init;
        // --init writes a complete station folder with the simulator's port, including a logs
        // folder and a database link.
        init.start(QStringLiteral(QLX_STATION_PATH),
                   {QStringLiteral("--init"), dir.path(), QStringLiteral("--port"), sim.stationPath()});
        QVERIFY(init.waitForFinished(30000));
        QCOMPARE(init.exitCode(), 0);

        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        station.setProcessEnvironment(env);
        station.start(QStringLiteral(QLX_STATION_PATH), {QStringLiteral("--home"), dir.path()});
        // The start opens the port and broadcasts the speed twice; then the service manager stops it.
        QLX_TRY_VERIFY_WITH_TIMEOUT(speedBroadcasts(sim, QByteArray::fromHex("001303"), 9600) == 2, 20000);
        // On Unix terminate() sends SIGTERM, as a service manager's stop does.
        station.terminate();
        QSignalSpy done(&station, &QProcess::finished);
        // The spy is made after terminate(). If the process has already ended, its state says so
        // and there is nothing to wait for.
        QVERIFY(station.state() == QProcess::NotRunning || done.wait(20000));
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 0);

        const QString time = readFile(dir.filePath(QStringLiteral("ini/Time.ini")));
        QVERIFY(time.contains(QStringLiteral("[Quorlex]\r\nTimOut=100")));
        const QString qlxn = readFile(dir.filePath(QStringLiteral("ini/QLXN.ini")));
        QVERIFY(qlxn.contains(QStringLiteral("[Record]")));
        QVERIFY(qlxn.contains(QStringLiteral("in_bd=0")));
        QVERIFY(qlxn.contains(QStringLiteral("in_file=")));
        // The folder made by --init has a logs folder: today's three logs were opened.
        const QStringList logs = QDir(dir.filePath(QStringLiteral("logs"))).entryList(QDir::Files);
        // Exactly three files in the logs folder.
        QCOMPARE(logs.size(), 3);
        // ... and its database link gave a history database.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("bd/history.db"))).size() > 0);
        const QString port = readFile(dir.filePath(QStringLiteral("ini/Com_setup_modbus.ini")));
        for (const char *key : {"Port=", "BaudRate=9600", "StopBits=2", "DataBits=8", "Parity=None", "FlowControl=None"})
            QVERIFY2(port.contains(QString::fromLatin1(key)), key);
    }
};

// QTEST_MAIN makes a full application object, which the windows and dialogs under test need.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
