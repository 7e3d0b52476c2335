// The station without a window, as a service runs it: it opens the port named by
// the station folder's settings, scans when the node list is empty, ticks every
// node and polls, recording and recovering from faults as the windowed station
// does. The event log goes to standard error as a journal (each line with its
// syslog priority prefix), the service manager hears when the station is ready,
// gets the watchdog's pings from the event loop and hears when it stops.
// SIGTERM and SIGINT end it as "Выход" does.
#pragma once

#include "engine/service_notifier.h"
#include "engine/station_engine.h"

#include <QTimer>

#include <list>

#include <qcoro/qcorotask.h>

namespace qlx {

class HeadlessStation : public QObject {
    Q_OBJECT
public:
    explicit HeadlessStation(const StationFolder &folder, QObject *parent = nullptr);
    ~HeadlessStation() override;

    StationEngine &engine() { return m_engine; }

    // Opens the history database, the daily logs and the port, then starts monitoring.
    // Returns the reason, in one line, when the station cannot start (no port settings,
    // a port that cannot be opened); nothing has started then.
    QString start();

    // Ends the station as "Выход" does: a scan stops, the node being read is recorded
    // in full (or not at all), the port settings are stored, the logs closed; then
    // finished(0). A second call does nothing.
    void close();
    bool closing() const { return m_closing; }

    // Routes SIGTERM and SIGINT to close() through the event loop.
    void catchTerminationSignals();
    // Qt's own warnings go to standard error with their syslog priority too.
    static void journalQtMessages();

    // How long a closing station waits for the node read in progress.
    static constexpr int kCloseGraceMs = 60000;

signals:
    // The station has ended; the program's exit status: 0 after close(), 1 when
    // monitoring stopped by itself (a service manager then starts it again).
    void finished(int code);

private:
    QCoro::Task<void> monitor();
    QCoro::Task<void> endWhenMonitoringStops();
    void tickClock();
    void keep(QCoro::Task<void> task);

    StationEngine m_engine;
    ServiceNotifier m_notifier;
    QTimer m_clock;
    int m_hour = -1;
    bool m_closing = false;
    bool m_monitoring = false;
    bool m_ended = false;
    bool m_selfStopped = false;
    std::list<QCoro::Task<void>> m_tasks;
};

// The message of a station folder that has no port settings, with the command that makes one.
QString missing_port_settings_text(const QString &path);

} // namespace qlx
