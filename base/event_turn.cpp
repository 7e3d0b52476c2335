/*
 * Builds the event-loop turn from a single-shot precise timer that lives in the coroutine frame.
 */
#include "base/event_turn.h"

#include "base/one_shot.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace qlx {

QCoro::Task<void> service_events(int ms, const QObject *owner)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    if (owner) {
        // When the owner goes, the timer is stopped and handed to keep_for_good, so this wait
        // never resumes.
        QObject::connect(owner, &QObject::destroyed, &timer, [&timer] {
            timer.stop();
            keep_for_good(&timer);
        });
    }
    timer.start(std::max(ms, 0));
    co_await qCoro(timer).waitForTimeout();
}

} // namespace qlx
