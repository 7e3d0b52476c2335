/*
 * Builds the station's engine around one station folder: Station, the daily logs, the history
 * database, polling, MQTT and line health, plus a view that stands in for windows. The constructor
 * routes port loss, port return and late answers into the alerts log through Station::writeLog,
 * which says a failing write and lets the caller go on. applySettings moves the settings into the
 * line, polling and MQTT. startRecovery arms a retry timer for a database or daily logs that did
 * not open; each retry stops its timer at the first success and signals it. The static helpers lay
 * out a new station folder.
 */
#include "engine/station_engine.h"

#include "base/ini_file.h"
#include "base/node_table.h"
#include "line/transaction.h"
#include "base/clock.h"
#include "engine/monitor_cells.h"

#include <QDir>

namespace qlx {

// Polling's view when no window answers: messages go to the event log, recording follows what
// opened and what the settings ask, and the monitor hooks do nothing.
class StationEngine::HeadlessView : public PollingView {
public:
    explicit HeadlessView(StationEngine &engine) : m_engine(engine) {}

    // Completes at once, so polling never waits on an operator; the line reads " - caption: text"
    // after the stamp.
    QCoro::Task<void> message(const QString &caption, const QString &text) override
    {
        m_engine.station().eventLog().appendStamped(QStringLiteral(" - ") + caption + QStringLiteral(": ") + text);
        co_return;
    }
    bool recordToDatabase() const override
    {
        // Both must hold: a closed database gives false even when the settings ask for recording
        // in it.
        return m_engine.database().isOpen() && m_engine.station().settings().recordInDb();
    }
    bool recordToFile() const override
    {
        // m_logsAvailable turns true at a successful openDailyLogs or retryDailyLogs, so file
        // recording starts by itself once the logs open.
        return m_engine.dailyLogsAvailable() && m_engine.station().settings().recordInFile();
    }
    void runStateChanged(bool) override {}
    void createMonitor(const QString &) override {}
    void formatCell(int col, int row, double value, int alarm_nu, int alarm_vu, const QDateTime &at) override
    {
        format_cell(m_engine.station(), false, col, row, value, alarm_nu, alarm_vu, at);
    }
    void repaintMonitor() override {}

private:
    StationEngine &m_engine;
};

// The header declares m_headless before m_polling, so the view exists before polling takes a
// reference to it.
StationEngine::StationEngine(const StationFolder &folder, QObject *parent)
    : QObject(parent),
      m_folder(folder),
      m_logs(folder.logsDir()),
      m_headless(std::make_unique<HeadlessView>(*this)),
      m_polling(m_station, m_dm, m_logs, *m_headless),
      m_mqtt(m_station, folder),
      m_lineHealth(m_station, m_dm, m_polling)
{
    // Gives the station its folder first, so settings(), which dereferences an optional, has a
    // value before applySettings or a retry reads it.
    m_station.useFolder(folder);
    // The timers only get intervals here; startRecovery starts them.
    setRecoveryIntervals(kDefaultDatabaseRetryMs, kDefaultLogsRetryMs);
    connect(&m_databaseRetry, &QTimer::timeout, this, &StationEngine::retryDatabase);
    connect(&m_logsRetry, &QTimer::timeout, this, &StationEngine::retryDailyLogs);
    // The alerts log keeps the line's faults too; they belong to no node, so they stand
    // under address 0, the address every node hears.
    connect(&m_station, &Station::portLost, this, [this](const QString &reason) {
        m_station.writeLog(DailyLog::Alerts, [&] {
            m_logs.write_line_alert(QStringLiteral("COM порт %1 потерян: %2").arg(m_station.comPort().settings().port, reason));
        });
    });
    // A node that answers after the answer wait is said once, so the operator can raise TimOut.
    connect(&m_station.line(), &Transaction::answersLate, this, [this](int address, int lateMs) {
        // Example: TimOut 200 and an answer 35 ms late give "...(TimOut = 200 мс) на 35 мс;
        // увеличьте TimOut".
        const QString text = QStringLiteral("Узел %1 отвечает позже времени ожидания (TimOut = %2 мс) на %3 мс; "
                                            "увеличьте TimOut")
                                 .arg(address)
                                 .arg(m_station.line().answerWait())
                                 .arg(lateMs);
        m_station.warn(text);
        m_station.setStatusPanel(1, time_stamp() + QStringLiteral(" - ") + text);
        // A slot above 0 puts the row under that node; otherwise the text goes in as a line alert.
        const int slot = find_slot(address);
        m_station.writeLog(DailyLog::Alerts, [&] {
            if (slot > 0)
                m_logs.write_alert_row(arr_nodes[slot], text);
            else
                m_logs.write_line_alert(text);
        });
    });
    connect(&m_station, &Station::portRestored, this, [this] {
        m_station.writeLog(DailyLog::Alerts, [&] {
            m_logs.write_line_alert(QStringLiteral("COM порт %1 снова открыт").arg(m_station.comPort().settings().port));
        });
    });
}

StationEngine::~StationEngine()
{
    // The partial period goes into the history database while it is still open.
    m_lineHealth.close();
}

PollingView &StationEngine::headlessView()
{
    return *m_headless;
}

void StationEngine::applySettings()
{
    StationSettings &settings = m_station.settings();
    m_station.line().setAnswerWait(settings.takeAnswerWait());
    m_station.line().setFastSpeed(settings.fastSpeed());
    m_polling.setInterval(settings.refreshInterval());
    // Scaled by 1000, as setNodeRetryInterval takes milliseconds: 5 becomes 5000.
    m_polling.setNodeRetryInterval(settings.takeNodeRetry() * 1000);
    // The speed text comes from customBaudRate, e.g. 19200 gives "19200".
    m_station.setLineSpeedText(QString::number(m_station.comPort().settings().customBaudRate));
    for (const QString &text : settings.takeCorrections())
        m_station.warn(text);
    m_mqtt.applySettings();
    // $QLX_SCAN_LAST narrows every scan to addresses 1..N, and the event log says so. The
    // tests that run the built program on a simulated line whose nodes all sit low set it,
    // since each silent address costs an answer wait and a quiet. Unset, as at a plant, a
    // scan probes 1..255.
    const int scanLast = qEnvironmentVariableIntValue("QLX_SCAN_LAST");
    // This only narrows: an unset or unreadable value reads as 0 and is ignored, and so is 300
    // against a last of 255; 20 gives 1..20.
    if (scanLast > 0 && scanLast < m_station.scanLast()) {
        m_station.setScanRange(1, scanLast);
        m_station.warn(QStringLiteral("Опрос сети ограничен адресами 1-%1 (QLX_SCAN_LAST)").arg(m_station.scanLast()));
    }
}

void StationEngine::setRecoveryIntervals(int databaseRetryMs, int logsRetryMs)
{
    m_databaseRetry.setInterval(databaseRetryMs);
    m_logsRetry.setInterval(logsRetryMs);
}

void StationEngine::startRecovery()
{
    const int databaseRetryMs = m_databaseRetry.interval();
    const int logsRetryMs = m_logsRetry.interval();
    // Only what failed to open is retried; each warning states the reason and the interval in
    // seconds.
    if (!m_dm.isOpen()) {
        m_station.warn(QStringLiteral("База данных истории не открыта (%1); запись в БД невозможна, "
                                      "повторная попытка каждые %2 сек.")
                           .arg(m_databaseError, seconds_text(databaseRetryMs)));
        m_databaseRetry.start();
    }
    // One of the three logs not open is enough to retry all of them.
    if (!m_logs.log_open() || !m_logs.ustav_open() || !m_logs.alerts_open()) {
        m_station.warn(QStringLiteral("Запись в файл невозможна: журналы в папке %1 не открываются; "
                                      "повторная попытка каждые %2 сек.")
                           .arg(QDir::toNativeSeparators(m_folder.logsDir()), seconds_text(logsRetryMs)));
        m_logsRetry.start();
    }
}

bool StationEngine::openDatabase()
{
    try {
        m_dm.open_history_database(m_folder.bdDir());
    } catch (const HistoryDbError &e) {
        // Kept for startRecovery's warning and databaseError(); cleared once an open succeeds.
        m_databaseError = e.text();
        return false;
    }
    m_databaseError.clear();
    return true;
}

void StationEngine::retryDatabase()
{
    // On failure the timer keeps running and tries again at its next tick.
    if (!openDatabase())
        return;
    m_databaseRetry.stop();
    m_station.warn(m_station.settings().recordInDb()
                       ? QStringLiteral("База данных истории открыта; запись в БД начата")
                       : QStringLiteral("База данных истории открыта"));
    emit databaseOpened();
}

void StationEngine::retryDailyLogs()
{
    if (!m_logs.open_daily_logs())
        return;
    m_logsRetry.stop();
    m_logsAvailable = true;
    m_station.warn(QStringLiteral("Журналы в папке %1 открыты; запись в файл возможна")
                       .arg(QDir::toNativeSeparators(m_folder.logsDir())));
    emit dailyLogsOpened();
}

// Nodes still at the old speed hear the new speed first at `before`'s baud, then the port switches
// and the broadcast repeats at `after`'s baud.
QCoro::Task<void> StationEngine::announceLineSpeed(PortSettings before, PortSettings after)
{
    m_station.comPort().setSpeed(before.baud());
    m_station.setLineSpeedText(after.speedText());
    co_await m_station.start_network();
    m_station.comPort().setSpeed(after.baud());
    m_station.setLineSpeedText(after.speedText());
    co_await m_station.start_network();
}

// Writes default port settings, with `port` when one is given, into the port settings file; the
// local ComPort only stores them and is never opened.
bool StationEngine::initialiseFolder(const StationFolder &folder, const QString &port, QString *error)
{
    if (!prepareFolder(folder, error))
        return false;
    ComPort com;
    PortSettings s;
    if (!port.isEmpty())
        s.port = port;
    com.setSettings(s);
    IniFile ini(folder.portSettingsFile());
    if (!com.storeSettings(ini)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(ini.path());
        return false;
    }
    return true;
}

bool StationEngine::prepareFolder(const StationFolder &folder, QString *error)
{
    QDir dir(folder.root());
    // mkpath also succeeds for a folder that exists, so this can run on a ready folder; the first
    // failure stops it, leaving the folders already made.
    for (const char *sub : {"ini", "logs", "bd", "Reports"}) {
        if (!dir.mkpath(QString::fromLatin1(sub))) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(dir.filePath(QString::fromLatin1(sub)));
            return false;
        }
    }
    try {
        write_sqlite_link(folder.bdDir());
    } catch (const HistoryDbError &) {
        if (error)
            *error = QStringLiteral("cannot write the database link in %1").arg(folder.bdDir());
        return false;
    }
    return true;
}

} // namespace qlx
