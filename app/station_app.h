// The station program from launch to exit: the order in which the main window,
// the engine and the start dialog come into being, the start commands that open
// the serial port, the main window's first showing and its closing steps with the
// settings they read and write, and the recording items brought back when the
// database or the daily logs open late. The child windows come into being in
// ChildWindows (app/child_windows.h), the menu is connected in app/menu_wiring.h,
// what polling asks of the windows is answered by PollingPresenter
// (app/polling_presenter.h).
#pragma once

#include "engine/station_engine.h"
#include "widgets/task_owner.h"

#include <QObject>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QDialog;

namespace qlx {

class ChildWindows;
class PollingPresenter;
class TFrm_start;
class Tfrm_monitor_auto2;
class TMainForm;

class StationApp : public QObject {
    Q_OBJECT
public:
    explicit StationApp(const StationFolder &folder, QObject *parent = nullptr);
    ~StationApp() override;

    // Entry steps: hidden main window (its creation step), data module, start dialog,
    // the history database, the About box, the recording menu, then the start command once.
    void start();

    StationEngine &engine() { return m_engine; }
    Station &station() { return m_engine.station(); }
    DailyLogs &dailyLogs() { return m_engine.logs(); }
    TDM_local &DM_local() { return m_engine.database(); }
    TMainForm &mainForm() { return *m_main; }
    TFrm_start &startDialog() { return *m_start; }
    // The state monitor while polling runs (null otherwise).
    Tfrm_monitor_auto2 *monitor() const;
    bool mainShown() const { return m_mainShown; }

    // Start dialog commands.
    QCoro::Task<void> cmd_startClick();
    QCoro::Task<void> cmd_nastrClick();
    void cmd_exitClick();

    // Closes the main window as the operator would (settings stored, logs closed),
    // or ends the program when only the start dialog was ever shown.
    void closeStation();

    // The refresh interval of automatic polling, ms.
    int refreshInterval() { return m_engine.polling().interval(); }
    Polling &polling() { return m_engine.polling(); }

    // "Автоматическое обновление": scans first when the list is empty, ticks every node
    // and switches polling on; completes when the run ends.
    QCoro::Task<void> BitBtn5Click();
    // Runs the one-button start as if the operator had pressed it.
    void autostart();

    // Work started by menu commands and still running.
    int runningTasks() const { return m_tasks.runningTasks(); }
    // The owner of the work menu commands start.
    TaskOwner &tasks() { return m_tasks; }

    // The main window's child windows (after start()).
    ChildWindows &windows() { return *m_windows; }
    // Runs `then` once, when the summary of the next scan is in the event log;
    // the scans after it do not run it again.
    void afterNextScan(std::function<void()> then);

    // Menu commands that ask the operator first: the serial settings dialog, the
    // refresh interval of automatic polling.
    QCoro::Task<void> portSetupDialog();
    QCoro::Task<void> intervalCommand();

signals:
    // The program is to end with this exit code.
    void finished(int code);
    // The main window has been shown for the first time.
    void mainWindowShown();

private:
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    // Stores the settings, closes the daily logs and ends the program; while a polling
    // run still records its node, the last two wait until the run has stopped.
    void FormClose();
    QCoro::Task<void> endWhenRunStops();
    void setRefreshCaptions();
    QCoro::Task<void> openPortAndStart(PortSettings before, bool setupFirst);
    QCoro::Task<void> startNetworkTwice(PortSettings before, PortSettings after);
    bool eventFilter(QObject *watched, QEvent *event) override;
    QString portSettingsPath() const;

    // The database or the daily logs opened after start-up: their recording item is
    // enabled and ticked as the settings say.
    void databaseCameBack();
    void dailyLogsCameBack();

    StationEngine m_engine;
    Station &m_station;
    DailyLogs &m_logs;
    TDM_local &m_dm;
    Polling &m_polling;
    std::unique_ptr<TMainForm> m_main;
    std::unique_ptr<ChildWindows> m_windows;
    std::unique_ptr<PollingPresenter> m_presenter;
    std::unique_ptr<TFrm_start> m_start;
    std::unique_ptr<QDialog> m_about;
    bool m_mainShown = false;
    bool m_closing = false;
    // Last: its tasks are handed on before anything they use goes.
    TaskOwner m_tasks;
};

// The last-resort report of an error that escaped the message loop.
inline const QString kFatalCaption = QStringLiteral("Ошибки при работе программы");
inline const QString kFatalText =
    QStringLiteral("В приложении было предпринято выполнить недопустимое действие.\n\rПрограмма будет закрыта.");

} // namespace qlx
