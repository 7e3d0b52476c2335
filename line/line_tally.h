// Communication counters of the line: per node and for the whole line, fed by
// the transaction layer at the end of every exchange from what it already
// knows (sent, complete answer, nothing, damaged bytes, an exception answer,
// bytes not part of any answer).
//
// Two sets are kept side by side: one since the start or the operator's reset
// (shown), one since the last stored period (taken and cleared by whoever
// stores it). Answer times go into a fixed histogram of a few buckets, so a
// percentile costs no memory per exchange; it is given as the upper bound of
// its bucket (at most the largest time seen).
#pragma once

#include <QByteArray>
#include <QDateTime>

#include <array>
#include <map>

namespace qlx {

// Upper bounds of the answer-time buckets, milliseconds; a last bucket holds what is longer.
inline constexpr std::array<int, 17> kAnswerBucketMs = {1,   2,   3,   5,   7,   10,  15,   20,  30,
                                                        50,  70,  100, 150, 200, 300, 500,  1000};
inline constexpr int kAnswerBuckets = int(kAnswerBucketMs.size()) + 1;

// Bucket of an answer time in microseconds.
int answer_bucket(qint64 micros);

struct CommCounters {
    quint64 requests = 0;     // requests sent
    quint64 complete = 0;     // exchanges that got their own complete answer (exceptions included)
    quint64 timeouts = 0;     // exchanges that got nothing at all
    quint64 damaged = 0;      // exchanges that got bytes but not their answer (checksum, length, address)
    quint64 exceptions = 0;   // own answers in the exception form
    quint64 retries = 0;      // a request sent again right after the same one failed
    quint64 strayBytes = 0;   // bytes dropped as foreign or late (ahead of an answer, or outside any)
    quint64 bytesSent = 0;
    quint64 bytesReceived = 0;
    quint64 timed = 0;        // answers whose time went into the figures below
    qint64 sumMicros = 0;
    qint64 minMicros = -1;
    qint64 maxMicros = -1;
    std::array<quint64, kAnswerBuckets> buckets{};
    QDateTime lastComplete;   // station clock of the last complete answer
    quint64 failuresSince = 0; // failed exchanges since the last complete answer (or the start)

    // Complete answers over requests, 0..1; 1 when nothing was asked.
    double availability() const { return requests ? double(complete) / double(requests) : 1.0; }
    // Mean answer time, ms; -1 without answers.
    double meanMs() const { return timed ? sumMicros / 1000.0 / double(timed) : -1; }
    double minMs() const { return minMicros < 0 ? -1 : minMicros / 1000.0; }
    double maxMs() const { return maxMicros < 0 ? -1 : maxMicros / 1000.0; }
    // The answer time below which `fraction` of the answers lay, ms, to the bucket's
    // upper bound; -1 without answers.
    double percentileMs(double fraction) const;
    void addAnswerTime(qint64 micros);
};

// How one exchange ended, as the transaction layer tells it.
enum class ExchangeEnd { Complete, Exception, TimeOut, Damaged, Broadcast };

class LineTally {
public:
    // One exchange: its request, how it ended, the bytes that came in its wait, those
    // of them that were not its answer, and the answer time (or -1).
    void exchange(const QByteArray &request, ExchangeEnd end, qint64 bytesReceived, qint64 strayBytes,
                  qint64 answerMicros);
    // Bytes thrown away outside any exchange's wait (before a request).
    void stray(qint64 bytes);

    const CommCounters &line() const { return m_shown.line; }
    // The node's counters; empty ones for a node never asked.
    const CommCounters &node(int address) const;
    const std::map<int, CommCounters> &nodes() const { return m_shown.nodes; }
    QDateTime since() const { return m_shown.since; }
    // The operator's reset: the shown counters start again now.
    void reset();

    // The counters since the last call (or the start), cleared: one stored period.
    struct Period {
        QDateTime since;
        CommCounters line;
        std::map<int, CommCounters> nodes;
    };
    Period takePeriod();

private:
    struct Set {
        QDateTime since;
        CommCounters line;
        std::map<int, CommCounters> nodes;
    };
    void add(Set &set, int address, ExchangeEnd end, qint64 sent, qint64 received, qint64 stray, qint64 micros,
             bool retry, const QDateTime &now);
    Set fresh() const;

    Set m_shown = fresh();
    Set m_period = fresh();
    QByteArray m_lastRequest;
    bool m_lastFailed = false;
};

} // namespace qlx
