// Tells the service manager how a station running as a service is doing: ready,
// stopping, a status line, and the watchdog's pings, which the event loop sends
// (a loop that hangs stops them, and the manager restarts the service). Outside a
// service manager (no NOTIFY_SOCKET in the environment) every call does nothing.
#pragma once

#include <QObject>
#include <QTimer>

namespace qlx {

class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready();
    void stopping();
    void status(const QString &text);

    // Starts the pings at half the interval the manager's watchdog asks for
    // (WATCHDOG_USEC); false when it asks for none.
    bool startWatchdog();
    int watchdogIntervalMs() const { return m_watchdog.interval(); }

private:
    void send(const QByteArray &state);

    QTimer m_watchdog;
};

} // namespace qlx
