#include "app/station_app.h"

#include "app/child_windows.h"
#include "app/mainform.h"
#include "app/menu_wiring.h"
#include "app/polling_presenter.h"
#include "app/start_dialog.h"
#include "base/clock.h"
#include "base/event_turn.h"
#include "base/logging.h"
#include "base/node_table.h"
#include "engine/recording_choice.h"
#include "line/node_reads.h"
#include "widgets/interval_dialog.h"
#include "widgets/serial_settings_dialog.h"
#include "windows/monitor.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qlx {

StationApp::StationApp(const StationFolder &folder, QObject *parent)
    : QObject(parent),
      m_engine(folder),
      m_station(m_engine.station()),
      m_logs(m_engine.logs()),
      m_dm(m_engine.database()),
      m_polling(m_engine.polling()),
      // An error in an operator's command is shown and the station goes on.
      m_tasks([this](const QString &what) { report_general_error(m_main.get(), what); })
{
}

StationApp::~StationApp()
{
    // The windows go before this object does: nothing of theirs may call back into it.
    m_polling.setView(m_engine.headlessView());
    m_presenter.reset();
    m_windows.reset();
    if (m_main)
        m_main->removeEventFilter(this);
}

QString StationApp::portSettingsPath() const
{
    return m_engine.folder().portSettingsFile();
}

void StationApp::start()
{
    // 1-2. The main window, created hidden; its creation step reads the settings.
    m_main = std::make_unique<TMainForm>(m_station);
    m_main->observeMqtt(m_engine.mqtt());
    m_main->installEventFilter(this);
    m_windows = std::make_unique<ChildWindows>(m_engine, *m_main, m_tasks);
    m_presenter = std::make_unique<PollingPresenter>(m_engine, *m_main, *m_windows);
    m_polling.setView(*m_presenter);
    FormCreate();
    wire_main_menu(*this);

    // 3-4. The data module holds no more than the database hook; then the start dialog.
    m_start = std::make_unique<TFrm_start>();
    m_start->fileLabel()->setVisible(!m_engine.recording().filesAvailable());
    connect(m_start->startButton(), &QPushButton::clicked, this, [this] { m_tasks.start(cmd_startClick()); });
    connect(m_start->setupButton(), &QPushButton::clicked, this, [this] { m_tasks.start(cmd_nastrClick()); });
    connect(m_start->exitButton(), &QPushButton::clicked, this, &StationApp::cmd_exitClick);
    connect(m_start.get(), &TFrm_start::closedByFrame, this, [this] {
        if (!m_mainShown)
            cmd_exitClick(); // nothing visible would be left to bring the program back
    });
    m_start->show();

    // 5. The history database. What could not be opened is said and tried again
    // while the station runs; recording begins when it opens.
    const bool database = m_engine.openDatabase();
    m_start->dbLabel()->setVisible(!database);
    connect(&m_engine, &StationEngine::databaseOpened, this, &StationApp::databaseCameBack);
    connect(&m_engine, &StationEngine::dailyLogsOpened, this, &StationApp::dailyLogsCameBack);
    m_engine.startRecovery();

    // 6. The About box, kept for the help command.
    m_about = std::make_unique<QDialog>(m_main.get());
    m_about->setWindowTitle(QStringLiteral("О программе"));
    auto *about = new QVBoxLayout(m_about.get());
    about->addWidget(new QLabel(QStringLiteral("Сеть датчиков Кворлекс\nСтанция контроля")));

    // 7. Recording by the outcome (the menu shows it).
    RecordingChoice &recording = m_engine.recording();
    if (database) {
        recording.setFilesChosen(false);
    } else {
        recording.setDatabaseChosen(false);
        recording.setDatabaseAvailable(false);
        m_main->actions().history->setEnabled(false);
    }

    // 8. The start command once by itself.
    m_tasks.start(cmd_startClick());
}

void StationApp::FormCreate()
{
    reset_cell_grid();
    m_engine.applySettings();
    set_checked_quietly(m_main->actions().fastSpeed, m_station.line().fastSpeed());
    m_main->resetElapsedClock();
    setRefreshCaptions();
    abort_read = 0;
    if (!m_engine.openDailyLogs()) {
        RecordingChoice &recording = m_engine.recording();
        recording.setFilesChosen(false);
        recording.setFilesAvailable(false);
    }
    m_main->applyLock();
}

void StationApp::FormShow()
{
    m_main->updateRecordPanels();
    StationSettings &settings = m_station.settings();
    RecordingChoice &recording = m_engine.recording();
    recording.setDatabaseChosen(recording.databaseAvailable() && settings.recordInDb());
    recording.setFilesChosen(recording.filesAvailable() && settings.recordInFile());
    m_main->updateRecordPanels();
}

void StationApp::FormCloseQuery()
{
    scan_running = 0;
    m_polling.stopRead();
}

void StationApp::FormClose()
{
    reset_cell_grid();
    if (m_polling.running())
        m_presenter->runStateChanged(false);
    m_polling.stop();
    m_station.store_port_settings();
    // A recording item disabled because its database or folder was missing holds no
    // choice of the operator's: the setting keeps the last one made.
    StationSettings &settings = m_station.settings();
    const RecordingChoice &recording = m_engine.recording();
    if (recording.databaseAvailable())
        settings.setRecordInDb(recording.databaseChosen());
    if (recording.filesAvailable())
        settings.setRecordInFile(recording.filesChosen());
    if (m_polling.runActive()) {
        m_tasks.start(endWhenRunStops());
        return;
    }
    m_logs.close_daily_logs();
    emit finished(0);
}

QCoro::Task<void> StationApp::endWhenRunStops()
{
    // The run stops at its next check between nodes. The node in progress is recorded
    // in full first: its value-log row, database rows and alerts belong together.
    // A run held up by something else (a message box left open) does not keep the
    // program alive for ever.
    constexpr qint64 kGraceMs = 60000;
    QElapsedTimer waited;
    waited.start();
    while (m_polling.runActive() && waited.elapsed() < kGraceMs)
        co_await service_events(20, this); // never finishes once this object has gone
    if (m_polling.runActive())
        qCWarning(lcLine) << "closing: the polling run did not stop within" << kGraceMs << "ms";
    m_logs.close_daily_logs();
    emit finished(0);
}

bool StationApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main.get() && event->type() == QEvent::Close && !m_closing) {
        m_closing = true;
        FormCloseQuery();
        m_start->hide();
        FormClose();
    }
    return QObject::eventFilter(watched, event);
}

void StationApp::closeStation()
{
    if (m_mainShown && !m_closing)
        m_main->close();
    else if (!m_closing)
        cmd_exitClick();
}

void StationApp::cmd_exitClick()
{
    m_closing = true;
    if (m_start)
        m_start->hide();
    emit finished(0);
}

void StationApp::setRefreshCaptions()
{
    const QString caption = QStringLiteral("Авт. обновление каждые ") + seconds_text(m_polling.interval()) +
                            QStringLiteral(" сек.");
    m_main->actions().refresh->setText(caption);
    m_main->buttons().autoRefresh->setText(caption);
}

QCoro::Task<void> StationApp::cmd_startClick()
{
    if (!QFileInfo::exists(portSettingsPath()))
        co_return;
    m_station.load_port_settings();
    const PortSettings before = m_station.comPort().settings();
    if (m_station.comPort().isOpen())
        co_return;
    co_await openPortAndStart(before, false);
}

QCoro::Task<void> StationApp::cmd_nastrClick()
{
    m_station.load_port_settings();
    const PortSettings before = m_station.comPort().settings();
    if (m_station.comPort().isOpen())
        co_return;
    co_await openPortAndStart(before, true);
}

QCoro::Task<void> StationApp::openPortAndStart(PortSettings before, bool setupFirst)
{
    QPointer<StationApp> self(this);
    if (setupFirst) {
        co_await portSetupDialog();
        if (!self)
            co_return;
    }
    bool opened = true;
    QString denied; // a port this user may not open: the message names the dialout group
    try {
        m_station.comPort().open();
    } catch (const PortError &e) {
        qCWarning(lcPort) << "start:" << e.what();
        opened = false;
        if (e.permissionDenied())
            denied = e.message();
    }
    if (!opened) {
        // A named text, not a conditional's temporary inside the co_await: GCC 12 destroys
        // such a temporary twice.
        const QString text =
            denied.isEmpty() ? QStringLiteral("Не могу открыть COM порт. Проверьте настройки COM порта") : denied;
        co_await DialogSeam::ask(m_start.get(), QStringLiteral("Ошибка инициализации COM порта"), text,
                                 QMessageBox::Critical, QMessageBox::Ok);
        if (!self)
            co_return;
        co_await portSetupDialog();
        if (self)
            m_station.store_port_settings();
        co_return;
    }
    const PortSettings after = m_station.comPort().settings();
    m_station.store_port_settings();
    if (!m_mainShown) {
        m_mainShown = true;
        FormShow();
        // Without a window manager (a kiosk X server) "maximised" means nothing: size it to the screen.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            m_main->setGeometry(screen->availableGeometry());
        m_main->showMaximized();
        emit mainWindowShown();
    }
    co_await startNetworkTwice(before, after);
    if (self && !m_closing)
        m_start->hide();
}

QCoro::Task<void> StationApp::startNetworkTwice(PortSettings before, PortSettings after)
{
    co_await m_engine.announceLineSpeed(before, after);
}

QCoro::Task<void> StationApp::portSetupDialog()
{
    QWidget *parent = m_mainShown ? static_cast<QWidget *>(m_main.get()) : m_start.get();
    const auto chosen = co_await ask_port_settings(parent, m_station.comPort().settings());
    if (chosen)
        m_station.comPort().setSettings(*chosen);
}

QCoro::Task<void> StationApp::intervalCommand()
{
    QPointer<StationApp> self(this);
    const int chosen = co_await ask_refresh_interval(m_main.get(), m_polling.interval());
    if (!self)
        co_return;
    m_polling.setInterval(chosen);
    setRefreshCaptions();
    m_station.settings().setRefreshInterval(chosen);
}

Tfrm_monitor_auto2 *StationApp::monitor() const
{
    return m_windows ? m_windows->monitor() : nullptr;
}

void StationApp::afterNextScan(std::function<void()> then)
{
    auto *context = new QObject(this);
    connect(&m_station.eventLog(), &EventLog::appended, context, [context, then = std::move(then)](const QString &line) {
        if (!line.contains(QStringLiteral(" - Обнаружено узлов - ")))
            return;
        context->deleteLater(); // once
        QObject::disconnect(context, nullptr, nullptr, nullptr);
        then();
    });
}

void StationApp::autostart()
{
    m_tasks.start(BitBtn5Click());
}

QCoro::Task<void> StationApp::BitBtn5Click()
{
    QPointer<StationApp> self(this);
    QPushButton *button = m_main->buttons().autoRefresh;
    button->setEnabled(false);
    if (m_station.nodeList().count() == 0)
        co_await m_station.mnu_refresh_networkClick();
    if (!self || m_closing)
        co_return;
    m_station.nodeList().setAllChecked(true);
    co_await m_polling.mnu_refreshClick();
    if (self && !m_closing)
        button->setEnabled(true);
}

void StationApp::databaseCameBack()
{
    RecordingChoice &recording = m_engine.recording();
    recording.setDatabaseAvailable(true);
    recording.setDatabaseChosen(m_station.settings().recordInDb());
    m_main->actions().history->setEnabled(true);
    m_main->updateRecordPanels();
}

void StationApp::dailyLogsCameBack()
{
    RecordingChoice &recording = m_engine.recording();
    recording.setFilesAvailable(true);
    recording.setFilesChosen(m_station.settings().recordInFile());
    m_main->updateRecordPanels();
}

} // namespace qlx
