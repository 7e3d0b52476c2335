// History table benchmark (not a test): a day of 255 nodes polled at the fastest
// line rate (about 4 million rows of "Вид 1", 340 thousand of "Вид 2") loaded the
// way the table window loads them, sorted and grouped by the window's own grid
// model, then exported to each format.
//
// For each engine it reports the count, the load of each view (time, memory per
// row), the sort and the grouping, and each export (time, peak memory, file
// size), each with the longest stall of the event loop meanwhile, measured as
// the longest gap between the ticks of a 10 ms timer.
#include "engine/history_session.h"
#include "storage/unit_dm.h"
#include "windows/sensors_table_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <functional>

using namespace qlx;

namespace {

constexpr int kNodes = 255;
constexpr int kChannels = 12;

const char kUsage[] =
    "usage: quorlex-bench-table [--rows N] [--engine sqlite|postgresql|both] [--keep DIR]\n"
    "\n"
    "  --rows N     rows of \"Вид 1\" (default 4080000: 255 nodes, 12 channels, 1333 passes)\n"
    "  --engine E   sqlite, postgresql or both (default both)\n"
    "  --keep DIR   keep the exported files in DIR (default: written to a temporary folder\n"
    "               and removed)\n"
    "  --help       print this and exit\n"
    "\n"
    "PostgreSQL runs on a throwaway server (scripts/pg-test-server.sh) on $QLX_PG_PORT\n"
    "(default 54341).\n";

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
            return QStringLiteral("%1 ms (busy %2 ms, ending %3 ms into the step)").arg(m_longest).arg(qRound(m_longestCpu)).arg(m_busyAt);
        return QStringLiteral("%1 ms (busy %2 ms)").arg(m_longest).arg(qRound(m_longestCpu));
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const double cpu = threadCpuMs();
        m_longest = std::max(m_longest, now - m_last);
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
    const qint64 passes = std::max<qint64>(1, rows / (kNodes * kChannels));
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
            && exec(db, QStringLiteral("analyze Sensors_history"));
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

QCoro::Task<void> runEngine(QString engine, qint64 rows, QString keep)
{
    QTemporaryDir home;
    const QString bd = home.filePath(QStringLiteral("bd"));
    QDir().mkpath(bd);
    QTemporaryDir pg;
    const QString script = QStringLiteral(QLX_PG_SCRIPT_DEFAULT);
    if (engine == QLatin1String("sqlite")) {
        write_sqlite_link(bd);
    } else {
        if (QProcess::execute(script, {QStringLiteral("start"), pg.path()}) != 0) {
            std::fprintf(stderr, "no PostgreSQL server\n");
            co_return;
        }
        QFile link(QDir(bd).filePath(QString::fromLatin1(kLinkFileName)));
        link.open(QIODevice::WriteOnly);
        link.write(QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=quorlex_test;User ID=postgres\n")
                       .arg(pg.path())
                       .arg(qEnvironmentVariableIntValue("QLX_PG_PORT"))
                       .toUtf8());
    }
    {
        TDM_local dm;
        if (!dm.open_history_database(bd)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(engine), qPrintable(dm.last_error()));
            co_return;
        }
        QElapsedTimer clock;
        clock.start();
        if (!fill(dm, rows))
            co_return;
        std::printf("%s: filled in %.1f s\n", qPrintable(engine), clock.elapsed() / 1000.0);

        HistorySession session(dm, {QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59))});
        {
            StallMeter stall;
            clock.restart();
            const HistorySession::OpenResult opened = co_await session.open();
            std::printf("| %s | count | %lld rows | %.2f s | | %s |\n", qPrintable(engine),
                        static_cast<long long>(opened.count), clock.elapsed() / 1000.0,
                        qPrintable(stall.text()));
        }
        for (const HistoryView view : {HistoryView::Cross, HistoryView::Rows}) {
            const qint64 before = statusKb("VmRSS:");
            resetPeak();
            StallMeter stall;
            clock.restart();
            if (!co_await session.load(view)) {
                std::fprintf(stderr, "load failed: %s\n", qPrintable(session.error()));
                co_return;
            }
            const double seconds = clock.elapsed() / 1000.0;
            const qint64 n = session.table(view)->rowCount();
            std::printf("| %s | load %s | %lld rows | %.1f s | %.0f B/row store, %.0f B/row peak | %s |\n",
                        qPrintable(engine), view == HistoryView::Rows ? "Вид 1" : "Вид 2", static_cast<long long>(n),
                        seconds, double(session.table(view)->memoryBytes()) / double(std::max<qint64>(1, n)),
                        double(statusKb("VmHWM:") - before) * 1024.0 / double(std::max<qint64>(1, n)),
                        qPrintable(stall.text()));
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
            clock.restart();
            ask(model);
            if (model.isArranging())
                co_await qCoro(&model, &HistoryTreeModel::arranged);
            std::printf("| %s | %s | %lld rows | %.1f s | | %s |\n", qPrintable(engine), what,
                        static_cast<long long>(session.table(view)->rowCount()), clock.elapsed() / 1000.0,
                        qPrintable(stall.text()));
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
            clock.restart();
            const QString chosen = QDir(folder).filePath(QStringLiteral("%1-day").arg(engine));
            const QString failed = co_await (session.exportTo(format, chosen, GridLayout::defaults(HistoryView::Rows),
                                                         GridLayout::defaults(HistoryView::Cross)));
            const QStringList files = export_targets(format, chosen);
            std::printf("| %s | export %s | %.0f + %.0f MB | %.1f s | peak +%lld MB | %s |%s\n",
                        qPrintable(engine), qPrintable(export_extension(format)),
                        QFileInfo(files.at(0)).size() / 1e6, QFileInfo(files.at(1)).size() / 1e6,
                        clock.elapsed() / 1000.0, static_cast<long long>((statusKb("VmHWM:") - before) / 1024),
                        qPrintable(stall.text()), qPrintable(failed));
            std::fflush(stdout);
            if (keep.isEmpty())
                for (const QString &file : files)
                    QFile::remove(file);
        }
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
    qint64 rows = qint64(kNodes) * kChannels * 1333;
    QString engine = QStringLiteral("both");
    QString keep;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool known = a == QLatin1String("--rows") || a == QLatin1String("--engine") || a == QLatin1String("--keep");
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
    std::printf("| engine | step | size | time | memory | longest stall |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    auto all = [](QString engine, qint64 rows, QString keep) -> QCoro::Task<void> {
        for (const char *e : {"sqlite", "postgresql"})
            if (engine == QLatin1String("both") || engine == QLatin1String(e)) {
                co_await runEngine(QString::fromLatin1(e), rows, keep);
                std::fflush(stdout);
            }
        QCoreApplication::quit();
    }(engine, rows, keep);
    if (!all.isReady())
        return QCoreApplication::exec();
    return 0;
}
