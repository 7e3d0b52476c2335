// The history half of recording a node reading: the twelve database rows of
// one poll, written as one transaction (all or none), with the failure report
// of every channel whose row could not be written (event-log line, status
// panel 1, alerts-log entry). The interface gets a turn of the event loop
// before each node's rows; none inside the transaction, which holds the
// database's write lock.
#pragma once

#include "base/node_table.h"
#include "storage/history_db.h"

#include <QDateTime>

#include <functional>

#include <qcoro/qcorotask.h>

namespace qlx {

class DailyLogs;
class Station;
class TDM_local;

// Who writes a node's rows: a failed write is reported in full for polling (event-log
// error line, status panel 1, alerts-log entry), in the event log only for a device
// window's refresh.
enum class HistorySource { Polling, DeviceWindow };

// Writes the rows of `node` (as its read left it) stamped `at` at once, as one
// transaction, and reports a failure as `source` asks. False when the rows were not written.
bool write_history(Station &station, TDM_local &dm, DailyLogs &logs, const Tarr_node &node, const QDateTime &at,
                   HistorySource source);

// Writes the rows of `node` (as its poll read it) stamped `at`, the poll's one time, when
// `recording()` answers true. It is asked once per node,
// after the turn of the event loop, so unticking the menu item stops the rows from the
// next node on (the node being written keeps all its rows or none). An alerts-log write
// that fails is said by the station and does not stop the report.
QCoro::Task<void> record_history(Station &station, TDM_local &dm, DailyLogs &logs, Tarr_node node, QDateTime at,
                                 std::function<bool()> recording);

// The values one channel's row carries: izm by the channel's point code, nu and vu from
// its setup block, each in display units.
struct HistoryValues {
    double izm = 0;
    double nu = 0;
    double vu = 0;
};
HistoryValues history_values(const Tarr_node &node, int channel);

// The database rows of one poll of `node`: one per channel, but none for a channel whose
// point code the station cannot scale by.
QList<PollRow> history_rows(const Tarr_node &node);

} // namespace qlx
