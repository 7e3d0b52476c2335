#include "line/transaction.h"

#include "line/comport.h"
#include "base/logging.h"
#include "base/one_shot.h"
#include "base/event_turn.h"
#include "base/hex_crc.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace qlx {

namespace {

// How long past its quiet a line that keeps receiving bytes may hold a request back.
constexpr qint64 kBabbleLimitMicros = 2'000'000;

// Requests kept to tell whose answer a stray frame is.
constexpr std::size_t kRecentRequests = 32;

} // namespace

int retry_count = 0;

struct Transaction::TurnAwaiter {
    Transaction *line;
    const QObject *owner = nullptr;
    bool await_ready() const noexcept
    {
        if (line->m_busy)
            return false;
        line->m_busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> h)
    {
        line->m_waiters.push_back({h, QPointer<const QObject>(owner), owner != nullptr});
    }
    void await_resume() const noexcept {}
};

struct Transaction::TurnGuard {
    Transaction *line;
    ~TurnGuard() { line->release(); }
};

Transaction::Transaction(ComPort &port, QObject *parent)
    : QObject(parent),
      m_port(port)
{
    Timer_delay.setTimerType(Qt::PreciseTimer);
    Timer_delay.setSingleShot(true); // its tick only ends the wait
    Timer_delay.setInterval(m_answerWait);
    m_clock.start();
    connect(&m_port, &ComPort::readyRead, this, [this] { m_lastActivityMicros = nowMicros(); });
}

Transaction::~Transaction()
{
    // Exchanges waiting for their turn are never resumed: their frames are left alone.
    for (const Waiter &waiter : m_waiters)
        keep_for_good(waiter.handle.address());
}

void Transaction::setAnswerWait(int ms)
{
    m_answerWait = std::max(ms, 0);
    Timer_delay.setInterval(m_answerWait);
}

void Transaction::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The turn passes straight to the next caller; it resumes from the event loop,
    // never inside the frame of the exchange that just ended. A caller whose owner has
    // gone by then is skipped (its request never goes out) and the turn passes on.
    const Waiter next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        this,
        [this, next] {
            if (next.abandoned()) {
                keep_for_good(next.handle.address());
                release();
                return;
            }
            next.handle.resume();
        },
        Qt::QueuedConnection);
}

int Transaction::expected_answer_length(const QByteArray &request, const QByteArray &head)
{
    if (request.size() < 2)
        return -1;
    const auto function = static_cast<quint8>(request[1]);
    if (head.size() >= 2 && static_cast<quint8>(head[1]) == (function | 0x80))
        return 5; // exception answer: address, function | 0x80, code, CRC
    switch (function) {
    case 0x03:
        if (request.size() < 6)
            return -1;
        return 5 + 2 * ((static_cast<quint8>(request[4]) << 8) | static_cast<quint8>(request[5]));
    case 0x08:
    case 0x10:
        return 8;
    case 0x11:
        return head.size() >= 3 ? static_cast<quint8>(head[2]) + 5 : -1;
    default:
        return -1;
    }
}

qint64 Transaction::quietMicros(const QByteArray &request, int cap) const
{
    // The node may begin its answer up to one more answer wait after this one ended; the
    // adapter may hold it back a while; the request may still have been on the wire when
    // the driver reported it sent (a UART's FIFO), and the answer takes its own wire time.
    // No frame on the line is longer than 256 bytes, whatever a hand-made request asks for.
    const int answerBytes = std::min(kLongestFrame, std::max(cap, expected_answer_length(request, {})));
    const double wireMicros = (request.size() + answerBytes + 3.5) * m_port.characterMicros();
    qint64 extra = 0;
    if (!request.isEmpty())
        if (const auto it = m_lateNodes.find(static_cast<quint8>(request[0])); it != m_lateNodes.end())
            extra = it->second.extraQuietMicros;
    return (qint64(m_answerWait) + m_deliveryAllowanceMs) * 1000 + static_cast<qint64>(std::ceil(wireMicros)) + extra;
}

quint64 Transaction::lateEvidence(int address, int function) const
{
    const auto node = m_lateNodes.find(static_cast<quint8>(address));
    if (node == m_lateNodes.end())
        return 0;
    const auto it = node->second.evidence.find(static_cast<quint8>(function));
    return it == node->second.evidence.end() ? 0 : it->second;
}

int Transaction::lateness(int address) const
{
    const auto node = m_lateNodes.find(static_cast<quint8>(address));
    return node == m_lateNodes.end() ? 0 : static_cast<int>((node->second.extraQuietMicros + 999) / 1000);
}

void Transaction::lookForLateAnswers(const QByteArray &bytes, qint64 at)
{
    if (bytes.size() < 4)
        return;
    const qint64 waitMicros = qint64(m_answerWait) * 1000;
    // Requests older than the longest quiet a late node gets are not looked at.
    const qint64 oldest = at - qint64(kLateQuietWaits + 2) * waitMicros - qint64(m_deliveryAllowanceMs) * 1000;
    // (address, function) -> lateness seen, microseconds, for each kind of answer found
    std::map<std::pair<quint8, quint8>, qint64> found;
    std::map<std::pair<quint8, quint8>, bool> settled;
    // The operator is told once per node, also of answers that did no harm but came a
    // whole answer wait or more after it, so that TimOut can be raised.
    const qint64 limit = qint64(kLateQuietWaits) * waitMicros;
    const auto say = [this, limit, waitMicros](quint8 address, qint64 late) {
        LateNode &node = m_lateNodes[address];
        // The quiet after an unanswered exchange grows to cover what was seen, with half an
        // answer wait to spare: the next late answer of this node is heard as a stray, never
        // in the wait of a later request like its own.
        if (late > 0)
            node.extraQuietMicros = std::min(limit, std::max(node.extraQuietMicros, late + waitMicros / 2));
        if (!node.said && late > 0) {
            node.said = true;
            emit answersLate(address, static_cast<int>((late + 999) / 1000));
        }
    };
    for (auto e = m_recent.rbegin(); e != m_recent.rend(); ++e) {
        if (e->request.size() < 2 || static_cast<quint8>(e->request[0]) == 0 || e->sentMicros > at
            || e->sentMicros < oldest || !find_answer(e->request, bytes))
            continue;
        const auto key = std::make_pair(static_cast<quint8>(e->request[0]), static_cast<quint8>(e->request[1]));
        if (settled[key])
            continue;
        const qint64 late = std::max<qint64>(at - e->sentMicros - waitMicros, 0);
        if (e->unanswered && !e->accounted && e->expectedUntil >= at) {
            // The answer this request did not get, within its quiet: no request like it went
            // out meanwhile, so nothing can have been taken for another's. Unless an older
            // request like it lost its answer too and may be the one answered here.
            bool olderLost = false;
            for (auto o = std::next(e); o != m_recent.rend(); ++o)
                if (o->sentMicros >= oldest && o->unanswered && !o->accounted && o->expectedUntil < at
                    && find_answer(o->request, bytes))
                    olderLost = true;
            if (!olderLost) {
                e->accounted = true;
                settled[key] = true;
                found.erase(key);
                // The answer awaited has come: a quiet held long for it ends as usual.
                for (LateAnswer &l : m_lateAnswers)
                    if (l.address == key.first && l.function == key.second)
                        l.untilMicros = std::min(l.untilMicros, at + l.quietMicros);
                if (late >= waitMicros) {
                    say(key.first, late);
                } else if (late > 0) {
                    LateNode &node = m_lateNodes[key.first];
                    node.extraQuietMicros = std::min(limit, std::max(node.extraQuietMicros, late + waitMicros / 2));
                }
                continue;
            }
        }
        // Answered already, or a request whose quiet is over may be the one answered: evidence.
        auto [it, added] = found.emplace(key, late);
        if (!added && it->second == 0)
            it->second = late;
    }
    for (const auto &[key, late] : found) {
        const auto [address, function] = key;
        LateNode &node = m_lateNodes[address];
        ++node.evidence[function];
        if (late == 0) // a second answer within one wait: at least one wait more
            node.extraQuietMicros = std::min(limit, std::max(node.extraQuietMicros, waitMicros));
        qCWarning(lcLine) << "node" << address << "answered function" << function << "after the answer wait, late by"
                          << late / 1000 << "ms";
        say(address, late);
    }
}

QCoro::Task<void> Transaction::settle(int address)
{
    co_await TurnAwaiter{this, nullptr};
    TurnGuard turn{this};
    const qint64 gap = static_cast<qint64>(std::ceil(3.5 * m_port.characterMicros())) + 1000;
    const auto extra = [&] {
        const auto it = m_lateNodes.find(static_cast<quint8>(address));
        return it == m_lateNodes.end() ? qint64(0) : it->second.extraQuietMicros;
    };
    // A line that never falls silent does not hold the read for good.
    const qint64 giveUpAt = nowMicros() + gap + qint64(m_deliveryAllowanceMs) * 1000 + extra() + kBabbleLimitMicros;
    for (;;) {
        const qint64 now = nowMicros();
        const QByteArray stray = m_port.isOpen() ? m_port.device().readAll() : QByteArray();
        if (!stray.isEmpty()) {
            m_stats.discardedBytes += static_cast<quint64>(stray.size());
            heardStray(m_lastActivityMicros);
            lookForLateAnswers(stray, m_lastActivityMicros); // when they were heard
        }
        // A late answer still on its way arrives within the adapter's hold and the lateness seen.
        const qint64 due = m_lastActivityMicros + gap + qint64(m_deliveryAllowanceMs) * 1000 + extra();
        if (now >= due || now >= giveUpAt || !m_port.isOpen())
            co_return;
        // A line destroyed meanwhile ends this wait never.
        co_await service_events(static_cast<int>(std::min<qint64>((due - now + 999) / 1000, 1000)), this);
    }
}

LineClaim::LineClaim(Transaction *line, LineWork work)
    : m_line(line),
      m_work(work)
{
}

LineClaim::LineClaim(LineClaim &&other) noexcept
    : m_line(std::exchange(other.m_line, nullptr)),
      m_work(other.m_work)
{
}

LineClaim &LineClaim::operator=(LineClaim &&other) noexcept
{
    if (this != &other) {
        release();
        m_line = std::exchange(other.m_line, nullptr);
        m_work = other.m_work;
    }
    return *this;
}

void LineClaim::release()
{
    if (const QPointer<Transaction> line = std::exchange(m_line, nullptr))
        line->claimReleased(m_work);
}

LineClaim Transaction::claim(LineWork work)
{
    const bool wasInUse = inUse();
    if (work == LineWork::Scan) {
        if (wasInUse)
            return {};
        ++m_scans;
    } else {
        if (m_scans > 0)
            return {};
        ++m_reads;
    }
    if (!wasInUse)
        emit inUseChanged(true);
    return LineClaim(this, work);
}

QCoro::Task<LineClaim> Transaction::claimRead()
{
    for (;;) {
        if (LineClaim c = claim(LineWork::Read))
            co_return c;
        // Resumed from the event loop, never inside the release of the scan's claim.
        OneShot<> wake(OneShot<>::Resume::FromEventLoop);
        wake.endsWith(this);
        connect(this, &Transaction::inUseChanged, wake.context(), [&wake] { wake.fire(); });
        co_await wake.wait();
    }
}

QCoro::Task<LineClaim> Transaction::claimWhenFree()
{
    for (;;) {
        if (!inUse())
            co_return claim(LineWork::Read);
        OneShot<> wake(OneShot<>::Resume::FromEventLoop);
        wake.endsWith(this);
        connect(this, &Transaction::inUseChanged, wake.context(), [&wake](bool inUse) {
            if (!inUse)
                wake.fire();
        });
        co_await wake.wait();
    }
}

void Transaction::claimReleased(LineWork work)
{
    int &count = work == LineWork::Scan ? m_scans : m_reads;
    if (count > 0)
        --count;
    if (!inUse())
        emit inUseChanged(false);
}

void Transaction::expectLateAnswer(const QByteArray &request, int cap)
{
    if (request.size() < 2)
        return;
    const auto address = static_cast<quint8>(request[0]);
    const auto function = static_cast<quint8>(request[1]);
    const qint64 quiet = quietMicros(request, cap);
    const qint64 until = std::max(m_lastActivityMicros, nowMicros()) + quiet;
    for (LateAnswer &e : m_lateAnswers) {
        if (e.address == address && e.function == function) {
            e.quietMicros = std::max(e.quietMicros, quiet);
            e.untilMicros = std::max(e.untilMicros, until);
            return;
        }
    }
    m_lateAnswers.push_back(LateAnswer{address, function, quiet, until});
}

void Transaction::holdQuiet(int address, int function)
{
    const qint64 longest = qint64(kLateQuietWaits) * m_answerWait * 1000;
    for (LateAnswer &e : m_lateAnswers)
        if (e.address == quint8(address) && e.function == quint8(function))
            e.untilMicros = std::max(e.untilMicros, m_lastActivityMicros + e.quietMicros + longest);
}

void Transaction::heardStray(qint64 at)
{
    m_lastActivityMicros = std::max(m_lastActivityMicros, at);
    for (LateAnswer &e : m_lateAnswers)
        if (e.untilMicros > at)
            e.untilMicros = std::max(e.untilMicros, at + e.quietMicros);
    for (SentRequest &e : m_recent)
        if (e.unanswered && e.expectedUntil > at)
            e.expectedUntil = std::max(e.expectedUntil, at + e.quietMicros);
}

QCoro::Task<void> Transaction::keepQuiet(const QByteArray &request, bool repeatHarmless)
{
    // 3.5 characters of silence end a frame; one millisecond more covers the timer's granularity.
    const qint64 gap = static_cast<qint64>(std::ceil(3.5 * m_port.characterMicros())) + 1000;
    const auto address = static_cast<quint8>(request.size() > 0 ? request[0] : 0);
    const auto function = static_cast<quint8>(request.size() > 1 ? request[1] : 0);
    // The late answer this request could be mistaken for, if one may still come.
    const auto pending = [&]() -> LateAnswer * {
        if (repeatHarmless)
            return nullptr;
        for (LateAnswer &e : m_lateAnswers)
            if (e.address == address && e.function == function)
                return &e;
        return nullptr;
    };
    {
        const qint64 now = nowMicros();
        std::erase_if(m_lateAnswers, [now](const LateAnswer &e) { return e.untilMicros <= now; });
    }
    const LateAnswer *first = pending();
    const bool lateAnswerPossible = first != nullptr;
    // A line that never falls silent (a babbling node) does not stop the station for good:
    // past this point the request goes out anyway.
    const qint64 giveUpAt = nowMicros() + gap
                            + (lateAnswerPossible ? first->quietMicros + kBabbleLimitMicros : qint64(m_answerWait) * 1000);
    bool heldBack = false;
    for (;;) {
        // Bytes the driver holds and the event loop has not seen yet are arriving now.
        const qint64 unseen = m_port.queuedBytes() - m_port.device().bytesAvailable();
        // Bytes no exchange waits for: a late node's answers among them are looked for.
        const QByteArray seen = m_port.device().bytesAvailable() > 0 ? m_port.device().readAll() : QByteArray();
        if (const qint64 stale = seen.size() + m_port.discardInput(); stale > 0) {
            m_stats.discardedBytes += static_cast<quint64>(stale);
            m_tally.stray(stale);
            heardStray(m_lastActivityMicros);
            lookForLateAnswers(seen, m_lastActivityMicros); // when they were heard
            qCDebug(lcLine) << "discarded" << stale << "stale bytes";
        }
        const qint64 now = nowMicros();
        if (unseen > 0)
            heardStray(now);
        qint64 due = m_lastActivityMicros + gap;
        if (const LateAnswer *e = pending())
            due = std::max(due, e->untilMicros);
        const qint64 left = due - now;
        if (left <= 0)
            break;
        if (now >= giveUpAt) {
            qCWarning(lcLine) << "the line does not fall silent; sending anyway";
            ++m_stats.noisyStarts;
            break;
        }
        heldBack = heldBack || lateAnswerPossible;
        // A line destroyed meanwhile (its station closed) ends this wait never: nothing
        // after it touches the line's remains.
        co_await service_events(static_cast<int>((std::min(left, giveUpAt - now) + 999) / 1000), this);
    }
    if (heldBack)
        ++m_stats.quietWaits;
    // This request goes out now; if it gets no answer either, it is expected anew.
    std::erase_if(m_lateAnswers, [&](const LateAnswer &e) {
        return !repeatHarmless && e.address == address && e.function == function;
    });
}

std::optional<AnswerSpan> find_answer(const QByteArray &request, const QByteArray &bytes)
{
    if (request.size() < 2)
        return std::nullopt;
    const auto function = static_cast<quint8>(request[1]);
    // The frame that is complete first: the one an exchange looking after every arrival
    // of bytes meets first, however the bytes were split into arrivals.
    std::optional<AnswerSpan> best;
    for (int i = 0; i + 1 < bytes.size(); ++i) {
        const auto f = static_cast<quint8>(bytes[i + 1]);
        if (bytes[i] != request[0] || (f != function && f != (function | 0x80)))
            continue;
        const int length = Transaction::expected_answer_length(request, bytes.mid(i, 3));
        if (length < 4 || bytes.size() - i < length || (best && i + length >= best->at + best->length))
            continue;
        // A register read's byte count must agree with its length.
        if (f == 0x03 && function == 0x03 && quint8(bytes[i + 2]) != quint8(length - 5))
            continue;
        if (crc_ok(bytes.mid(i, length)))
            best = AnswerSpan{i, length};
    }
    return best;
}

QCoro::Task<ExchangeOutcome> Transaction::exchange(QByteArray request, int cap, bool readAnswer, bool repeatHarmless,
                                                   const QObject *owner)
{
    co_await TurnAwaiter{this, owner};
    TurnGuard turn{this};

    co_await keepQuiet(request, repeatHarmless);
    const qint64 writeStart = nowMicros();
    try {
        co_await m_port.send(request); // raises PortError on a closed port or a stalled write
    } catch (const PortError &) {
        if (m_port.isOpen()) {
            // Part of the request may have gone out, and its answer may still come.
            m_lastActivityMicros = nowMicros();
            expectLateAnswer(request, cap);
        }
        throw;
    }
    ++m_stats.exchanges;
    const qint64 sentAt = nowMicros();
    m_lastActivityMicros = std::max(m_lastActivityMicros, sentAt);
    // The request has left the wire no sooner than its own wire time after the write began
    // (a driver or adapter may report it written while it still goes out): answer times count from there.
    const qint64 requestEnd =
        std::max(sentAt, writeStart + static_cast<qint64>(std::ceil(request.size() * m_port.characterMicros())));
    m_recent.push_back(SentRequest{request, sentAt});
    if (m_recent.size() > kRecentRequests)
        m_recent.pop_front();

    ExchangeOutcome outcome;
    QByteArray received;
    std::optional<AnswerSpan> found;
    const bool early = m_fastSpeed && readAnswer;

    // The wait ends at the first of the tick and (with FastSpeed) the complete answer,
    // inside that signal.
    OneShot<> wake(OneShot<>::Resume::Directly);
    wake.endsWith(this); // a line destroyed under the wait leaves it suspended for good
    const auto take = [&] {
        received += m_port.device().readAll();
        if (!found) {
            found = find_answer(request, received);
            if (found)
                outcome.answerMicros = std::max<qint64>(0, nowMicros() - requestEnd);
        }
        if (found && early)
            wake.fire();
    };
    // The connections go with the wait's frame; they end with the wait itself.
    const QMetaObject::Connection onTick =
        connect(&Timer_delay, &QTimer::timeout, wake.context(), [&wake] { wake.fire(); });
    QMetaObject::Connection onData;
    if (readAnswer)
        onData = connect(&m_port, &ComPort::readyRead, wake.context(), take);
    Timer_delay.start();
    if (readAnswer)
        take(); // a fast node's answer may be in already
    co_await wake.wait();
    disconnect(onTick);
    disconnect(onData);
    if (Timer_delay.isActive()) {
        Timer_delay.stop();
        ++m_stats.earlyEnds;
    }

    if (readAnswer) {
        if (!found) {
            // Bytes the driver already holds but the event loop has not handed over yet (a busy
            // loop can run the wait's tick first) arrived within the wait: let them in.
            for (int turn = 0; turn < 2 && m_port.queuedBytes() > m_port.device().bytesAvailable(); ++turn)
                co_await service_events(0, this);
            take();
        }
        if (found) {
            outcome.answer = received.mid(found->at, found->length).left(cap);
            outcome.own = true;
            m_stats.droppedBytes += static_cast<quint64>(found->at);
            m_stats.discardedBytes += static_cast<quint64>(received.size() - found->at - outcome.answer.size());
            if (found->at > 0)
                qCDebug(lcLine) << "dropped" << bytes_to_hex(received.left(found->at)) << "ahead of the answer";
            outcome.strayBytes = found->at > 0 || received.size() > found->at + found->length;
            if (outcome.strayBytes) // another request's answer ahead of it, or a second answer after it
                lookForLateAnswers(received.left(found->at) + received.mid(found->at + found->length), nowMicros());
            ++m_stats.answered;
        } else {
            // Not its answer, or nothing: the caller's checks name what came. The answer
            // may still be on its way; the next request to this node and function waits
            // until it cannot come.
            outcome.answer = received.left(cap);
            outcome.strayBytes = !received.isEmpty();
            lookForLateAnswers(received, nowMicros());
            m_stats.discardedBytes += static_cast<quint64>(received.size() - outcome.answer.size());
            m_lastActivityMicros = std::max(m_lastActivityMicros, nowMicros());
            expectLateAnswer(request, cap);
            // A whole frame that was not its answer (a damaged checksum, another address, one
            // register short) is the node's answer gone wrong, not one still on its way.
            const int whole = expected_answer_length(request, received);
            if (!m_recent.empty() && m_recent.back().sentMicros == sentAt && (whole < 0 ? received.isEmpty() : received.size() < whole)) {
                SentRequest &sent = m_recent.back();
                sent.unanswered = true;
                sent.quietMicros = quietMicros(request, cap);
                sent.expectedUntil = m_lastActivityMicros + sent.quietMicros;
            }
            if (received.isEmpty()) {
                ++m_stats.silent;
            } else {
                ++m_stats.answered;
                ++m_stats.unmatched;
            }
        }
        if (outcome.strayBytes)
            heardStray(nowMicros());
        countExchange(request, received, found, outcome.answerMicros);
    } else {
        m_tally.exchange(request, ExchangeEnd::Broadcast, 0, 0, -1);
    }
    qCDebug(lcLine) << bytes_to_hex(request) << "->" << bytes_to_hex(outcome.answer) << "after"
                    << (nowMicros() - sentAt) / 1000.0 << "ms";
    emit exchanged(request, outcome.answer);
    co_return outcome;
}

void Transaction::countExchange(const QByteArray &request, const QByteArray &received,
                                const std::optional<AnswerSpan> &found, qint64 answerMicros)
{
    const auto address = static_cast<char>(request.size() > 0 ? request[0] : 0);
    const auto function = static_cast<quint8>(request.size() > 1 ? request[1] : 0);
    if (found) {
        const bool exception = quint8(received[found->at + 1]) == (function | 0x80);
        // An answer that ended sooner after the request than its own bytes take on the wire
        // began before the request ended: a late answer to an earlier one (a presence test
        // takes it), whose time says nothing of this exchange.
        const bool timed = answerMicros >= static_cast<qint64>(found->length * m_port.characterMicros());
        m_tally.exchange(request, exception ? ExchangeEnd::Exception : ExchangeEnd::Complete, received.size(),
                         received.size() - found->length, timed ? answerMicros : -1);
        return;
    }
    // Bytes that carry the node's address and the request's function are its answer,
    // damaged; anything else came from elsewhere (another node, a late answer, noise).
    for (int i = 0; i + 1 < received.size(); ++i) {
        const auto f = static_cast<quint8>(received[i + 1]);
        if (received[i] == address && (f == function || f == (function | 0x80))) {
            m_tally.exchange(request, ExchangeEnd::Damaged, received.size(), 0, -1);
            return;
        }
    }
    m_tally.exchange(request, ExchangeEnd::TimeOut, received.size(), received.size(), -1);
}

QCoro::Task<ExchangeOutcome> Transaction::exchangeOutcome(QByteArray request, int cap, bool repeatHarmless,
                                                          const QObject *owner)
{
    co_return co_await exchange(std::move(request), cap, true, repeatHarmless, owner);
}

QCoro::Task<QByteArray> Transaction::Timed_exchange(QByteArray request, int cap, const QObject *owner)
{
    const ExchangeOutcome outcome = co_await exchange(std::move(request), cap, true, false, owner);
    co_return outcome.answer;
}

QCoro::Task<void> Transaction::Send_and_wait(QByteArray frame)
{
    co_await exchange(std::move(frame), 0, false, false, nullptr);
}

QCoro::Task<QByteArray> Transaction::SendReadCom(QByteArray request)
{
    struct Reset {
        ~Reset() { retry_count = 0; }
    } reset;
    for (int send = 1;; ++send) {
        retry_count = send;
        const QByteArray answer = co_await Timed_exchange(request, 10);
        if (answer.isEmpty())
            co_return QByteArray();
        if (crc_ok(answer))
            co_return answer;
        if (send > 5)
            co_return QByteArray();
    }
}

} // namespace qlx
