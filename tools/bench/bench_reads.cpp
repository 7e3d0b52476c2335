// Times a short and a full read of one node through the simulated line (with
// wire time) at 9600 and 19200 baud, FastSpeed off and on, and prints each as a
// ratio to the time the line itself needs: request and answer bytes at the line
// speed, the 3.5-character silence ending each frame, and the node's latency.
//
//   quorlex-bench [--wait MS] [--latency MS] [--repeat N]
#include "line/comport.h"
#include "base/node_table.h"
#include "line/transaction.h"
#include "line/node_reads.h"
#include "tools/sim/line_simulator.h"
#include "tools/bench/wire_model.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace qlx;
using namespace qlx::bench;

namespace {

// For each line speed it builds a fresh simulator with one node at address 7 and a port at that
// speed. It then times the short and full reads with FastSpeed off and on, and prints one row per
// case. Each row averages the times over `repeat` reads and compares them with the line time that
// lineMillis gives for that read's exchange list.
QCoro::Task<void> runBenchmarks(int waitMs, double latencyMs, int repeat)
{
    std::printf("%-6s %-5s %-8s %10s %10s %8s %12s\n", "baud", "read", "fast", "line ms", "took ms", "ratio",
                "waits ratio");
    for (const int baud : {9600, 19200}) {
        sim::LineSimulator simulator;
        QString error;
        // A failed pty ends the whole run, so the second speed is skipped as well.
        if (!simulator.openPty(&error)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
            co_return;
        }
        simulator.setLatencyMs(latencyMs);
        simulator.setWireTime(true);
        // The node answers at the same speed as the port opened below, so the frames on the wire
        // match the timing model.
        sim::NodeConfig config = sim::defaultNode(7);
        config.baud = baud;
        simulator.addNode(config);

        ComPort port;
        PortSettings s;
        s.port = simulator.stationPath();
        s.baudRate = QString::number(baud);
        port.setSettings(s);
        port.open();
        Transaction line(port);
        line.setAnswerWait(waitMs);
        Tarr_node node;
        node.address = 7;
        // Milliseconds per character at this speed, taken from the port's own character time and
        // passed to lineMillis.
        const double charMs = port.characterMicros() / 1000.0;

        for (const bool full : {false, true}) {
            for (const bool fast : {false, true}) {
                line.setFastSpeed(fast);
                const QList<Exchange> exchanges = readExchanges(full);
                double took = 0;
                for (int i = 0; i < repeat; ++i) {
                    QElapsedTimer t;
                    t.start();
                    // The returned node replaces `node`, so each read starts from whatever the
                    // previous read left in it.
                    node = (co_await Read_node(line, node, full ? QStringLiteral("F") : QStringLiteral("NF"))).node;
                    took += t.nsecsElapsed() / 1e6;
                }
                // Mean time per read; main keeps `repeat` at 1 or more, so this never divides by
                // zero.
                took /= repeat;
                const double wire = lineMillis(exchanges, charMs, latencyMs);
                // The time if every exchange used up its whole answer wait; for example, 4
                // exchanges at 100 ms give 400 ms.
                const double waits = double(exchanges.size()) * waitMs;
                std::printf("%-6d %-5s %-8s %10.1f %10.1f %8.2f %12.3f\n", baud, full ? "full" : "short",
                            fast ? "on" : "off", wire, took, took / wire, took / waits);
            }
        }
        // Closed before the simulator goes out of scope at the end of this iteration.
        port.close();
    }
    std::printf("ratio: time taken / line time; waits ratio: time taken / (exchanges x answer wait)\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Node read benchmark on the simulated line"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("wait"), QStringLiteral("Answer wait, ms (default 100)."), QStringLiteral("ms"),
                      QStringLiteral("100")});
    parser.addOption({QStringLiteral("latency"), QStringLiteral("Node answer latency, ms (default 2)."),
                      QStringLiteral("ms"), QStringLiteral("2")});
    parser.addOption({QStringLiteral("repeat"), QStringLiteral("Reads per case (default 3)."), QStringLiteral("n"),
                      QStringLiteral("3")});
    parser.process(app);

    // `--wait` and `--latency` are passed as parsed, with no bounds; only `--repeat` is raised to
    // at least 1.
    auto task = [&]() -> QCoro::Task<void> {
        co_await runBenchmarks(parser.value(QStringLiteral("wait")).toInt(),
                               parser.value(QStringLiteral("latency")).toDouble(),
                               std::max(1, parser.value(QStringLiteral("repeat")).toInt()));
        QCoreApplication::quit();
    };
    // The coroutine starts once exec runs the event loop, which delivers the line's I/O to it;
    // after the benchmarks it calls quit, which ends exec.
    QTimer::singleShot(0, &app, [&] { task(); });
    return QCoreApplication::exec();
}
