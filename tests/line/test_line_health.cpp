// The line's communication counters against the simulator's frame log: nodes with
// faults at known places, every counter of every node compared with what the
// simulator says it was sent and answered.
#include "tests/fixtures/sim_fixture.h"

#include "base/hex_crc.h"
#include "line/line_tally.h"
#include "line/node_reads.h"

#include <algorithm>
#include <map>

using namespace qlx;
using namespace qlx::testing;

namespace {

// What the frame log says of one node's exchanges.
struct Truth {
    quint64 requests = 0, complete = 0, timeouts = 0, damaged = 0, exceptions = 0, retries = 0;
    quint64 bytesSent = 0, bytesReceived = 0;
    QList<qint64> answerMicros;
};

std::map<int, Truth> truthOf(const QList<sim::FrameRecord> &frames)
{
    std::map<int, Truth> truth;
    const sim::FrameRecord *previous = nullptr;
    for (const sim::FrameRecord &f : frames) {
        Truth &t = truth[quint8(f.bytes[0])];
        const bool intact = !f.answer.isEmpty() && crc_ok(f.answer);
        ++t.requests;
        t.bytesSent += quint64(f.bytes.size());
        t.bytesReceived += quint64(f.answer.size());
        if (f.answer.isEmpty())
            ++t.timeouts;
        else if (!intact)
            ++t.damaged;
        else {
            ++t.complete;
            t.exceptions += (quint8(f.answer[1]) & 0x80) ? 1 : 0;
            t.answerMicros << f.answerMicros;
        }
        // The same request again right after it failed.
        if (previous && previous->bytes == f.bytes && (previous->answer.isEmpty() || !crc_ok(previous->answer)))
            ++t.retries;
        previous = &f;
    }
    return truth;
}

double percentileMs(QList<qint64> micros, double fraction)
{
    std::sort(micros.begin(), micros.end());
    const auto rank = std::max<qsizetype>(1, qsizetype(std::ceil(fraction * double(micros.size()))));
    return micros[rank - 1] / 1000.0;
}

int bucketOfMs(double ms) { return answer_bucket(qint64(std::llround(ms * 1000))); }

} // namespace

class TestLineHealth : public QObject {
    Q_OBJECT
private slots:
    void countersMatchTheFrameLog();
    void resetAndPeriods();
};

void TestLineHealth::countersMatchTheFrameLog()
{
    SimLine l;
    // An answer wait that a loaded machine keeps; an answer ends its exchange at once, so
    // only the silences cost it.
    QVERIFY(l.open(500, 19200));
    l.line->setFastSpeed(true);
    const QList<int> addresses{3, 5, 7, 9, 11};
    for (const int a : addresses)
        l.addStillNode(a);
    // A full read of each node first, then the faults, then short reads: node 5 answers
    // every tenth request with a bad checksum, node 7 is silent at every fifth, node 9
    // answers 30 ms late, node 11 with exceptions.
    std::map<int, Tarr_node> nodes;
    for (const int a : addresses) {
        Tarr_node node;
        node.address = a;
        nodes[a] = run(Read_node(*l.line, node, QStringLiteral("F"))).node;
    }
    QString error;
    QVERIFY2(l.sim.applyScenario(R"({"nodes": [
        {"address": 5, "moving": false, "faults": {"bad_crc_every": 10}},
        {"address": 7, "moving": false, "faults": {"silent_every": 5}},
        {"address": 9, "moving": false, "faults": {"late_ms": 30}},
        {"address": 11, "moving": false, "faults": {"exception": 2}}]})",
                                 &error),
             qPrintable(error));
    for (const int a : addresses)
        l.sim.node(a)->setBaud(19200);
    // The answer times are the station's own view: on a starved machine an answer read late
    // looks late, and one whose request's end was seen late has no time. The short reads
    // are therefore timed up to three times, from fresh counters and a fresh frame log: the
    // counters must match the frame log every time, the times at least once.
    std::map<int, Truth> truth;
    const LineTally &tally = l.line->counting();
    CommCounters sum;
    QString timing;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            l.line->counting().reset();
            l.sim.clearFrames();
        }
        for (int round = 0; round < 4; ++round)
            for (const int a : addresses)
                nodes[a] = run(Read_node(*l.line, nodes[a], QStringLiteral("NF"))).node;

        truth = truthOf(l.sim.frames());
        sum = {};
        timing.clear();
        for (const auto &[address, t] : truth) {
            const CommCounters &c = tally.node(address);
            const QByteArray where = "node " + QByteArray::number(address);
            QCOMPARE(c.requests, t.requests);
            QCOMPARE(c.complete, t.complete);
            QCOMPARE(c.timeouts, t.timeouts);
            QCOMPARE(c.damaged, t.damaged);
            QCOMPARE(c.exceptions, t.exceptions);
            QCOMPARE(c.retries, t.retries);
            QCOMPARE(c.bytesSent, t.bytesSent);
            QCOMPARE(c.bytesReceived, t.bytesReceived);
            QVERIFY2(c.timed <= quint64(t.answerMicros.size()), where);
            // Nearly every answer has a time.
            if (c.timed * 10 < quint64(t.answerMicros.size()) * 9)
                timing += QStringLiteral("%1: %2 of %3 answers timed; ").arg(QLatin1String(where)).arg(c.timed).arg(t.answerMicros.size());
            if (!t.answerMicros.isEmpty()) {
                // The station sees an answer no sooner than it ended on the wire; the
                // percentile falls in the bucket of the one the frame log gives, or the next.
                const double truthMin = *std::min_element(t.answerMicros.begin(), t.answerMicros.end()) / 1000.0;
                QVERIFY2(c.minMs() >= truthMin - 1, where);
                const int p95 = bucketOfMs(c.percentileMs(0.95));
                const int truth95 = bucketOfMs(percentileMs(t.answerMicros, 0.95));
                if (std::abs(p95 - truth95) > 1)
                    timing += QStringLiteral("%1: p95 %2 ms, frame log %3; ")
                                  .arg(QLatin1String(where))
                                  .arg(c.percentileMs(0.95))
                                  .arg(percentileMs(t.answerMicros, 0.95));
            }
            sum.requests += c.requests;
            sum.complete += c.complete;
            sum.bytesSent += c.bytesSent;
        }
        // A third of the late node's answers came 30 ms late: its 95th percentile shows it,
        // and the node that answers at once stays below.
        QVERIFY(tally.node(9).percentileMs(0.95) >= 30);
        if (tally.node(3).percentileMs(0.95) >= 30)
            timing += QStringLiteral("node 3: p95 %1 ms; ").arg(tally.node(3).percentileMs(0.95));
        if (timing.isEmpty())
            break;
        qWarning("answer times of attempt %d off (a starved machine?): %s", attempt, qPrintable(timing));
    }
    QVERIFY2(timing.isEmpty(), qPrintable(timing));
    // The faults landed where they were put.
    QVERIFY(truth.at(5).damaged > 0 && truth.at(5).retries > 0);
    QVERIFY(truth.at(7).timeouts > 0 && truth.at(7).retries > 0);
    QVERIFY(truth.at(11).exceptions > 0);
    QCOMPARE(tally.node(3).availability(), 1.0);
    QCOMPARE(tally.node(3).failuresSince, quint64(0));
    QVERIFY(tally.node(3).lastComplete.isValid());
    // The line is the sum of its nodes; nothing stray was heard.
    QCOMPARE(tally.line().requests, sum.requests);
    QCOMPARE(tally.line().complete, sum.complete);
    QCOMPARE(tally.line().bytesSent, sum.bytesSent);
    QCOMPARE(tally.line().strayBytes, quint64(0));
}

void TestLineHealth::resetAndPeriods()
{
    // Foreign bytes in an exchange's wait are the line's, the exchange a time-out; the
    // period taken starts again while the shown counters go on until reset.
    SimLine l;
    QVERIFY(l.open(150, 19200));
    l.addStillNode(4, [](sim::NodeConfig &c) { c.faults.foreignAddress = 6; });
    const QByteArray answer = run(l.line->Timed_exchange(Build_read_request(4, kModeRegister, 1), kAnswerCap));
    QCOMPARE(answer.size(), 7);
    const CommCounters &c = l.line->counting().node(4);
    QCOMPARE(c.timeouts, quint64(1));
    QCOMPARE(c.damaged, quint64(0));
    QCOMPARE(c.bytesReceived, quint64(7));
    QCOMPARE(l.line->counting().line().strayBytes, quint64(7));

    LineTally::Period period = l.line->counting().takePeriod();
    QCOMPARE(period.nodes.at(4).timeouts, quint64(1));
    QCOMPARE(l.line->counting().takePeriod().line.requests, quint64(0));
    QCOMPARE(l.line->counting().line().requests, quint64(1));
    l.line->counting().reset();
    QCOMPARE(l.line->counting().line().requests, quint64(0));
    QCOMPARE(l.line->counting().node(4).requests, quint64(0));
}

QTEST_GUILESS_MAIN(TestLineHealth)
#include "test_line_health.moc"
