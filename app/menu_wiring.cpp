#include "app/menu_wiring.h"

#include "app/child_windows.h"
#include "app/mainform.h"
#include "app/station_app.h"
#include "engine/recording_choice.h"
#include "line/node_reads.h"
#include "windows/monitor.h"

#include <QAction>
#include <QMdiSubWindow>

namespace qlx {

void set_checked_quietly(QAction *action, bool checked)
{
    const bool blocked = action->blockSignals(true);
    action->setChecked(checked);
    action->blockSignals(blocked);
    // Views that follow the item (status panels) listen to changed().
    emit action->changed();
}

namespace {

// The items "Записывать историю в БД" / "в файл" show the engine's recording choice:
// enabled while the target can be recorded to, ticked as chosen. The operator's tick
// is the new choice and the setting kept for the next start.
void wire_recording_items(StationApp &app)
{
    const MainMenuActions &menu = app.mainForm().actions();
    RecordingChoice &choice = app.engine().recording();
    StationSettings &settings = app.station().settings();
    const auto show = [bd = menu.recordBd, file = menu.recordFile, &choice] {
        bd->setEnabled(choice.databaseAvailable());
        set_checked_quietly(bd, choice.databaseChosen());
        file->setEnabled(choice.filesAvailable());
        set_checked_quietly(file, choice.filesChosen());
    };
    show();
    QObject::connect(&choice, &RecordingChoice::changed, menu.recordBd, show);
    QObject::connect(menu.recordBd, &QAction::toggled, &app, [&settings, &choice](bool on) {
        settings.setRecordInDb(on);
        choice.setDatabaseChosen(on);
    });
    QObject::connect(menu.recordFile, &QAction::toggled, &app, [&settings, &choice](bool on) {
        settings.setRecordInFile(on);
        choice.setFilesChosen(on);
    });
}

// The port and speed commands of "Сервис" → "COM Порт" and "Кворлекс" → "Скорость".
void wire_port_items(StationApp &app)
{
    const MainMenuActions &menu = app.mainForm().actions();
    Station &station = app.station();

    // The speed items stand in the order of line_speeds().
    const QStringList &speeds = line_speeds();
    for (qsizetype i = 0; i < speeds.size(); ++i) {
        QObject::connect(menu.speeds.at(i), &QAction::triggered, &app,
            [&app, &station, speed = speeds.at(i)] { app.tasks().start(station.change_speed(speed)); });
    }
    QObject::connect(&station, &Station::speedTicked, &app, [items = menu.speeds](const QString &text) {
        const QStringList &speeds = line_speeds();
        for (qsizetype i = 0; i < speeds.size(); ++i)
            set_checked_quietly(items.at(i), speeds.at(i) == text);
    });
    QObject::connect(menu.resetComPorts, &QAction::toggled, &station, &Station::setResetComPorts);

    QAction *openPort = menu.openPort;
    openPort->setText(QStringLiteral("Закрыть"));
    QObject::connect(openPort, &QAction::triggered, &app, [&station, openPort] {
        openPort->setText(station.toggle_port() ? QStringLiteral("Закрыть") : QStringLiteral("Открыть"));
    });
    QObject::connect(menu.portSetup, &QAction::triggered, &app, [&app] { app.tasks().start(app.portSetupDialog()); });
    QObject::connect(menu.portSave, &QAction::triggered, &station, &Station::store_port_settings);
    QObject::connect(menu.portLoad, &QAction::triggered, &station, &Station::load_port_settings);
    QObject::connect(menu.dsr, &QAction::toggled, &station, &Station::set_dtr);
    QObject::connect(menu.rts, &QAction::toggled, &station, &Station::set_rts);
    QObject::connect(menu.fastSpeed, &QAction::toggled, &station, &Station::set_fast_speed);
}

// The polling switch, its interval and the one-button start.
void wire_polling_items(StationApp &app)
{
    TMainForm &form = app.mainForm();
    const MainMenuActions &menu = form.actions();
    Polling &polling = app.polling();

    // "Отключить автоматический опрос?" answered OK: the state monitor closes, asking its
    // own question; with no monitor open the run is switched off at once.
    QObject::connect(&form, &TMainForm::stopAutoRefreshRequested, &app, [&app, &polling] {
        if (app.windows().monitorShowing()) {
            Tfrm_monitor_auto2 *monitor = app.windows().monitor();
            if (auto *sub = qobject_cast<QMdiSubWindow *>(monitor->parentWidget()))
                sub->close();
            else
                monitor->close();
        } else if (polling.running()) {
            app.tasks().start(polling.mnu_refreshClick());
        }
    });
    QObject::connect(menu.interval, &QAction::triggered, &app, [&app] { app.tasks().start(app.intervalCommand()); });

    // The polling switch: its check mark is the run's state, set by the engine.
    QAction *refresh = menu.refresh;
    QObject::connect(refresh, &QAction::triggered, &app, [&app, &polling, refresh] {
        set_checked_quietly(refresh, polling.running());
        app.tasks().start(polling.mnu_refreshClick());
    });
    QObject::connect(
        &form, &TMainForm::autoRefreshButtonClicked, &app, [&app] { app.tasks().start(app.BitBtn5Click()); });
}

// The items and buttons that open a child window.
void wire_window_items(StationApp &app)
{
    TMainForm &form = app.mainForm();
    const MainMenuActions &menu = form.actions();
    ChildWindows &windows = app.windows();

    QObject::connect(
        &form, &TMainForm::frontPanelRequested, &windows, [&windows](int slot, const QString &caption, bool readNow) {
            windows.openDeviceWindow(slot, caption, readNow);
        });
    QObject::connect(menu.write, &QAction::triggered, &windows, [&windows] { windows.openSetpointWrite(); });
    QObject::connect(&form, &TMainForm::historyValuesRequested, &windows, &ChildWindows::openLogViewer);
    QObject::connect(menu.readUstav, &QAction::triggered, &windows, [&windows] { windows.openSetpointRead(); });
    QObject::connect(menu.historyChart, &QAction::triggered, &windows, [&windows] { windows.openHistoryChart(); });
    QObject::connect(menu.historyTable, &QAction::triggered, &windows, [&windows] { windows.openHistoryTable(); });
    QObject::connect(menu.lineHealth, &QAction::triggered, &windows, [&windows] { windows.openLineHealth(); });
    QObject::connect(menu.wizard, &QAction::triggered, &windows, [&windows] { windows.openWizard(); });
}

} // namespace

void wire_main_menu(StationApp &app)
{
    wire_polling_items(app);
    wire_port_items(app);
    wire_recording_items(app);
    wire_window_items(app);

    // The daily logs change with the hour's change that starts a new day.
    QObject::connect(&app.mainForm(), &TMainForm::hourChanged, &app, [&app](int hour) {
        try {
            app.dailyLogs().day_change(hour);
        } catch (const LogWriteError &e) {
            app.station().eventLog().appendStamped(QStringLiteral(" - ") + QString::fromUtf8(e.what()));
        }
    });
}

} // namespace qlx
