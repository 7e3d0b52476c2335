// Polling on a degraded line: how many passes record a node whose answers are
// damaged (a wrong checksum) with a given probability, and how long after a
// line cut the node's rows resume.
//
// For each damage rate: one node on a simulated line (in this process, wire time
// at 19200 baud, answer wait 100 ms, FastSpeed on), the station's real polling
// run with passes back to back. The first --passes passes (the "F" pass
// included) are counted, and the polls recorded among them. Then every node
// falls silent for --cut seconds; the node is excluded and tested again every
// second; the time from the line's return to the node's first recorded poll is
// measured (up to --give-up seconds).
//
//   quorlex-bench-degraded [--rates 5,10,20] [--passes 15] [--cut 6] [--give-up 120]
#include "engine/node_list.h"
#include "base/node_table.h"
#include "engine/station_engine.h"
#include "tools/sim/line_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace qlx;
using namespace std::chrono_literals;

namespace {

constexpr int kBaud = 19200;
constexpr int kAddress = 5;
constexpr int kAnswerWaitMs = 100;

struct Figures {
    int passes = 0;
    int recorded = 0;
    double resumeS = -1; // -1: no row within the give-up time
};

QCoro::Task<std::optional<Figures>> measure(double rate, int passes, int cutS, int giveUpS)
{
    sim::LineSimulator sim;
    QString error;
    if (!sim.openPty(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        co_return std::nullopt;
    }
    sim.setWireTime(true);
    sim::NodeConfig config = sim::defaultNode(kAddress);
    config.baud = kBaud;
    config.faults.badCrc = rate;
    config.faults.seed = 29;
    sim::Node *node = sim.addNode(config);

    reset_node_table_state();
    QTemporaryDir dir;
    const StationFolder folder(dir.path());
    if (!StationEngine::initialiseFolder(folder, sim.stationPath(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        co_return std::nullopt;
    }
    StationEngine engine(folder);
    if (!engine.openDailyLogs() || !engine.openDatabase()) {
        std::fprintf(stderr, "cannot open the logs or the history database in %s\n", qPrintable(dir.path()));
        co_return std::nullopt;
    }
    Station &station = engine.station();
    PortSettings s;
    s.port = sim.stationPath();
    s.baudRate = QString::number(kBaud);
    station.comPort().setSettings(s);
    try {
        station.comPort().open();
    } catch (const PortError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        co_return std::nullopt;
    }
    station.line().setAnswerWait(kAnswerWaitMs);
    station.line().setFastSpeed(true);
    arr_nodes[1].address = kAddress;
    found_count = 1;
    station.nodeList().append(node_item_text(1, kAddress));
    station.nodeList().setChecked(0, true);
    Polling &polling = engine.polling();
    polling.setView(engine.headlessView());
    polling.setInterval(0);
    polling.setNodeRetryInterval(1000);

    Figures f;
    int passesSeen = 0;
    int recordedSeen = 0;
    QElapsedTimer sinceReturn;
    QObject::connect(&polling, &Polling::passFinished, &polling, [&] { ++passesSeen; });
    QObject::connect(&station, &Station::pollRecorded, &polling, [&] {
        ++recordedSeen;
        if (sinceReturn.isValid() && f.resumeS < 0)
            f.resumeS = sinceReturn.elapsed() / 1000.0;
    });
    std::optional<QCoro::Task<void>> run;
    run.emplace(polling.mnu_refreshClick());

    while (passesSeen < passes)
        co_await QCoro::sleepFor(5ms);
    f.passes = passesSeen;
    f.recorded = recordedSeen;

    node->faults().silent = true;
    co_await QCoro::sleepFor(std::chrono::seconds(cutS));
    node->faults().silent = false;
    sinceReturn.start();
    while (f.resumeS < 0 && sinceReturn.elapsed() < giveUpS * 1000)
        co_await QCoro::sleepFor(5ms);

    polling.stop();
    co_await std::move(*run);
    station.comPort().close();
    co_return f;
}

QCoro::Task<int> benchmark(QList<double> rates, int passes, int cutS, int giveUpS)
{
    std::printf("one node, %d baud, answer wait %d ms, FastSpeed on, passes back to back\n", kBaud, kAnswerWaitMs);
    std::printf("%-8s %-16s %s\n", "damaged", "passes recorded", "first row after a line cut");
    for (const double rate : rates) {
        const std::optional<Figures> f = co_await measure(rate, passes, cutS, giveUpS);
        if (!f)
            co_return 1;
        const QString resume =
            f->resumeS < 0 ? QStringLiteral("none within %1 s").arg(giveUpS) : QStringLiteral("%1 s").arg(f->resumeS, 0, 'f', 1);
        std::printf("%5.0f %%  %6d of %-6d %s (cut of %d s)\n", rate * 100, f->recorded, f->passes, qPrintable(resume),
                    cutS);
        std::fflush(stdout);
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Polling on a line with damaged answers."));
    parser.addHelpOption();
    const QCommandLineOption ratesOption(QStringLiteral("rates"), QStringLiteral("Damage rates in percent."),
                                         QStringLiteral("list"), QStringLiteral("5,10,20"));
    const QCommandLineOption passesOption(QStringLiteral("passes"), QStringLiteral("Passes counted."),
                                          QStringLiteral("n"), QStringLiteral("15"));
    const QCommandLineOption cutOption(QStringLiteral("cut"), QStringLiteral("Length of the line cut, s."),
                                       QStringLiteral("s"), QStringLiteral("6"));
    const QCommandLineOption giveUpOption(QStringLiteral("give-up"),
                                          QStringLiteral("Longest wait for the first row after the cut, s."),
                                          QStringLiteral("s"), QStringLiteral("120"));
    parser.addOptions({ratesOption, passesOption, cutOption, giveUpOption});
    parser.process(app);
    QList<double> rates;
    for (const QString &r : parser.value(ratesOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        rates << r.toDouble() / 100.0;
    const int passes = qMax(1, parser.value(passesOption).toInt());
    const int cutS = qMax(1, parser.value(cutOption).toInt());
    const int giveUpS = qMax(1, parser.value(giveUpOption).toInt());

    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        [](QList<double> rates, int passes, int cutS, int giveUpS, int *status) -> QCoro::Task<void> {
            *status = co_await benchmark(rates, passes, cutS, giveUpS);
            QCoreApplication::quit();
        }(rates, passes, cutS, giveUpS, &status);
    });
    app.exec();
    return status;
}
