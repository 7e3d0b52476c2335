#include "engine/headless_station.h"

#include "base/node_table.h"
#include "base/clock.h"
#include "base/event_turn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace qlx {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signo)
{
    const char c = static_cast<char>(signo);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

void journalMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    EventLog::Priority priority = EventLog::Priority::Info;
    if (type == QtWarningMsg)
        priority = EventLog::Priority::Warning;
    else if (type == QtCriticalMsg || type == QtFatalMsg)
        priority = EventLog::Priority::Error;
    const QByteArray line = EventLog::journalLine(QStringLiteral("quorlex-station: ") + text, priority);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QString missing_port_settings_text(const QString &path)
{
    return QStringLiteral("Нет файла настроек порта %1; папку станции создает "
                          "quorlex-station --init ПАПКА --port ПОРТ")
        .arg(QDir::toNativeSeparators(path));
}

HeadlessStation::HeadlessStation(const StationFolder &folder, QObject *parent)
    : QObject(parent),
      m_engine(folder)
{
    // Every event-log line, start-up warnings included, goes to the journal.
    m_engine.station().eventLog().setEcho(EventLog::Echo::Journal);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &HeadlessStation::tickClock);
}

HeadlessStation::~HeadlessStation()
{
    // Nothing of the engine may call back into a view that goes with this object.
    m_engine.polling().stop();
    scan_running = 0;
}

void HeadlessStation::journalQtMessages()
{
    qInstallMessageHandler(journalMessage);
}

void HeadlessStation::catchTerminationSignals()
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        m_engine.station().eventLog().appendStamped(
            QStringLiteral(" - Получен сигнал %1: станция завершает работу").arg(c == SIGINT ? "SIGINT" : "SIGTERM"));
        close();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QString HeadlessStation::start()
{
    Station &station = m_engine.station();
    const QString portFile = m_engine.folder().portSettingsFile();
    if (!QFileInfo::exists(portFile))
        return missing_port_settings_text(portFile);

    // As the windowed station starts: settings, logs, the port, then the database.
    reset_cell_grid();
    abort_read = 0;
    m_engine.applySettings();
    station.load_port_settings();
    try {
        station.comPort().open();
    } catch (const PortError &e) {
        if (e.permissionDenied())
            return e.message();
        return QStringLiteral("Не могу открыть COM порт %1 (%2). Проверьте настройки COM порта в %3")
            .arg(station.comPort().settings().port, e.message(), QDir::toNativeSeparators(portFile));
    }
    station.store_port_settings();
    const QString device = station.comPort().devicePath();
    station.eventLog().appendStamped(
        device == station.comPort().settings().port
            ? QStringLiteral(" - COM порт %1 открыт").arg(device)
            : QStringLiteral(" - COM порт %1 открыт (%2)").arg(station.comPort().settings().port, device));

    m_engine.openDailyLogs();
    m_engine.openDatabase();
    m_engine.startRecovery();

    m_clock.start();
    tickClock();
    m_notifier.ready();
    m_notifier.status(QStringLiteral("COM порт %1 открыт").arg(station.comPort().settings().port));
    m_notifier.startWatchdog();
    keep(monitor());
    return {};
}

QCoro::Task<void> HeadlessStation::monitor()
{
    // The one-button start: the speed broadcast, a scan when no node is known, every
    // node ticked, automatic polling until the station closes.
    m_monitoring = true;
    Station &station = m_engine.station();
    try {
        const PortSettings settings = station.comPort().settings();
        co_await m_engine.announceLineSpeed(settings, settings);
        if (!m_closing && station.nodeList().count() == 0) {
            m_notifier.status(QStringLiteral("Опрос сети"));
            co_await station.mnu_refresh_networkClick();
        }
        if (!m_closing) {
            station.nodeList().setAllChecked(true);
            m_notifier.status(QStringLiteral("Автоматическое обновление: узлов %1").arg(station.nodeList().count()));
            co_await m_engine.polling().mnu_refreshClick();
        }
    } catch (const std::exception &e) {
        station.eventLog().appendStamped(QStringLiteral(" - ") + QString::fromUtf8(e.what()), EventLog::Priority::Error);
    }
    m_monitoring = false;
    if (m_closing)
        co_return;
    // Monitoring stopped by itself: no node found, every node gone for good, or an
    // error that ended the run. A station that records nothing ends with a failure,
    // so that the service manager starts it again.
    station.warn(QStringLiteral("Автоматическое обновление остановлено; станция завершает работу"),
                 EventLog::Priority::Error);
    m_closing = true;
    m_selfStopped = true;
    m_notifier.stopping();
    m_engine.station().store_port_settings();
    keep(endWhenMonitoringStops());
}

void HeadlessStation::close()
{
    if (m_closing || m_ended)
        return;
    m_closing = true;
    m_notifier.stopping();
    // As the main window closes: a scan stops at its next address, the node being read
    // stops before its next channel and is not recorded, the run ends at its next check.
    scan_running = 0;
    m_engine.polling().stopRead();
    m_engine.polling().stop();
    m_engine.station().store_port_settings();
    keep(endWhenMonitoringStops());
}

QCoro::Task<void> HeadlessStation::endWhenMonitoringStops()
{
    QElapsedTimer waited;
    waited.start();
    while ((m_monitoring || m_engine.polling().runActive() || m_engine.station().scanActive())
           && waited.elapsed() < kCloseGraceMs)
        co_await service_events(20, this);
    m_clock.stop();
    m_engine.logs().close_daily_logs();
    m_ended = true;
    emit finished(m_selfStopped ? 1 : 0);
}

void HeadlessStation::tickClock()
{
    const int hour = current_time().time().hour();
    if (m_hour >= 0 && hour != m_hour) {
        try {
            m_engine.logs().day_change(hour);
        } catch (const LogWriteError &e) {
            m_engine.station().eventLog().appendStamped(QStringLiteral(" - ") + QString::fromUtf8(e.what()),
                                                        EventLog::Priority::Error);
        }
    }
    m_hour = hour;
}

void HeadlessStation::keep(QCoro::Task<void> task)
{
    // Finished tasks go; the frames of those still suspended stay until they finish.
    m_tasks.remove_if([](const QCoro::Task<void> &t) { return t.isReady(); });
    m_tasks.push_back(std::move(task));
}

} // namespace qlx
