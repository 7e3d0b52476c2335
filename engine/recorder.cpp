#include "engine/recorder.h"

#include "base/node_table.h"
#include "engine/station.h"
#include "base/clock.h"
#include "base/event_turn.h"
#include "storage/history_db.h"
#include "storage/daily_logs.h"

namespace qlx {

HistoryValues history_values(const Tarr_node &node, int channel)
{
    const Tarr_channel &ch = node.channels[channel];
    const Tarr_setup &s = node.setup[channel];
    HistoryValues v;
    v.izm = double(ch.value) / point_divisor(ch.point); // units, or a channel never read: the integer itself
    // Every row carries its own channel's setpoints, also for a channel never read.
    v.nu = s.nu / 1000.0;
    v.vu = s.vu / 1000.0;
    return v;
}

QList<PollRow> history_rows(const Tarr_node &node)
{
    QList<PollRow> rows;
    rows.reserve(kChannels);
    for (int c = 1; c <= kChannels; ++c) {
        if (!point_code_known(node.setup[c]))
            continue;
        const HistoryValues v = history_values(node, c);
        rows.append({c, v.nu, v.vu, v.izm});
    }
    return rows;
}

bool write_history(Station &station, TDM_local &dm, DailyLogs &logs, const Tarr_node &node, const QDateTime &at,
                   HistorySource source)
{
    const int address = node.address;
    const QList<PollRow> rows = history_rows(node);
    if (rows.isEmpty())
        return true;
    try {
        dm.write_node(address, at, rows);
        return true;
    } catch (const HistoryDbError &) {
        // None of the node's rows was written: each channel is reported below.
    }
    for (const PollRow &row : rows) {
        const int c = row.chanel;
        // The address and "Ошибка" meet without a blank, as the station has always written it.
        const QString line = time_stamp() + QStringLiteral(" - Узел ") + QString::number(address) +
                             QStringLiteral("Ошибка записи в базу данных, канал - ") + QString::number(c);
        if (source == HistorySource::DeviceWindow) {
            station.eventLog().append(line);
            continue;
        }
        station.eventLog().append(line, EventLog::Priority::Error);
        station.setStatusPanel(1, line);
        station.writeLog(DailyLog::Alerts, [&] { logs.write_alert_row(node, kAlertDbWriteFailed); });
    }
    return false;
}

QCoro::Task<void> record_history(Station &station, TDM_local &dm, DailyLogs &logs, Tarr_node node, QDateTime at,
                                 std::function<bool()> recording)
{
    co_await service_events(0, &station); // let the interface run before the node's rows
    if (!recording())
        co_return;
    write_history(station, dm, logs, node, at, HistorySource::Polling);
}

} // namespace qlx
