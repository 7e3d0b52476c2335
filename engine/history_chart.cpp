/*
 * Checks the history chart's panel fields, works out the window to look back over and the number
 * of time-axis ticks, and reads one channel's rows. load_history asks the database for the
 * window's aggregate first and reads the rows only when that aggregate shows any. Database errors
 * become an empty result rather than propagating.
 */
#include "engine/history_chart.h"

#include "base/node_table.h"

#include <algorithm>

namespace qlx {

namespace {

// Accepts the trimmed text only as an integer within low..high inclusive. For example, " 30 " with
// 1..1440 gives 30, while "0" gives nullopt and fills *error when error is not null.
std::optional<int> boundedNumber(const QString &text, int low, int high, const QString &field, QString *error)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok && value >= low && value <= high)
        return value;
    if (error)
        *error = QStringLiteral("\"%1\" - недопустимое значение поля \"%2\": нужно целое число от %3 до %4")
                     .arg(text, field)
                     .arg(low)
                     .arg(high);
    return std::nullopt;
}

// Any integer is accepted, with no range check; address and channel go through here.
std::optional<int> number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

std::optional<int> chart_minutes(const QString &text, QString *error)
{
    return boundedNumber(text, 1, kChartMaxMinutes, QStringLiteral("История мин."), error);
}

std::optional<int> chart_refresh_seconds(const QString &text, QString *error)
{
    return boundedNumber(text, 1, kChartMaxRefreshSeconds, QStringLiteral("Обновление сек."), error);
}

QDateTime chart_window_start(const QDateTime &now, int minutes)
{
    // The multiplication is done in qint64, so 90 minutes becomes 5400 seconds before `now`.
    return now.addSecs(-qint64(minutes) * 60);
}

QStringList HistoryChart::nodeAddresses()
{
    QStringList list;
    // Slot 0 is never listed, and the walk stops at the first slot whose address is 0, or at
    // kSlots.
    for (int slot = 1; slot < kSlots && arr_nodes[slot].address != 0; ++slot)
        list.append(QString::number(arr_nodes[slot].address));
    return list;
}

bool chart_fields_usable(const QString &address, const QString &channel)
{
    return number(address).has_value() && number(channel).has_value();
}

int chart_time_ticks(qint64 spanMs)
{
    const qint64 seconds = spanMs / 1000;
    // For 300000 ms: 300 s gives 300/60+1 = 6 ticks. For 30000 ms: 30/10+1 = 4. For 2000 ms: 1,
    // clamped to 2. For an hour: 61, clamped to 7.
    const qint64 ticks = seconds >= 60 ? seconds / 60 + 1 : seconds / 10 + 1;
    return int(std::clamp<qint64>(ticks, 2, 7));
}

std::optional<QStringList> HistoryChart::allAddresses()
{
    QStringList list;
    try {
        // An error part-way through discards the addresses already gathered.
        for (int sensor : m_dm.sensors())
            list.append(QString::number(sensor));
    } catch (const HistoryDbError &) {
        return std::nullopt;
    }
    return list;
}

std::optional<ChartLoad> HistoryChart::load_history(const QString &address, const QString &channel, int minutes,
                                                    const QDateTime &now)
{
    const auto sensor = number(address);
    const auto chanel = number(channel);
    if (!sensor || !chanel)
        return std::nullopt;
    const QDateTime time1 = chart_window_start(now, minutes);
    // The aggregate first: its maximum is null when the window holds no row, and
    // then the rows are not read at all.
    ChartLoad load;
    try {
        if (m_dm.max_min(*sensor, *chanel, time1).max_nu.isNull())
            return std::nullopt;
        load.rows = m_dm.chart_rows(*sensor, *chanel, time1);
    } catch (const HistoryDbError &) {
        return std::nullopt;
    }
    if (load.rows.isEmpty())
        return std::nullopt;
    // The value range comes from the rows drawn, so a row stored between the two
    // statements still fits on the chart.
    load.minValue = load.maxValue = load.rows.first().izm;
    // All three lines of every row widen the range, not only izm.
    for (const HistoryRow &row : std::as_const(load.rows)) {
        load.minValue = std::min({load.minValue, row.nu, row.vu, row.izm});
        load.maxValue = std::max({load.maxValue, row.nu, row.vu, row.izm});
    }
    return load;
}

} // namespace qlx
