/*
 * Keeps the line's exchange counters in two sets, the shown one and the period one, each holding
 * line totals and a map per address. exchange works out the retry flag and the time, then calls
 * add for both sets. add updates the line counters and, for a nonzero address, the node's.
 * addAnswerTime fills the histogram that percentileMs reads. reset renews only the shown set;
 * takePeriod hands out the period set and renews it.
 */
#include "line/line_tally.h"

#include "base/clock.h"

#include <algorithm>
#include <cmath>

namespace qlx {

int answer_bucket(qint64 micros)
{
    // The bounds are inclusive: 1000 µs falls in bucket 0 and 1001 µs in bucket 1; anything above
    // 1 s falls in the last bucket.
    for (int i = 0; i < int(kAnswerBucketMs.size()); ++i)
        if (micros <= qint64(kAnswerBucketMs[std::size_t(i)]) * 1000)
            return i;
    return kAnswerBuckets - 1;
}

void CommCounters::addAnswerTime(qint64 micros)
{
    ++timed;
    sumMicros += micros;
    minMicros = minMicros < 0 ? micros : std::min(minMicros, micros);
    maxMicros = std::max(maxMicros, micros);
    ++buckets[std::size_t(answer_bucket(micros))];
}

double CommCounters::percentileMs(double fraction) const
{
    if (timed == 0)
        return -1;
    // The rank of the percentile among the answers, counted from 1.
    const auto rank = std::max<quint64>(1, quint64(std::ceil(fraction * double(timed))));
    quint64 seen = 0;
    for (int i = 0; i < kAnswerBuckets; ++i) {
        seen += buckets[std::size_t(i)];
        if (seen >= rank) {
            // The last bucket has no bound, so it takes the largest time. The clamp keeps a lone
            // 1.2 ms answer at 1.2, not at its bucket bound of 2.
            const double bound = i < int(kAnswerBucketMs.size()) ? kAnswerBucketMs[std::size_t(i)] : maxMs();
            return std::clamp(bound, minMs(), maxMs());
        }
    }
    return maxMs();
}

LineTally::Set LineTally::fresh() const
{
    Set set;
    set.since = current_time();
    return set;
}

void LineTally::exchange(const QByteArray &request, ExchangeEnd end, qint64 bytesReceived, qint64 strayBytes,
                         qint64 answerMicros)
{
    // An empty request counts as address 0, which is tallied for the line only.
    const int address = request.isEmpty() ? 0 : quint8(request[0]);
    // A broadcast never counts as a retry, even when it repeats a failed request.
    const bool retry = m_lastFailed && request == m_lastRequest && end != ExchangeEnd::Broadcast;
    m_lastRequest = request;
    m_lastFailed = end == ExchangeEnd::TimeOut || end == ExchangeEnd::Damaged;
    const QDateTime now = end == ExchangeEnd::Complete || end == ExchangeEnd::Exception ? current_time() : QDateTime();
    add(m_shown, address, end, request.size(), bytesReceived, strayBytes, answerMicros, retry, now);
    add(m_period, address, end, request.size(), bytesReceived, strayBytes, answerMicros, retry, now);
}

void LineTally::stray(qint64 bytes)
{
    if (bytes <= 0)
        return;
    // Stray bytes are also received bytes, and both sets get them, for the line only.
    for (Set *set : {&m_shown, &m_period}) {
        set->line.strayBytes += quint64(bytes);
        set->line.bytesReceived += quint64(bytes);
    }
}

void LineTally::add(Set &set, int address, ExchangeEnd end, qint64 sent, qint64 received, qint64 stray,
                    qint64 micros, bool retry, const QDateTime &now)
{
    const auto count = [&](CommCounters &c, bool perNode) {
        c.bytesSent += quint64(std::max<qint64>(sent, 0));
        c.bytesReceived += quint64(std::max<qint64>(received, 0));
        // Bytes that were no part of the answer are the line's: they may be another node's.
        if (!perNode)
            c.strayBytes += quint64(std::max<qint64>(stray, 0));
        if (end == ExchangeEnd::Broadcast)
            return;
        ++c.requests;
        c.retries += retry ? 1 : 0;
        switch (end) {
        case ExchangeEnd::Exception:
            ++c.exceptions;
            // An exception answer is counted as complete as well.
            [[fallthrough]];
        case ExchangeEnd::Complete:
            ++c.complete;
            c.lastComplete = now;
            c.failuresSince = 0;
            // An answer time of -1 leaves the timing figures unchanged.
            if (micros >= 0)
                c.addAnswerTime(micros);
            break;
        case ExchangeEnd::TimeOut:
            ++c.timeouts;
            ++c.failuresSince;
            break;
        case ExchangeEnd::Damaged:
            ++c.damaged;
            ++c.failuresSince;
            break;
        case ExchangeEnd::Broadcast:
            break;
        }
    };
    count(set.line, false);
    if (address != 0)
        count(set.nodes[address], true);
}

const CommCounters &LineTally::node(int address) const
{
    // A shared empty set is returned, so the reference stays valid for an unknown address.
    static const CommCounters none;
    const auto it = m_shown.nodes.find(address);
    return it == m_shown.nodes.end() ? none : it->second;
}

void LineTally::reset()
{
    m_shown = fresh();
}

LineTally::Period LineTally::takePeriod()
{
    // The nodes are moved out and the set is then rebuilt at once, so no moved-from map is used.
    Period period{m_period.since, m_period.line, std::move(m_period.nodes)};
    m_period = fresh();
    return period;
}

} // namespace qlx
