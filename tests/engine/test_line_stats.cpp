// Line health in the engine: the nodes that stand out while polling runs, the
// hourly rows of Line_stats on both history engines, and the partial hour
// written when the station closes.
#include "tests/fixtures/history_db_fixture.h"
#include "tests/fixtures/station_fixture.h"

#include "base/hex_crc.h"
#include "base/clock.h"
#include "engine/line_health.h"
#include "engine/polling.h"
#include "engine/report_lines.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

using namespace qlx;
using namespace qlx::testing;
using namespace qlx::test;

namespace {

const QString kTime = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QString timeText(const QVariant &v)
{
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(kTime) : v.toString();
}

// The rows a query of the history database gives, each a map of column to value.
QList<QVariantMap> select(const QString &engine, const QString &bdDir, const QString &sql)
{
    QList<QVariantMap> rows;
    {
        QSqlDatabase db;
        if (engine == QLatin1String("sqlite")) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            db.setDatabaseName(QDir(bdDir).filePath(QStringLiteral("data/history.db")));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("probe"));
            db.setHostName(pgSocket());
            db.setPort(pgPort());
            db.setDatabaseName(QStringLiteral("quorlex_test"));
            db.setUserName(QStringLiteral("postgres"));
        }
        if (db.open()) {
            QSqlQuery q(db);
            if (!q.exec(sql))
                qWarning() << q.lastError().text();
            while (q.next()) {
                QVariantMap row;
                for (int i = 0; i < q.record().count(); ++i)
                    row[q.record().fieldName(i).toLower()] = q.value(i);
                rows << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return rows;
}

QList<QVariantMap> storedRows(const QString &engine, const QString &bdDir)
{
    return select(engine, bdDir, QStringLiteral("SELECT * FROM Line_stats ORDER BY period_start, address"));
}

qint64 historyRows(const QString &engine, const QString &bdDir, std::optional<int> sensor)
{
    const QString where = sensor ? QStringLiteral(" WHERE sensor = %1").arg(*sensor) : QString();
    return select(engine, bdDir, QStringLiteral("SELECT count(*) AS n FROM Sensors_history") + where)
        .value(0)
        .value(QStringLiteral("n"))
        .toLongLong();
}

// Frames the simulator received for the address and those of them answered intact.
struct Sent {
    qint64 requests = 0, complete = 0, damaged = 0;
};
Sent sentTo(const sim::LineSimulator &sim, std::optional<int> address)
{
    Sent s;
    for (const sim::FrameRecord &f : sim.frames()) {
        if (address && quint8(f.bytes[0]) != *address)
            continue;
        ++s.requests;
        if (!f.answer.isEmpty())
            ++(crc_ok(f.answer) ? s.complete : s.damaged);
    }
    return s;
}

} // namespace

class TestLineStats : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { set_clock({}); }
    void hourlyRowsAndStandingOut_data() { engineRows(); }
    void hourlyRowsAndStandingOut();
    void periodNotWrittenIsSaidOnce();
};

void TestLineStats::hourlyRowsAndStandingOut()
{
    QFETCH(QString, engine);
    QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01 10:59:00"), kTime);
    set_clock([&now] { return now; });

    if (engine == QLatin1String("postgresql") && !pgAvailable())
        QSKIP("no PostgreSQL test server (QLX_PG_SOCKET / QLX_PG_PORT)");
    SimStation l;
    QVERIFY(l.makeEngine());
    writeLink(engine, l.folder().bdDir());
    if (QTest::currentTestFailed())
        return;
    QVERIFY(l.engine().openDailyLogs());
    QVERIFY2(l.engine().openDatabase(), qPrintable(l.engine().databaseError()));
    // An answer wait that a loaded machine keeps: an answer ends its exchange at once.
    QVERIFY(l.openLine(19200, 500));
    l.station().line().setFastSpeed(true);
    l.station().settings().setRecordInDb(true);
    l.engine().lineHealth().setHourCheckInterval(20);
    // Node 3 answers well, node 4 is taken out of the list after the first pass, node 5
    // answers every thirtieth request with a bad checksum.
    l.putNodes({3, 4, 5}, [](sim::NodeConfig &c) {
        if (c.address == 5)
            c.faults.badCrcEvery = 30;
    });
    l.polling().setInterval(0);
    l.polling().setNodeRetryInterval(0);
    int passes = 0;
    // The station's clock moves a second a pass (a node is recorded at most once a
    // second), staying inside the hour until the test moves it past.
    connect(&l.polling(), &Polling::passFinished, this, [&] {
        now = now.addSecs(1);
        if (++passes == 1)
            l.station().nodeList().setChecked(1, false);
    });
    std::optional<QCoro::Task<void>> runTask;
    runTask.emplace(l.polling().mnu_refreshClick());
    QVERIFY(waitUntil([&] { return passes >= 6; }, 120000));
    run(l.polling().mnu_refreshClick()); // off
    QVERIFY(waitUntil([&] { return !l.polling().runActive(); }, 60000));

    // Stands out: node 4 answered well but not for more than three passes; node 5's
    // availability is below 99 %. Node 3 does not.
    LineHealth &health = l.engine().lineHealth();
    const HealthRow row3 = health.nodeRow(3), row4 = health.nodeRow(4), row5 = health.nodeRow(5);
    QVERIFY(!row3.standsOut);
    QVERIFY(row4.standsOut);
    QCOMPARE(row4.hourAvailability, 1.0);
    QVERIFY(row4.passesSinceAnswer > LineHealth::kPassesWithoutAnswer);
    QVERIFY(row5.standsOut);
    QVERIFY(row5.hourAvailability < LineHealth::kAvailabilityFloor);
    QVERIFY(row5.passesSinceAnswer <= LineHealth::kPassesWithoutAnswer);
    QCOMPARE(health.rows().size(), 4); // the line and the three nodes of the list

    // The state report's section: each node's availability and time-outs, the line's last.
    const QStringList section = line_health_report(health);
    QCOMPARE(section.size(), 2 + 4);
    QVERIFY(section.at(0).startsWith(QStringLiteral("Связь с узлами с ")));
    const QStringList node5 = section.at(4).split(u' ', Qt::SkipEmptyParts);
    QCOMPARE(node5, (QStringList{QStringLiteral("5"), QString::number(100 * row5.counters.availability(), 'f', 2),
                                 QString::number(row5.counters.timeouts)}));
    QVERIFY(section.last().trimmed().startsWith(QStringLiteral("Линия")));
    // In the report, before its end.
    ReportSource source;
    source.lineHealth = section;
    const QStringList report = report_lines(source);
    QCOMPARE(report.at(report.size() - 3), kReportMargin + section.last());

    // The clock passes the hour: one row per node and one for the line, for 10:59 to 11:00.
    QSignalSpy stored(&health, &LineHealth::periodStored);
    now = QDateTime::fromString(QStringLiteral("2026-03-01 11:00:02"), kTime);
    QVERIFY(waitUntil([&] { return stored.size() == 1; }, 10000));
    QCOMPARE(stored.at(0).at(0).toBool(), true);
    QList<QVariantMap> rows = storedRows(engine, l.folder().bdDir());
    QCOMPARE(rows.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QVariantMap &r = rows.at(i);
        const std::optional<int> address = i == 0 ? std::nullopt : std::optional<int>(QList<int>{3, 4, 5}.at(i - 1));
        const QByteArray where = "row " + QByteArray::number(i);
        QCOMPARE(r.value("address").toInt(), address.value_or(0));
        QCOMPARE(timeText(r.value("period_start")), QStringLiteral("2026-03-01 10:59:00"));
        QCOMPARE(timeText(r.value("period_end")), QStringLiteral("2026-03-01 11:00:00"));
        const Sent sent = sentTo(l.sim, address);
        QVERIFY2(r.value("requests").toLongLong() == sent.requests, where);
        QVERIFY2(r.value("complete").toLongLong() == sent.complete, where);
        QVERIFY2(r.value("damaged").toLongLong() == sent.damaged, where);
        // Every recorded poll left its twelve history rows.
        QVERIFY2(r.value("polls_recorded").toLongLong() * 12 == historyRows(engine, l.folder().bdDir(), address),
                 where);
    }
    QCOMPARE(rows.at(2).value("exclusions").toLongLong(), 0);
    QVERIFY(rows.at(3).value("damaged").toLongLong() > 0);
    QVERIFY(rows.at(3).value("answer_p95_ms").toDouble() > 0);

    // Closing writes the partial hour: the one exchange made since.
    now = QDateTime::fromString(QStringLiteral("2026-03-01 11:20:00"), kTime);
    QVERIFY(run(l.station().test_quorlex_in_net(3)));
    l.closeEngine();
    rows = storedRows(engine, l.folder().bdDir());
    QCOMPARE(rows.size(), 6);
    for (int i = 4; i < 6; ++i) {
        QCOMPARE(timeText(rows.at(i).value("period_start")), QStringLiteral("2026-03-01 11:00:00"));
        QCOMPARE(timeText(rows.at(i).value("period_end")), QStringLiteral("2026-03-01 11:20:00"));
        QCOMPARE(rows.at(i).value("requests").toLongLong(), 1);
        QCOMPARE(timeText(rows.at(i).value("last_answer")), QStringLiteral("2026-03-01 11:20:00"));
    }
    QCOMPARE(rows.at(4).value("address").toInt(), 0);
    QCOMPARE(rows.at(5).value("address").toInt(), 3);
}

void TestLineStats::periodNotWrittenIsSaidOnce()
{
    // Line_stats replaced by a view under the running station: a period's rows cannot be
    // written; the event log says so once for that period, and the next period is its own.
    QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01 09:10:00"), kTime);
    set_clock([&now] { return now; });
    SimStation l;
    QVERIFY(l.open(19200, 500));
    l.engine().lineHealth().setHourCheckInterval(20);
    l.putNodes({3});
    const QString database = QDir(l.folder().bdDir()).filePath(QStringLiteral("history.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("spoil"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("DROP TABLE Line_stats")));
        QVERIFY(q.exec(QStringLiteral("CREATE VIEW Line_stats AS SELECT 1 AS address")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("spoil"));

    QSignalSpy stored(&l.engine().lineHealth(), &LineHealth::periodStored);
    const auto said = [&] {
        return l.station().eventLog().lines().filter(QStringLiteral("Статистика связи за")).size();
    };
    QVERIFY(run(l.station().test_quorlex_in_net(3)));
    now = now.addSecs(3600);
    QVERIFY(waitUntil([&] { return stored.size() == 1; }, 10000));
    QCOMPARE(stored.at(0).at(0).toBool(), false);
    QCOMPARE(said(), 1);
    QVERIFY(l.station().eventLog().lines().last().contains(QStringLiteral("01.03.2026 09:10 - 01.03.2026 10:00")));
    QVERIFY(run(l.station().test_quorlex_in_net(3)));
    now = now.addSecs(3600);
    QVERIFY(waitUntil([&] { return stored.size() == 2; }, 10000));
    QCOMPARE(said(), 2);
    QVERIFY(l.station().eventLog().lines().last().contains(QStringLiteral("01.03.2026 10:00 - 01.03.2026 11:00")));
}

QTEST_GUILESS_MAIN(TestLineStats)
#include "test_line_stats.moc"
