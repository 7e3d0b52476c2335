// The station's engine as one object: the station folder with its settings, the
// serial line and the node list (Station), the daily text logs, the history
// database and automatic polling. The desktop program, the tests and the
// benchmarks all build it this way; windows observe it and never own it.
#pragma once

#include "base/station_folder.h"
#include "engine/line_health.h"
#include "engine/mqtt_publisher.h"
#include "engine/polling.h"
#include "engine/recording_choice.h"
#include "engine/station.h"
#include "storage/history_db.h"
#include "storage/daily_logs.h"

#include <QObject>
#include <QTimer>

namespace qlx {

class StationEngine : public QObject {
    Q_OBJECT
public:
    explicit StationEngine(const StationFolder &folder, QObject *parent = nullptr);
    ~StationEngine() override;

    const StationFolder &folder() const { return m_folder; }
    Station &station() { return m_station; }
    DailyLogs &logs() { return m_logs; }
    TDM_local &database() { return m_dm; }
    Polling &polling() { return m_polling; }
    // Communication figures per node and for the line, stored hourly in Line_stats.
    LineHealth &lineHealth() { return m_lineHealth; }
    // Publishing over MQTT as ini/MQTT.ini says; started by applySettings().
    MqttPublisher &mqtt() { return m_mqtt; }
    // Whether polls go to the history database and to the daily logs, as the operator
    // chose and as far as they opened; the desktop station's menu and device windows
    // observe it.
    RecordingChoice &recording() { return m_recording; }
    const RecordingChoice &recording() const { return m_recording; }

    // Takes the station's settings into the line and polling: the answer wait
    // (written back to its file), FastSpeed, the refresh interval, the node retry
    // interval, the line speed of the port settings and MQTT publishing. A value out
    // of range is replaced and said (event log, standard error). $QLX_SCAN_LAST, a test
    // seam, narrows the scan to addresses 1..N and is said too.
    void applySettings();
    // Opens today's daily logs; false when one of them cannot be opened.
    bool openDailyLogs() { return m_logsAvailable = m_logs.open_daily_logs(); }
    // The daily logs opened, at start or by a retry since: file recording may run.
    bool dailyLogsAvailable() const { return m_logsAvailable; }
    // Opens the history database of bd/; false with the reason in databaseError().
    bool openDatabase();
    // Why the history database last failed to open; empty once it opened.
    QString databaseError() const { return m_databaseError; }

    // What an unattended station does by itself once started: a history database that
    // could not be opened is tried again every `databaseRetryMs`, daily logs that could
    // not be opened every `logsRetryMs` (each success said and signalled), and a port
    // lost or regained leaves an alerts-log row.
    static constexpr int kDefaultDatabaseRetryMs = 30000;
    static constexpr int kDefaultLogsRetryMs = 10000;
    void setRecoveryIntervals(int databaseRetryMs, int logsRetryMs);
    void startRecovery();

signals:
    // The history database opened after start-up: recording to it may begin.
    void databaseOpened();
    // The daily logs opened after they could not be: recording to files may begin.
    void dailyLogsOpened();

public:

    // What polling asks of the windows while no window answers: messages go to
    // the event log, recording follows the settings files, cells are written
    // without a monitor to show them.
    PollingView &headlessView();

    // Makes a ready station folder: ini/ with the serial port (empty: the built-in
    // one) in Com_setup_modbus.ini, logs/, bd/ with the SQLite link, Reports/.
    static bool initialiseFolder(const StationFolder &folder, const QString &port, QString *error = nullptr);
    // The same without the port settings file: a new user's folder, whose start
    // dialog then waits for "Настроить COM порт...".
    static bool prepareFolder(const StationFolder &folder, QString *error = nullptr);

    // The line speed broadcast after the port opened: the nodes first hear the speed of
    // `after` at the one of `before` (which they may still use), then again at the new
    // one. A custom speed has no speed code: its broadcast carries none.
    QCoro::Task<void> announceLineSpeed(PortSettings before, PortSettings after);

private:
    class HeadlessView;
    void retryDatabase();
    void retryDailyLogs();

    StationFolder m_folder;
    Station m_station;
    DailyLogs m_logs;
    TDM_local m_dm;
    std::unique_ptr<HeadlessView> m_headless;
    Polling m_polling;
    MqttPublisher m_mqtt; // after the station: it observes it and says its events there
    LineHealth m_lineHealth; // after polling: it observes it
    RecordingChoice m_recording;
    QTimer m_databaseRetry;
    QTimer m_logsRetry;
    bool m_logsAvailable = false;
    QString m_databaseError;
};

} // namespace qlx
