/*
 * Combines the line's communication counters with what polling made of each node, for display and
 * for hourly Line_stats rows. Station signals feed two maps of poll figures, one for the shown
 * figures and one for the period being collected for storage. Each polling pass records which
 * nodes answered and, about once a minute, a snapshot of request and complete counts that serves
 * as the baseline for the last hour's availability. A timer watches for the hour to turn and then
 * writes the period's rows, starting a new period whether or not the write succeeds.
 */
#include "engine/line_health.h"

#include "base/logging.h"
#include "base/node_table.h"
#include "base/clock.h"
#include "engine/polling.h"
#include "engine/station.h"
#include "line/transaction.h"
#include "storage/history_db.h"

#include <set>

namespace qlx {

namespace {

// Truncates to the start of the hour in the same time spec, e.g. 14:37:12 becomes 14:00:00, so two
// times compare by hour.
QDateTime hourStart(const QDateTime &t)
{
    return QDateTime(t.date(), QTime(t.time().hour(), 0), t.timeSpec());
}

// A negative figure means no answer time was measured; it becomes a null QVariant still typed as
// double.
QVariant msOrNull(double ms)
{
    return ms < 0 ? QVariant(QMetaType::fromType<double>()) : QVariant(ms);
}

void add(PollFigures &to, const PollFigures &f)
{
    to.recorded += f.recorded;
    to.notRecorded += f.notRecorded;
    to.exclusions += f.exclusions;
    to.returns += f.returns;
}

} // namespace

LineHealth::LineHealth(Station &station, TDM_local &dm, Polling &polling, QObject *parent)
    : QObject(parent),
      m_station(station),
      m_dm(dm),
      m_periodStart(current_time())
{
    // Increments the same field in the shown map and the period map; operator[] creates a zeroed
    // entry for an address not seen before.
    const auto count = [this](int address, quint64 PollFigures::*field) {
        ++(m_polls[address].*field);
        ++(m_periodPolls[address].*field);
    };
    connect(&station, &Station::pollRecorded, this,
            [count](const PollRecord &record) { count(record.address, &PollFigures::recorded); });
    connect(&station, &Station::pollNotRecorded, this,
            [count](int address) { count(address, &PollFigures::notRecorded); });
    // Only the "excluded" and "returned" states are counted; other state changes are ignored here.
    connect(&station, &Station::nodeStateChanged, this, [count](int address, const QString &state) {
        if (state == QLatin1String("excluded"))
            count(address, &PollFigures::exclusions);
        else if (state == QLatin1String("returned"))
            count(address, &PollFigures::returns);
    });
    connect(&polling, &Polling::passFinished, this, &LineHealth::passEnded);
    m_hourCheck.setInterval(1000);
    connect(&m_hourCheck, &QTimer::timeout, this, &LineHealth::checkHour);
    m_hourCheck.start();
}

QDateTime LineHealth::since() const
{
    return m_station.line().counting().since();
}

// A node's last-answer pass moves only when its complete count grew since the count stored with
// it, so passesSinceAnswer counts passes with no new complete answer.
void LineHealth::passEnded()
{
    ++m_passes;
    const LineTally &tally = m_station.line().counting();
    for (const auto &[address, c] : tally.nodes()) {
        auto &last = m_lastAnswer[address];
        if (c.complete > last.second)
            last = {m_passes, c.complete};
    }
    // About one sample a minute, the last hour of them kept.
    const QDateTime now = current_time();
    // Passes closer together than a minute add no sample.
    if (m_samples.empty() || m_samples.back().at.secsTo(now) >= 60) {
        Sample s;
        s.at = now;
        for (const auto &[address, c] : tally.nodes())
            s.nodes[address] = {c.requests, c.complete};
        m_samples.push_back(std::move(s));
    }
    // Drops the front while the second sample is already an hour old, so at most one sample older
    // than an hour stays ahead of the rest.
    while (m_samples.size() > 1 && m_samples[1].at.secsTo(now) >= 3600)
        m_samples.erase(m_samples.begin());
    emit changed();
}

HealthRow LineHealth::nodeRow(int address) const
{
    const LineTally &tally = m_station.line().counting();
    HealthRow row;
    row.address = address;
    // Address 0 reads the line-wide counters and sums every node's poll figures; any other address
    // reads only its own entry, leaving zeros when it has none.
    row.counters = address == 0 ? tally.line() : tally.node(address);
    if (address == 0) {
        for (const auto &[a, f] : m_polls)
            add(row.polls, f);
    } else if (const auto it = m_polls.find(address); it != m_polls.end()) {
        row.polls = it->second;
    }
    // The last hour: the figures now less those of the oldest sample within the hour.
    quint64 requests = row.counters.requests;
    quint64 complete = row.counters.complete;
    const QDateTime now = current_time();
    // Samples are in time order, so the first within the hour is the oldest baseline; the loop
    // stops after it even when that sample lacks the node. Subtractions are clamped at zero so the
    // unsigned figures cannot wrap.
    for (const Sample &s : m_samples) {
        if (s.at.secsTo(now) > 3600)
            continue;
        if (address == 0) {
            for (const auto &[a, rc] : s.nodes) {
                requests -= std::min(requests, rc.first);
                complete -= std::min(complete, rc.second);
            }
        } else if (const auto it = s.nodes.find(address); it != s.nodes.end()) {
            requests -= std::min(requests, it->second.first);
            complete -= std::min(complete, it->second.second);
        }
        break;
    }
    // Example: 1000 requests and 990 complete now, 400 and 395 at the baseline, give 595 / 600,
    // about 0.992. No requests in the hour counts as 1.
    row.hourAvailability = requests ? double(complete) / double(requests) : 1.0;
    if (address != 0) {
        const auto it = m_lastAnswer.find(address);
        // A node never seen answering counts every pass since the start or the last reset; the
        // line's row keeps 0.
        row.passesSinceAnswer = m_passes - (it == m_lastAnswer.end() ? 0 : it->second.first);
    }
    row.standsOut = row.hourAvailability < kAvailabilityFloor || row.passesSinceAnswer > kPassesWithoutAnswer;
    return row;
}

QList<HealthRow> LineHealth::rows() const
{
    // After the line's row, slots 1 up to the node list's count, capped at kSlots, are walked;
    // slots whose address is zero are passed over.
    QList<HealthRow> rows{nodeRow(0)};
    const int listed = m_station.nodeList().count();
    for (int n = 1; n <= listed && n <= kSlots; ++n)
        if (arr_nodes[n].address != 0)
            rows << nodeRow(arr_nodes[n].address);
    return rows;
}

// m_periodPolls and m_periodStart are left alone, so the period being collected for storage is not
// cut short.
void LineHealth::reset()
{
    m_station.line().counting().reset();
    m_polls.clear();
    m_lastAnswer.clear();
    m_samples.clear();
    m_passes = 0;
    emit changed();
}

void LineHealth::checkHour()
{
    const QDateTime now = current_time();
    // Example: a period started at 13:47 and a check at 14:00:01 store the period ending 14:00:00,
    // where the next one starts.
    if (hourStart(now) > hourStart(m_periodStart))
        storePeriod(hourStart(now));
}

void LineHealth::close()
{
    m_hourCheck.stop();
    storePeriod(current_time());
}

QList<LineStatsRow> LineHealth::periodRows(const LineTally::Period &period, const QDateTime &end) const
{
    // One row per address with counters or poll figures in the period, in ascending order from the
    // set; a side missing for an address is written as zeros.
    std::set<int> addresses;
    for (const auto &[a, c] : period.nodes)
        addresses.insert(a);
    for (const auto &[a, f] : m_periodPolls)
        addresses.insert(a);
    const auto row = [&](int address, const CommCounters &c, const PollFigures &f) {
        LineStatsRow r;
        r.periodStart = m_periodStart;
        r.periodEnd = end;
        r.address = address;
        r.requests = qint64(c.requests);
        r.complete = qint64(c.complete);
        r.timeouts = qint64(c.timeouts);
        r.damaged = qint64(c.damaged);
        r.exceptions = qint64(c.exceptions);
        r.retries = qint64(c.retries);
        r.strayBytes = qint64(c.strayBytes);
        r.bytesSent = qint64(c.bytesSent);
        r.bytesReceived = qint64(c.bytesReceived);
        r.answerMinMs = msOrNull(c.minMs());
        r.answerMeanMs = msOrNull(c.meanMs());
        r.answerP95Ms = msOrNull(c.percentileMs(0.95));
        r.answerMaxMs = msOrNull(c.maxMs());
        r.lastAnswer = c.lastComplete;
        r.failuresSince = qint64(c.failuresSince);
        r.availability = c.requests ? QVariant(c.availability()) : QVariant(QMetaType::fromType<double>());
        r.pollsRecorded = qint64(f.recorded);
        r.pollsNotRecorded = qint64(f.notRecorded);
        r.exclusions = qint64(f.exclusions);
        r.returns = qint64(f.returns);
        return r;
    };
    PollFigures all;
    for (const auto &[a, f] : m_periodPolls)
        add(all, f);
    QList<LineStatsRow> rows{row(0, period.line, all)};
    for (const int a : addresses) {
        const auto c = period.nodes.find(a);
        const auto f = m_periodPolls.find(a);
        rows << row(a, c == period.nodes.end() ? CommCounters{} : c->second,
                    f == m_periodPolls.end() ? PollFigures{} : f->second);
    }
    return rows;
}

void LineHealth::storePeriod(const QDateTime &end)
{
    const LineTally::Period period = m_station.line().counting().takePeriod();
    // No requests, no bytes sent and no poll events make the period idle; it writes nothing.
    const bool idle = period.line.requests == 0 && period.line.bytesSent == 0 && m_periodPolls.empty();
    const QList<LineStatsRow> rows = idle ? QList<LineStatsRow>{} : periodRows(period, end);
    const QDateTime start = m_periodStart;
    // The figures are cleared and the start moved before any write, so a failed write drops that
    // period rather than carrying it into the next.
    m_periodPolls.clear();
    m_periodStart = end;
    if (idle || !m_dm.isOpen())
        return; // nothing to store, or no database (said when it failed to open)
    bool written = true;
    try {
        m_dm.write_line_stats(rows);
    } catch (const HistoryDbError &e) {
        written = false;
        const QString text = QStringLiteral("Статистика связи за %1 - %2 не записана в базу данных: %3")
                                 .arg(start.toString(QStringLiteral("dd.MM.yyyy hh:mm")),
                                      end.toString(QStringLiteral("dd.MM.yyyy hh:mm")), e.text());
        qCWarning(lcLine) << text;
        m_station.warn(text, EventLog::Priority::Error);
    }
    emit periodStored(written);
    emit changed();
}

QStringList line_health_report(const LineHealth &health)
{
    const QList<HealthRow> rows = health.rows();
    // QString::arg right-aligns the columns to widths 6, 14 and 10; availability is a percentage
    // with two decimals over the counters since the start or last reset, not the last hour.
    QStringList lines{QStringLiteral("Связь с узлами с ") + health.since().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                      QStringLiteral("  Узел  Доступность, %  Нет ответа")};
    const auto line = [](const QString &name, const HealthRow &r) {
        return QStringLiteral("%1  %2  %3")
            .arg(name, 6)
            .arg(QString::number(100 * r.counters.availability(), 'f', 2), 14)
            .arg(r.counters.timeouts, 10);
    };
    for (qsizetype i = 1; i < rows.size(); ++i)
        lines << line(QString::number(rows.at(i).address), rows.at(i));
    // The line's row, first in rows(), is printed after the nodes.
    lines << line(QStringLiteral("Линия"), rows.first());
    return lines;
}

} // namespace qlx
