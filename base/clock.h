// The station clock, the event-log time stamp and the seconds text of an interval.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace qlx {

// The station's notion of now; tests replace it to cross midnight or an hour.
QDateTime current_time();
void set_clock(std::function<QDateTime()> clock); // empty function: the system clock

// The current time as "dd.mm.yyyy hh:nn.ss" (seconds after a full stop).
QString time_stamp();

// Seconds text of an interval: the milliseconds divided by 1000, rounded to the
// nearest whole number with halves to the even neighbour, in decimal.
QString seconds_text(int ms);

// An interval in seconds with two decimals and the decimal comma ("1,00"), as the
// device window and its event-log lines show a refresh interval.
QString interval_text(int ms);

} // namespace qlx
