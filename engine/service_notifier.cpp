/*
 * Sends state lines to the service manager through sd_notify, with a timer whose timeouts send the
 * watchdog pings; a failed send is only reported on stderr.
 */
#include "engine/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdio>

namespace qlx {

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    m_watchdog.setTimerType(Qt::CoarseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
}

void ServiceNotifier::ready()
{
    send("READY=1");
}

void ServiceNotifier::stopping()
{
    m_watchdog.stop();
    send("STOPPING=1");
}

void ServiceNotifier::status(const QString &text)
{
    QString line = text;
    // A newline would start another assignment in the notify message, so the status text is kept
    // on one line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    send("STATUS=" + line.toUtf8());
}

bool ServiceNotifier::startWatchdog()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return false;
    // WATCHDOG_USEC is halved and turned into milliseconds, kept within 1 ms to one hour:
    // 30,000,000 µs gives 15000 ms.
    m_watchdog.setInterval(int(std::clamp<uint64_t>(usec / 2000, 1, 3600 * 1000)));
    m_watchdog.start();
    send("WATCHDOG=1");
    return true;
}

void ServiceNotifier::send(const QByteArray &state)
{
    const int sent = sd_notify(0, state.constData());
    if (sent < 0)
        std::fprintf(stderr, "<4>quorlex-station: the service manager was not told %s (error %d)\n",
                     state.left(state.indexOf('=')).constData(), -sent);
}

} // namespace qlx
