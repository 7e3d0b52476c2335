/*
 * Formats intervals and time stamps and keeps a replaceable clock: current_time calls the
 * installed function when one is set, otherwise the system clock.
 */
#include "base/clock.h"

#include <cmath>

namespace qlx {

QString seconds_text(int ms)
{
    return QString::number(static_cast<qint64>(std::nearbyint(ms / 1000.0)));
}

QString interval_text(int ms)
{
    // Example: 1500 ms gives "1.50", and the point then becomes a comma: "1,50".
    return QString::number(ms / 1000.0, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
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

} // namespace qlx
