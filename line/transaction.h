// The transaction layer: one request, at most one answer, one answer wait.
//
// Only one exchange is ever on the line. An exchange requested while another
// one waits for its answer is queued and runs right after it, in the order of
// the requests; each caller gets its own answer. An exchange may name its owner
// (the object whose coroutine asks for it: a window's job, the wizard): once
// that owner is destroyed, the exchange still queued is never sent, and the line
// passes to the next one in the queue, as a request whose reply was deleted is
// dropped by a request queue. The caller's coroutine is then left suspended for
// good, as every wait whose owner has gone is, so nothing runs on against the
// owner's remains.
//
// A request is written whole before its wait begins: the port's write
// finishes when the bytes have left the driver, and raises PortError when they
// do not leave within the write time-out. The answer wait is one `Timer_delay`
// interval from there.
//
// An answer counts only when it carries the request's address and function
// code (or the 5-byte exception form, function | 0x80), has the length the
// request implies and a valid checksum. Bytes ahead of it (noise, a frame of
// another node or for another request) are dropped and counted; the exchange
// goes on waiting within its wait. With FastSpeed on it ends as soon as its
// answer is complete, otherwise at the end of the wait. When no answer came,
// the caller gets what did arrive (at most its cap), so its own checks name
// the fault ("Bad CRC", "Bad nomer", "Bad command"), or nothing ("Time Out").
// A request whose answer length cannot be told (an unknown function code)
// gets whatever arrived within the wait. Broadcasts read nothing.
//
// Before a request goes out the line must have been silent for 3.5
// characters; whatever is still queued in the receiver is thrown away. An
// answer counts only with its request's address, function, length and
// checksum, so a late answer can be taken for another request's only by a
// later request to the same node with the same function. After an exchange
// that got no answer of its own, that node and function are therefore kept
// apart: the next request to them waits until the late answer can no longer
// come (one more answer wait, plus the time adapters may hold received bytes
// back, the delivery allowance, kDeliveryAllowanceMs unless set, plus the wire
// time of the request and its answer), a wait that every stray byte heard
// meanwhile restarts (bytes the driver holds count as arriving). Requests to
// other nodes, or with another function, go out after the 3.5 characters: a
// late answer arriving in their wait is dropped as foreign, and one that
// collides with their answer makes their exchange fail honestly (the caller
// may try again). An answer that a node begins up to twice the answer wait
// after the request is thus never returned to a later request. Lateness is never judged by when the event
// loop sees the bytes, so an adapter that delivers in batches or a busy loop
// cannot let a late answer through or drop a fresh one. Discarded and dropped
// bytes are counted in the line statistics.
//
// A node may answer later than that. Its answers then show up where no answer
// of theirs is awaited: bytes arriving while no exchange waits, ahead of or
// after another exchange's answer, or a second answer to one request. Each
// such frame that is the answer to one of the recent requests (address,
// function, length and checksum) is looked at. The late answer of a request
// that got none, heard while its quiet lasts, is just that (nothing of that
// kind was asked meanwhile). Any other (an answer to a request that already
// had one, or one that could belong to a request whose quiet had ended) is
// evidence that its node answers later than the quiet covers, so an earlier
// answer may have been taken for the wrong request: the node's evidence count
// for that function goes up (a read compares the count before and after and
// throws away what it got meanwhile), the node's quiet after an unanswered
// exchange grows to cover the lateness seen (at most kLateQuietWaits answer
// waits more), and the station is told once per node by how much it is late.
//
// The line lock: reads, scans and wizard sends claim the line for their whole
// length (every exchange of a node read, its presence test and mode-register
// read included). A scan is refused while anything holds the line; a read is
// refused (or waits, when it asks to) while a scan runs. Exchanges of claims
// that overlap are queued, one on the line at a time.
#pragma once

#include "line/line_tally.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <map>
#include <vector>
#include <optional>

namespace qlx {

class ComPort;

// Sends of the request so far in the running `SendReadCom`; 0 at rest.
extern int retry_count;

// How long a serial adapter may hold received bytes before it hands them over
// (USB adapters deliver in batches, 16 ms apart by default), with a margin.
inline constexpr int kDeliveryAllowanceMs = 40;

// The longest frame a node can send: address, function, 252 data bytes, checksum.
inline constexpr int kLongestFrame = 256;

// The most a late node's quiet grows, in answer waits.
inline constexpr int kLateQuietWaits = 20;

struct LineStatistics {
    quint64 exchanges = 0;      // requests sent by exchanges (broadcasts included)
    quint64 answered = 0;       // exchanges that received at least one byte
    quint64 silent = 0;         // exchanges that received nothing
    quint64 unmatched = 0;      // exchanges that received bytes but not their answer
    quint64 earlyEnds = 0;      // exchanges ended before the full wait (FastSpeed)
    quint64 droppedBytes = 0;   // bytes received ahead of an exchange's answer, not part of it
    quint64 discardedBytes = 0; // bytes thrown away outside an answer: before a request, after an answer
    quint64 quietWaits = 0;     // requests held back until a late answer could no longer come
    quint64 noisyStarts = 0;    // requests sent although the line never fell silent before them
};

// Where the answer to `request` stands in `bytes`: of the frames that carry the
// request's address and its function code (or the exception form of it), have the
// length the request implies (a register read: and the byte count that goes with it)
// and a valid checksum, the one complete first (of two
// complete at once, the one that began first), so the answer found does not depend
// on how the bytes were split into arrivals.
struct AnswerSpan {
    int at = 0;
    int length = 0;
};
std::optional<AnswerSpan> find_answer(const QByteArray &request, const QByteArray &bytes);

// How one exchange went, for its caller.
struct ExchangeOutcome {
    QByteArray answer;          // its own answer, else what arrived (at most its cap), else nothing
    bool own = false;           // `answer` is the request's own answer
    bool strayBytes = false;    // bytes arrived in its wait that were not its answer
    qint64 answerMicros = -1;   // from the end of the request to the end of its own answer
};

class Transaction;

// What a claim of the line is for.
enum class LineWork { Read, Scan };

// A claim of the line (see the line lock above), released when destroyed. An
// empty claim is a refusal.
class LineClaim {
public:
    LineClaim() = default;
    LineClaim(LineClaim &&other) noexcept;
    LineClaim &operator=(LineClaim &&other) noexcept;
    LineClaim(const LineClaim &) = delete;
    LineClaim &operator=(const LineClaim &) = delete;
    ~LineClaim() { release(); }

    explicit operator bool() const { return !m_line.isNull(); }
    void release();

private:
    friend class Transaction;
    LineClaim(Transaction *line, LineWork work);
    // A claim in a coroutine that outlives its line (the station closed) lets go of nothing.
    QPointer<Transaction> m_line;
    LineWork m_work = LineWork::Read;
};

class Transaction : public QObject {
    Q_OBJECT
public:
    explicit Transaction(ComPort &port, QObject *parent = nullptr);
    ~Transaction() override;

    ComPort &port() { return m_port; }

    // The answer wait (`Timer_delay` interval, "TimOut"), milliseconds.
    void setAnswerWait(int ms);
    int answerWait() const { return m_answerWait; }

    // How long the adapter may hold received bytes back, milliseconds: part of the quiet
    // after an unanswered exchange and of a read's settling. The default,
    // kDeliveryAllowanceMs, is what a real serial adapter needs and what the station
    // uses; a line whose bytes are handed over as they come (a simulated line on a
    // pseudo-terminal, no adapter between) may be given less. Never below zero.
    void setDeliveryAllowance(int ms) { m_deliveryAllowanceMs = std::max(ms, 0); }
    int deliveryAllowance() const { return m_deliveryAllowanceMs; }

    // "Сократить время ожидания": end an exchange once its complete answer is in.
    void setFastSpeed(bool on) { m_fastSpeed = on; }
    bool fastSpeed() const { return m_fastSpeed; }

    const LineStatistics &statistics() const { return m_stats; }
    // Communication counters per node and for the line, fed at the end of every exchange.
    LineTally &counting() { return m_tally; }
    const LineTally &counting() const { return m_tally; }
    // True while an exchange is on the line or queued.
    bool busy() const { return m_busy; }

    // The line lock. A scan is granted only while nothing holds the line, a read
    // while no scan runs; an empty claim is the refusal.
    LineClaim claim(LineWork work);
    // A read's claim that waits while a scan runs instead of being refused.
    QCoro::Task<LineClaim> claimRead();
    // A read's claim that waits until nothing holds the line (no other read, no scan):
    // a long run of reads (polling) takes turns with the others instead of mixing
    // its exchanges with theirs.
    QCoro::Task<LineClaim> claimWhenFree();
    int readsInProgress() const { return m_reads; }
    bool scanRunning() const { return m_scans > 0; }
    // Something holds the line: a read, a scan or a wizard send is in progress.
    bool inUse() const { return m_reads > 0 || m_scans > 0; }

    // Writes the request, waits one answer wait, returns what arrived (at most cap bytes).
    // Raises PortError when the port is not open. With an owner, a request still queued
    // when the owner is destroyed is never sent (above).
    QCoro::Task<QByteArray> Timed_exchange(QByteArray request, int cap, const QObject *owner = nullptr);
    // The same with its outcome. `repeatHarmless`: a late answer to an earlier request of
    // the same node and function would do as well as this one's (a presence test), so
    // the request need not wait for the line to be clear of it.
    QCoro::Task<ExchangeOutcome> exchangeOutcome(QByteArray request, int cap, bool repeatHarmless = false,
                                                 const QObject *owner = nullptr);
    // Timed exchange with the cap 10, repeated while the answer fails its checksum,
    // at most six sends; empty when nothing (or nothing valid) came back.
    QCoro::Task<QByteArray> SendReadCom(QByteArray request);
    // Writes a frame that nobody answers (a broadcast) and waits one answer wait.
    QCoro::Task<void> Send_and_wait(QByteArray frame);

    // Length of the complete answer to `request`, judged from its function code and the
    // first bytes of the answer (`head`); -1 while it cannot be told yet or at all.
    static int expected_answer_length(const QByteArray &request, const QByteArray &head);

    // How long the line stays quiet after an exchange that got no answer, when nothing
    // arrives meanwhile, in microseconds (with the lateness seen of that node).
    qint64 quietMicros(const QByteArray &request, int cap) const;

    // Answers of `address` to `function` heard where no answer of theirs was awaited, so far.
    quint64 lateEvidence(int address, int function) const;
    // How much later than the answer wait the node at `address` was heard to answer, ms; 0: never.
    int lateness(int address) const;
    // Waits, holding the line, until an answer of `address` still on its way would be in,
    // and looks at whatever arrives meanwhile: a read that ended after a failed exchange
    // learns whether one of its answers came late before its values count.
    QCoro::Task<void> settle(int address);
    // A read gave up on a request to `address` with `function` that got no answer of its own:
    // its answer may still come, however late, and would fit the next request of that kind.
    // That next request waits until the answer is heard, or kLateQuietWaits answer waits.
    void holdQuiet(int address, int function);

signals:
    // The line lock was taken or let go (inUse() changed).
    void inUseChanged(bool inUse);
    // Every finished exchange with what it received (empty for silence or a broadcast).
    void exchanged(const QByteArray &request, const QByteArray &answer);
    // The node at `address` answers `lateMs` later than the answer wait; once per node.
    void answersLate(int address, int lateMs);

private:
    struct TurnAwaiter;
    struct TurnGuard;

    friend class LineClaim;
    // An exchange whose answer did not come: that node's answer to that function may still.
    struct LateAnswer {
        quint8 address = 0;
        quint8 function = 0;
        qint64 quietMicros = 0;
        qint64 untilMicros = 0; // the late answer cannot come after this
    };

    QCoro::Task<ExchangeOutcome> exchange(QByteArray request, int cap, bool readAnswer, bool repeatHarmless,
                                          const QObject *owner);
    QCoro::Task<void> keepQuiet(const QByteArray &request, bool repeatHarmless);
    void expectLateAnswer(const QByteArray &request, int cap);
    // Bytes that were not an exchange's own answer were heard at `at`: every late answer
    // still expected may be arriving, so its quiet starts again.
    void heardStray(qint64 at);
    // Tells the counters how an exchange that read its answer ended: `found` is its own
    // answer in `received`, if it came.
    void countExchange(const QByteArray &request, const QByteArray &received, const std::optional<AnswerSpan> &found,
                       qint64 answerMicros);
    // Looks in `bytes`, heard at `at` where no answer of theirs was awaited, for answers to
    // the recent requests, and notes each as evidence of a late node.
    void lookForLateAnswers(const QByteArray &bytes, qint64 at);
    void claimReleased(LineWork work);
    void release();
    qint64 nowMicros() const { return m_clock.nsecsElapsed() / 1000; }

    ComPort &m_port;
    int m_answerWait = 100;
    int m_deliveryAllowanceMs = kDeliveryAllowanceMs;
    bool m_fastSpeed = false;
    QTimer Timer_delay;
    QElapsedTimer m_clock;
    qint64 m_lastActivityMicros = -1'000'000'000; // last bytes seen on the line, or the end of a wait
    bool m_busy = false;
    std::vector<LateAnswer> m_lateAnswers;
    // The latest requests sent, newest last, with when they went out. One that got no answer
    // of its own is expected until `expectedUntil` (its quiet); its answer heard as a stray
    // within that time is accounted for and proves nothing more.
    struct SentRequest {
        QByteArray request;
        qint64 sentMicros = 0;
        bool unanswered = false;
        bool accounted = false;
        qint64 expectedUntil = 0;
        qint64 quietMicros = 0;
    };
    std::deque<SentRequest> m_recent;
    // What was seen of nodes that answer late, by address.
    struct LateNode {
        std::map<quint8, quint64> evidence; // by function
        qint64 extraQuietMicros = 0;
        bool said = false;
    };
    std::map<quint8, LateNode> m_lateNodes;
    int m_reads = 0;
    int m_scans = 0;
    // Callers waiting for their turn on the line, in order, each with its owner, if it named one.
    struct Waiter {
        std::coroutine_handle<> handle;
        QPointer<const QObject> owner;
        bool owned = false;
        bool abandoned() const { return owned && owner.isNull(); }
    };
    std::deque<Waiter> m_waiters;
    LineStatistics m_stats;
    LineTally m_tally;
};

} // namespace qlx
