// The turn of the event loop that long operations give the user interface.
#pragma once

#include <qcoro/qcorotask.h>

class QObject;

namespace qlx {

// Lets pending window events run (the operator's commands among them): finishes
// from the event loop once at least `ms` milliseconds have passed (0 or less:
// at its next turn). The timer is a precise one, so short waits keep their length.
// With an owner, a wait whose owner is destroyed meanwhile never finishes: the
// coroutine that waits is left suspended and nothing after its wait runs on the
// owner's remains (a station closed under its reads, a window's job whose engine
// went). The wait's timer lives in the waiting frame, so without an owner it
// fires whatever else has gone.
QCoro::Task<void> service_events(int ms = 0, const QObject *owner = nullptr);

} // namespace qlx
