/*
 * Holds the replaceable station clock, the time stamp built on it, the seconds text and the timer
 * wait that lets the event loop run.
 */
#include "base/unit_procedure.h"

#include "base/one_shot.h"

#include <cmath>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace qlx {

QString seconds_text(int ms)
{
    // Example: 2500 ms gives 2, 3500 ms gives 4.
    return QString::number(static_cast<qint64>(std::nearbyint(ms / 1000.0)));
}

namespace {

std::function<QDateTime()> &clock()
{
    static std::function<QDateTime()> c;
    return c;
}

} // namespace

QDateTime current_time()
{
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void set_clock(std::function<QDateTime()> c)
{
    clock() = std::move(c);
}

QString time_stamp()
{
    return current_time().toString(QStringLiteral("dd.MM.yyyy hh:mm.ss"));
}

QCoro::Task<void> service_events(int ms, const QObject *owner)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    if (owner) {
        // The stopped timer never times out, so the awaiting coroutine stays suspended.
        QObject::connect(owner, &QObject::destroyed, &timer, [&timer] {
            timer.stop();
            keep_for_good(&timer);
        });
    }
    // A negative wait becomes 0.
    timer.start(std::max(ms, 0));
    co_await qCoro(timer).waitForTimeout();
}

} // namespace qlx
