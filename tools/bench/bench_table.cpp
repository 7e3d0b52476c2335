// History table benchmark (not a test): a day of 255 nodes polled at the fastest
// line rate (about 4 million rows of "Вид 1", 340 thousand of "Вид 2") loaded the
// way the table window loads them, sorted and grouped by the window's own grid
// model, then exported to each format.
//
// For each engine it reports the count, the load of each view (time, memory per
// row), the sort and the grouping, and each export (time, peak memory, file
// size), each with the longest stall of the event loop meanwhile, measured as
// the longest gap between the ticks of a 10 ms timer.
//
// With --poll N (the default, 255) the history database is that of a station
// engine on a fresh station folder whose N nodes are polled back to back on the
// same event loop during every step, as when the operator opens the table while
// the station runs: the line is the simulator, as the quorlex-sim program (or in
// this process when the program cannot start), and the polls are recorded to
// the same database the table reads. Each step also reports the polls the
// station recorded meanwhile and the history writes it lost.
#include "base/node_table.h"
#include "base/station_folder.h"
#include "engine/history_session.h"
#include "engine/node_list.h"
#include "engine/station_engine.h"
#include "storage/history_db.h"
#include "tools/bench/sim_setups.h"
#include "tools/sim/line_simulator.h"
#include "windows/sensors_table_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace qlx;
using namespace std::chrono_literals;

namespace {

constexpr int kNodes = 255;
constexpr int kChannelsPerNode = 12;

const char kUsage[] =
    "usage: quorlex-bench-table [--rows N] [--engine sqlite|postgresql|both] [--poll N] [--keep DIR]\n"
    "\n"
    "  --rows N     rows of \"Вид 1\" (default 4080000: 255 nodes, 12 channels, 1333 passes)\n"
    "  --engine E   sqlite, postgresql or both (default both)\n"
    "  --poll N     a station polls N simulated nodes (0..255, default 255) on the same\n"
    "               event loop during every step, recording to the database the table\n"
    "               reads; 0: no station\n"
    "  --keep DIR   keep the exported files in DIR (default: written to a temporary folder\n"
    "               and removed)\n"
    "  --help       print this and exit\n"
    "\n"
    "PostgreSQL runs on a throwaway server (scripts/pg-test-server.sh) on $QLX_PG_PORT\n"
    "(default 54341). The simulated line is the quorlex-sim program ($QLX_SIM names\n"
    "another one; when it cannot start, the simulator runs in this process).\n";

constexpr int kBaud = 19200;

qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Starts peak-memory counting afresh.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// CPU time of the calling thread, in ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest gap between ticks of a 10 ms timer while it runs ("stall"), and the
// most CPU time the event loop's thread spent between two ticks ("busy"): on a
// shared machine the gap also holds the time other programs had the processor,
// the busy time only what this thread did without returning to its loop.
class StallMeter {
public:
    StallMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastCpu = threadCpuMs();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(10);
    }
    QString text()
    {
        tick();
        if (qEnvironmentVariableIsSet("QLX_BENCH_WHEN"))
            return QStringLiteral("%1 ms (busy %2 ms; the stall ending %3 ms, the busy time %4 ms into the step)")
                .arg(m_longest).arg(qRound(m_longestCpu)).arg(m_stallAt).arg(m_busyAt);
        return QStringLiteral("%1 ms (busy %2 ms)").arg(m_longest).arg(qRound(m_longestCpu));
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const double cpu = threadCpuMs();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_stallAt = now;
        }
        if (cpu - m_lastCpu > m_longestCpu) {
            m_longestCpu = cpu - m_lastCpu;
            m_busyAt = now;
        }
        m_last = now;
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
    qint64 m_busyAt = 0;
    qint64 m_stallAt = 0;
};

// A station polling beside the table work: the engine on the bench's station
// folder, its nodes on the simulated line, polled back to back and recorded to
// the history database and the daily logs as a running station does.
class PollingStation {
public:
    explicit PollingStation(StationEngine &engine) : m_engine(engine)
    {
        QObject::connect(&engine.station(), &Station::pollRecorded, &m_context, [this] { ++m_polls; });
        QObject::connect(&engine.station().eventLog(), &EventLog::appended, &m_context, [this](const QString &line) {
            if (line.contains(QStringLiteral("Ошибка записи в базу данных")))
                ++m_lostRows;
        });
    }

    // The line with nodes 1..n, the port opened on it, the nodes ticked, the run
    // switched on and its first (full) pass done. False when something failed (said).
    QCoro::Task<bool> start(int nodes)
    {
        if (!co_await openLine(nodes))
            co_return false;
        Station &station = m_engine.station();
        PortSettings s;
        s.port = m_path;
        s.baudRate = QString::number(kBaud);
        station.comPort().setSettings(s);
        try {
            station.comPort().open();
        } catch (const PortError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            co_return false;
        }
        station.line().setAnswerWait(100);
        station.line().setFastSpeed(true);
        station.settings().setRecordInDb(true);
        station.settings().setRecordInFile(true);
        for (int a = 1; a <= nodes; ++a) {
            station.nodeList().append(node_item_text(a, a));
            station.nodeList().setChecked(a - 1, true);
        }
        // A full first pass of 255 nodes would take minutes on the line. The run is
        // switched on while the node table is still empty, so its full pass finds
        // nothing; then the table gets nodes 1..n with the setup a full pass would
        // read (the simulator's nodes carry the default content of their address),
        // and the short passes that follow back to back poll them.
        m_engine.polling().setInterval(0);
        bool full = false;
        QObject context;
        QObject::connect(&m_engine.polling(), &Polling::passFinished, &context, [&](const QString &mode) {
            full = full || mode == QStringLiteral("F");
        });
        m_run.emplace(m_engine.polling().mnu_refreshClick());
        while (!full && m_engine.polling().running())
            co_await QCoro::sleepFor(5ms);
        if (!full) {
            std::fprintf(stderr, "the polling run ended before its first pass\n");
            co_return false;
        }
        bench::fill_setups_from_sim(nodes);
        for (int a = 1; a <= nodes; ++a) {
            arr_nodes[a].setups_read = std::uint16_t((1u << kChannelsPerNode) - 1);
            arr_nodes[a].address = a;
        }
        found_count = nodes;
        std::printf("station: %d nodes at %d baud on %s, polled back to back\n", nodes, kBaud,
                    m_process.state() == QProcess::Running ? "quorlex-sim" : "the simulator in this process");
        co_return true;
    }

    // Polls recorded per second over `ms` of polling alone.
    QCoro::Task<double> rateAlone(int ms)
    {
        const qint64 before = m_polls;
        QElapsedTimer clock;
        clock.start();
        co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        co_return double(m_polls - before) * 1000.0 / double(std::max<qint64>(1, clock.elapsed()));
    }

    qint64 polls() const { return m_polls; }
    qint64 lostRows() const { return m_lostRows; }

    QCoro::Task<void> stop()
    {
        m_engine.polling().stop();
        if (m_run)
            co_await std::move(*m_run);
        m_run.reset();
        m_engine.station().comPort().close();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            co_await qCoro(&m_process, &QProcess::finished, 5s);
        }
    }

private:
    // quorlex-sim with nodes 1..n behind a link in a temporary folder, or the
    // simulator in this process when the program cannot start.
    QCoro::Task<bool> openLine(int nodes)
    {
        // Nodes with the default content of their address, at the station's speed.
        QJsonArray list;
        for (int a = 1; a <= nodes; ++a)
            list.append(QJsonObject{{QStringLiteral("address"), a}, {QStringLiteral("baud"), kBaud}});
        const QString scenario = m_dir.filePath(QStringLiteral("line.json"));
        QFile file(scenario);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("nodes"), list}}).toJson());
        file.close();
        const QString program = qEnvironmentVariableIsSet("QLX_SIM") ? qEnvironmentVariable("QLX_SIM")
                                                                     : QStringLiteral(QLX_SIM_PROGRAM);
        m_path = m_dir.filePath(QStringLiteral("line"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments{QStringLiteral("--scenario"), scenario, QStringLiteral("--link"), m_path};
        bool separate = false;
        if (!program.isEmpty() && m_dir.isValid())
            separate = co_await qCoro(m_process).start(program, arguments);
        while (separate && !m_process.canReadLine()) {
            const auto ready = co_await qCoro(&m_process, &QProcess::readyReadStandardOutput, 10s);
            separate = ready.has_value();
        }
        if (separate)
            co_return true;
        std::fprintf(stderr, "%s did not start; the simulator runs in this process\n", qPrintable(program));
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            co_await qCoro(&m_process, &QProcess::finished, 5s);
        }
        m_inProcess = std::make_unique<sim::LineSimulator>();
        QString error;
        if (!m_inProcess->openPty(&error)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
            co_return false;
        }
        for (int a = 1; a <= nodes; ++a) {
            sim::NodeConfig config = sim::defaultNode(a);
            config.baud = kBaud;
            m_inProcess->addNode(config);
        }
        m_path = m_inProcess->stationPath();
        co_return true;
    }

    StationEngine &m_engine;
    QTemporaryDir m_dir;
    QProcess m_process;
    std::unique_ptr<sim::LineSimulator> m_inProcess;
    QString m_path;
    std::optional<QCoro::Task<void>> m_run;
    QObject m_context;
    qint64 m_polls = 0;
    qint64 m_lostRows = 0;
};

// What the station did during one step: polls recorded (and per second) and
// history history rows not written; empty without a station.
class PollMeter {
public:
    explicit PollMeter(const PollingStation *station)
        : m_station(station),
          m_polls(station ? station->polls() : 0),
          m_lost(station ? station->lostRows() : 0)
    {
        m_clock.start();
    }
    QString text() const
    {
        if (!m_station)
            return {};
        const qint64 polls = m_station->polls() - m_polls;
        const qint64 lost = m_station->lostRows() - m_lost;
        QString text = QStringLiteral("%1 (%2/s)").arg(polls).arg(double(polls) * 1000.0 / double(std::max<qint64>(1, m_clock.elapsed())), 0, 'f', 1);
        if (lost > 0)
            text += QStringLiteral(", %1 history rows not written").arg(lost);
        return text;
    }

private:
    const PollingStation *m_station;
    qint64 m_polls;
    qint64 m_lost;
    QElapsedTimer m_clock;
};

bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s\n-> %s\n", qPrintable(sql.left(200)), qPrintable(q.lastError().text()));
    return false;
}

// Fills the day inside the database itself: passes every `step` seconds from
// 01.03.2026 00:00:00, every node, every channel.
bool fill(TDM_local &dm, qint64 rows)
{
    const qint64 passes = std::max<qint64>(1, rows / (kNodes * kChannelsPerNode));
    const double step = 86400.0 / double(passes);
    QSqlDatabase db = QSqlDatabase::cloneDatabase(dm.ADOCon(), QStringLiteral("bench_fill"));
    bool ok = db.open() && exec(db, QStringLiteral("delete from Sensors_history"));
    if (dm.engine() == HistoryEngine::PostgreSQL) {
        ok = ok
            && exec(db, QStringLiteral("insert into Sensors_history (sensor, chanel, nu, vu, izm, rec_time) "
                                       "select n, c, -1.5, 100.25, (p %% 1000) + c / 10.0, "
                                       "timestamp '2026-03-01 00:00:00' + make_interval(secs => floor(p * %1)) "
                                       "from generate_series(0, %2) p, generate_series(1, %3) n, generate_series(1, 12) c")
                            .replace(QStringLiteral("%%"), QStringLiteral("%"))
                            .arg(step)
                            .arg(passes - 1)
                            .arg(kNodes))
            // A day's rows come in over the day, and the server's autovacuum keeps up with
            // them; rows put in at once leave that work to the first readers (hint bits, the
            // visibility map) and to an autovacuum run in the middle of the measurement.
            // Vacuumed and checkpointed, the table is as a day of polling leaves it.
            && exec(db, QStringLiteral("vacuum analyze Sensors_history")) && exec(db, QStringLiteral("checkpoint"));
    } else {
        ok = ok && db.transaction()
            && exec(db, QStringLiteral("with recursive p(i) as (select 0 union all select i + 1 from p where i < %1), "
                                       "n(i) as (select 1 union all select i + 1 from n where i < %2), "
                                       "c(i) as (select 1 union all select i + 1 from c where i < 12) "
                                       "insert into Sensors_history (sensor, chanel, nu, vu, izm, rec_time) "
                                       "select n.i, c.i, -1.5, 100.25, (p.i % 1000) + c.i / 10.0, "
                                       "strftime('%Y-%m-%d %H:%M:%S', '2026-03-01 00:00:00', '+' || cast(p.i * %3 as integer) || ' seconds') "
                                       "from p, n, c")
                            .arg(passes - 1)
                            .arg(kNodes)
                            .arg(step))
            && db.commit() && exec(db, QStringLiteral("analyze"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench_fill"));
    return ok;
}

QCoro::Task<void> runEngine(QString engine, qint64 rows, int pollNodes, QString keep)
{
    // The station folder of the engine whose database the table reads.
    QTemporaryDir home;
    const StationFolder folder(home.path());
    QString made;
    if (!StationEngine::initialiseFolder(folder, QString(), &made)) {
        std::fprintf(stderr, "station folder: %s\n", qPrintable(made));
        co_return;
    }
    const QString bd = folder.bdDir();
    QTemporaryDir pg;
    const QString script = QStringLiteral(QLX_PG_SCRIPT_DEFAULT);
    if (engine == QLatin1String("sqlite")) {
        try {
            write_sqlite_link(bd);
        } catch (const HistoryDbError &) {
            // the database's opening below says what is wrong
        }
    } else {
        if (QProcess::execute(script, {QStringLiteral("start"), pg.path()}) != 0) {
            std::fprintf(stderr, "no PostgreSQL server\n");
            co_return;
        }
        QFile link(QDir(bd).filePath(QString::fromLatin1(kLinkFileName)));
        link.open(QIODevice::WriteOnly | QIODevice::Truncate);
        link.write(QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=quorlex_test;User ID=postgres\n")
                       .arg(pg.path())
                       .arg(qEnvironmentVariableIntValue("QLX_PG_PORT"))
                       .toUtf8());
    }
    {
        reset_node_table_state();
        StationEngine station(folder);
        TDM_local &dm = station.database();
        if (!station.openDatabase()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(engine), qPrintable(station.databaseError()));
            co_return;
        }
        QElapsedTimer clock;
        clock.start();
        if (!fill(dm, rows))
            co_return;
        std::printf("%s: filled in %.1f s\n", qPrintable(engine), clock.elapsed() / 1000.0);
        std::fflush(stdout);
        std::unique_ptr<PollingStation> polling;
        if (pollNodes > 0) {
            polling = std::make_unique<PollingStation>(station);
            if (!station.openDailyLogs() || !co_await polling->start(pollNodes)) {
                std::fprintf(stderr, "%s: the polling station did not start\n", qPrintable(engine));
                co_await polling->stop();
                co_return;
            }
            const double alone = co_await polling->rateAlone(5000);
            std::printf("%s: polling alone records %.1f polls/s\n", qPrintable(engine), alone);
            std::fflush(stdout);
        }

        HistorySession session(dm, {QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59))});
        {
            StallMeter stall;
            const PollMeter polls(polling.get());
            clock.restart();
            const HistorySession::OpenResult opened = co_await session.open();
            std::printf("| %s | count | %lld rows | %.2f s | | %s | %s |\n", qPrintable(engine),
                        static_cast<long long>(opened.count), clock.elapsed() / 1000.0,
                        qPrintable(stall.text()), qPrintable(polls.text()));
            std::fflush(stdout);
        }
        for (const HistoryView view : {HistoryView::Cross, HistoryView::Rows}) {
            const qint64 before = statusKb("VmRSS:");
            resetPeak();
            StallMeter stall;
            const PollMeter polls(polling.get());
            clock.restart();
            if (!co_await session.load(view)) {
                std::fprintf(stderr, "load failed: %s\n", qPrintable(session.error()));
                if (polling)
                    co_await polling->stop();
                co_return;
            }
            const double seconds = clock.elapsed() / 1000.0;
            const qint64 n = session.table(view)->rowCount();
            std::printf("| %s | load %s | %lld rows | %.1f s | %.0f B/row store, %.0f B/row peak | %s | %s |\n",
                        qPrintable(engine), view == HistoryView::Rows ? "Вид 1" : "Вид 2", static_cast<long long>(n),
                        seconds, double(session.table(view)->memoryBytes()) / double(std::max<qint64>(1, n)),
                        double(statusKb("VmHWM:") - before) * 1024.0 / double(std::max<qint64>(1, n)),
                        qPrintable(stall.text()), qPrintable(polls.text()));
            std::fflush(stdout);
        }
        // Sorting and grouping as the window's grid does them, a table view on the model.
        const auto arrange = [&](HistoryView view, const char *what, const std::function<void(HistoryTreeModel &)> &ask)
            -> QCoro::Task<void> {
            HistoryTreeModel model(view);
            QTableView grid;
            grid.setModel(&model);
            grid.resize(900, 500);
            model.setTable(session.table(view));
            if (model.isArranging())
                co_await qCoro(&model, &HistoryTreeModel::arranged);
            StallMeter stall;
            const PollMeter polls(polling.get());
            clock.restart();
            ask(model);
            if (model.isArranging())
                co_await qCoro(&model, &HistoryTreeModel::arranged);
            std::printf("| %s | %s | %lld rows | %.1f s | | %s | %s |\n", qPrintable(engine), what,
                        static_cast<long long>(session.table(view)->rowCount()), clock.elapsed() / 1000.0,
                        qPrintable(stall.text()), qPrintable(polls.text()));
            std::fflush(stdout);
        };
        co_await arrange(HistoryView::Rows, "sort Вид 1 by value", [](HistoryTreeModel &m) { m.sort(4, Qt::AscendingOrder); });
        co_await arrange(HistoryView::Cross, "group Вид 2 by node", [](HistoryTreeModel &m) {
            GridLayout layout = GridLayout::defaults(HistoryView::Cross);
            layout.groups = {1};
            m.arrange(layout);
        });
        co_await arrange(HistoryView::Rows, "group Вид 1 by node", [](HistoryTreeModel &m) {
            GridLayout layout = GridLayout::defaults(HistoryView::Rows);
            layout.groups = {1};
            m.arrange(layout);
        });

        QTemporaryDir out;
        const QString folder = keep.isEmpty() ? out.path() : keep;
        for (const ExportFormat format : {ExportFormat::Html, ExportFormat::Excel, ExportFormat::Text}) {
            const qint64 before = statusKb("VmRSS:");
            resetPeak();
            StallMeter stall;
            const PollMeter polls(polling.get());
            clock.restart();
            const QString chosen = QDir(folder).filePath(QStringLiteral("%1-day").arg(engine));
            const QString failed = co_await (session.exportTo(format, chosen, GridLayout::defaults(HistoryView::Rows),
                                                         GridLayout::defaults(HistoryView::Cross)));
            const QStringList files = export_targets(format, chosen);
            std::printf("| %s | export %s | %.0f + %.0f MB | %.1f s | peak +%lld MB | %s | %s |%s\n",
                        qPrintable(engine), qPrintable(export_extension(format)),
                        QFileInfo(files.at(0)).size() / 1e6, QFileInfo(files.at(1)).size() / 1e6,
                        clock.elapsed() / 1000.0, static_cast<long long>((statusKb("VmHWM:") - before) / 1024),
                        qPrintable(stall.text()), qPrintable(polls.text()), qPrintable(failed));
            std::fflush(stdout);
            if (keep.isEmpty())
                for (const QString &file : files)
                    QFile::remove(file);
        }
        if (polling)
            co_await polling->stop();
    }
    if (engine != QLatin1String("sqlite"))
        QProcess::execute(script, {QStringLiteral("stop"), pg.path()});
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    qint64 rows = qint64(kNodes) * kChannelsPerNode * 1333;
    QString engine = QStringLiteral("both");
    QString keep;
    int poll = kNodes;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool known = a == QLatin1String("--rows") || a == QLatin1String("--engine") || a == QLatin1String("--keep")
            || a == QLatin1String("--poll");
        if (!known || i + 1 >= args.size()) {
            std::fprintf(stderr, "quorlex-bench-table: %s %s\n%s", qPrintable(a),
                         known ? "needs a value" : "is not an option", kUsage);
            return 2;
        }
        const QString value = args.at(++i);
        if (a == QLatin1String("--rows"))
            rows = value.toLongLong();
        else if (a == QLatin1String("--engine"))
            engine = value;
        else if (a == QLatin1String("--poll")) {
            bool ok = false;
            poll = value.toInt(&ok);
            if (!ok || poll < 0 || poll > kNodes) {
                std::fprintf(stderr, "quorlex-bench-table: --poll takes 0..%d\n%s", kNodes, kUsage);
                return 2;
            }
        }
        else
            keep = value;
    }
    if (rows <= 0 || (engine != QLatin1String("both") && engine != QLatin1String("sqlite") && engine != QLatin1String("postgresql"))) {
        std::fprintf(stderr, "quorlex-bench-table: bad --rows or --engine\n%s", kUsage);
        return 2;
    }
    if (!keep.isEmpty() && !QDir().mkpath(keep)) {
        std::fprintf(stderr, "quorlex-bench-table: cannot make %s\n", qPrintable(keep));
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QLX_PG_PORT"))
        qputenv("QLX_PG_PORT", "54341");
    std::printf("| engine | step | size | time | memory | longest stall (busy) | polls beside |\n"
                "|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    auto all = [](QString engine, qint64 rows, int poll, QString keep) -> QCoro::Task<void> {
        for (const char *e : {"sqlite", "postgresql"})
            if (engine == QLatin1String("both") || engine == QLatin1String(e)) {
                co_await runEngine(QString::fromLatin1(e), rows, poll, keep);
                std::fflush(stdout);
            }
        QCoreApplication::quit();
    }(engine, rows, poll, keep);
    if (!all.isReady())
        return QCoreApplication::exec();
    return 0;
}
