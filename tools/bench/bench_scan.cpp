// Times what costs a silent address on the line, as a ratio to the line's own
// time computed from the frames the simulated line carried: a scan of addresses
// 1..255 by quorlex-ctl, the wizard's scan, and a short polling pass over 16 nodes
// of which 8 are silent (three presence tests each). The line's own time is every
// request and answer at the line speed with the 3.5-character silence ending each
// frame, the node's latency for an answer, and one answer wait for a request that
// got none.
//
//   quorlex-bench-scan [--wait MS] [--baud N]
#include "base/node_table.h"
#include "engine/node_list.h"
#include "engine/station_engine.h"
#include "engine/wizard.h"
#include "tools/ctl/ctl_app.h"
#include "tools/sim/line_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace qlx;

namespace {

constexpr double kLatencyMs = 2.0;

// Frames the simulated line carried while a case ran.
struct WireLog {
    int requests = 0;
    int answers = 0;
    double requestChars = 0;
    double answerChars = 0;

    WireLog(sim::LineSimulator &simulator, QObject *context)
    {
        QObject::connect(&simulator, &sim::LineSimulator::frameReceived, context, [this](const QByteArray &frame) {
            ++requests;
            requestChars += frame.size() + 3.5;
        });
        QObject::connect(&simulator, &sim::LineSimulator::answerSent, context, [this](const QByteArray &answer) {
            ++answers;
            answerChars += answer.size() + 3.5;
        });
    }
    double lineMillis(double charMs, int waitMs) const
    {
        return (requestChars + answerChars) * charMs + answers * kLatencyMs + double(requests - answers) * waitMs;
    }
};

void report(const char *what, const WireLog &log, double tookMs, double charMs, int waitMs)
{
    const double line = log.lineMillis(charMs, waitMs);
    std::printf("%-36s %6d %6d %10.1f %10.1f %7.3f\n", what, log.requests, log.answers, line, tookMs, tookMs / line);
}

QCoro::Task<void> runBenchmarks(int waitMs, int baud)
{
    std::printf("%-36s %6s %6s %10s %10s %7s\n", "case", "frames", "answ", "line ms", "took ms", "ratio");
    QTemporaryDir dir;
    const StationFolder folder(dir.path());
    sim::LineSimulator simulator;
    QString error;
    if (!StationEngine::initialiseFolder(folder, QString(), &error) || !simulator.openPty(&error)) {
        std::fprintf(stderr, "set-up: %s\n", qPrintable(error));
        co_return;
    }
    simulator.setLatencyMs(kLatencyMs);
    simulator.setWireTime(true);
    for (const int a : {17, 200}) {
        sim::NodeConfig config = sim::defaultNode(a);
        config.baud = baud;
        simulator.addNode(config);
    }

    // quorlex-ctl --baud N --wait MS scan, through the tool's own code.
    {
        QObject context;
        const WireLog log(simulator, &context);
        const ctl::Options options = ctl::parse_arguments(
            {QStringLiteral("--port"), simulator.stationPath(), QStringLiteral("--baud"), QString::number(baud),
             QStringLiteral("--wait"), QString::number(waitMs), QStringLiteral("scan")});
        ctl::Output quiet{[](const QString &) {}, [](const QString &) {}, {}};
        QElapsedTimer t;
        t.start();
        co_await ctl::run(options, quiet);
        // The tool's port: 8 data bits, no parity, 2 stop bits, as the station's.
        report("quorlex-ctl scan 1..255, 2 nodes", log, t.nsecsElapsed() / 1e6, 11.0 * 1000.0 / baud, waitMs);
    }

    reset_node_table_state();
    StationEngine engine(folder);
    PortSettings s;
    s.port = simulator.stationPath();
    s.baudRate = QString::number(baud);
    engine.station().comPort().setSettings(s);
    engine.station().comPort().open();
    Transaction &line = engine.station().line();
    line.setAnswerWait(waitMs);
    line.setFastSpeed(true);
    const double charMs = engine.station().comPort().characterMicros() / 1000.0;

    // The wizard's scan.
    {
        QObject context;
        const WireLog log(simulator, &context);
        auto *wizard = new Wizard(line, &engine);
        QElapsedTimer t;
        t.start();
        co_await wizard->scan();
        report("wizard scan 1..255, 2 nodes", log, t.nsecsElapsed() / 1e6, charMs, waitMs);
        wizard->release();
    }

    // A short polling pass over 16 nodes, 8 of them silent.
    {
        for (int a = 1; a <= 8; ++a) {
            sim::NodeConfig config = sim::defaultNode(a);
            config.baud = baud;
            simulator.addNode(config);
        }
        for (int k = 1; k <= 16; ++k) {
            const int address = k <= 8 ? k : 100 + k; // 109..116 answer nobody
            found_count += 1;
            arr_nodes.place(found_count, address);
            engine.station().nodeList().append(node_item_text(found_count, address));
            engine.station().nodeList().setChecked(found_count - 1, true);
        }
        engine.polling().setNodeRetryInterval(0);
        engine.polling().setInterval(3600 * 1000);
        QObject context;
        std::optional<WireLog> log;
        QElapsedTimer t;
        double tookMs = 0;
        QObject::connect(&engine.polling(), &Polling::passFinished, &context, [&](const QString &mode) {
            if (mode == QStringLiteral("F")) {
                // The silent nodes were excluded; ticked again, the next pass tests them.
                for (int k = 0; k < 16; ++k)
                    engine.station().nodeList().setChecked(k, true);
                log.emplace(simulator, &context);
                t.start();
            } else if (log && tookMs == 0) {
                tookMs = t.nsecsElapsed() / 1e6;
                engine.polling().stop();
            }
        });
        co_await engine.polling().mnu_refreshClick();
        if (log)
            report("polling pass, 16 nodes, 8 silent", *log, tookMs, charMs, waitMs);
    }
    std::printf("line ms: frames and answers at the line speed with their 3.5-character gaps, the node's latency,\n"
                "one answer wait per request without an answer; ratio: took / line\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Scan and silent-node benchmark on the simulated line"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("wait"), QStringLiteral("Answer wait, ms (default 100)."), QStringLiteral("ms"),
                      QStringLiteral("100")});
    parser.addOption({QStringLiteral("baud"), QStringLiteral("Line speed (default 9600)."), QStringLiteral("n"),
                      QStringLiteral("9600")});
    parser.process(app);

    auto task = [&]() -> QCoro::Task<void> {
        co_await runBenchmarks(parser.value(QStringLiteral("wait")).toInt(), parser.value(QStringLiteral("baud")).toInt());
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, &app, [&] { task(); });
    return QCoreApplication::exec();
}
