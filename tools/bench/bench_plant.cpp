// A plant of stations: N station engines, each in its own process on its own
// simulated line of --nodes nodes, polling back to back for --seconds, recording
// to one PostgreSQL server (a database each) and publishing to one Mosquitto
// broker. This process starts the broker on a free loopback port, subscribes to
// every station's node topics, starts the stations and at the end prints polls
// recorded, history rows written and messages received per second, and checks
// that every recorded poll is at the broker and every row in the database.
//
// PostgreSQL when QLX_PG_SOCKET (and QLX_PG_PORT) name a server, as
// scripts/pg-test-server.sh starts it; otherwise each station records to its
// own SQLite file (said in the output).
//
// --stall: one station instead, 10 s each with publishing off, against a broker that takes the
// messages, none listening, one refusing the password, and one that takes the
// connection and never answers; prints the longest the event loop went without
// turning (a 1 ms timer) and the polls recorded.
//
//   quorlex-bench-plant [--stations 16] [--nodes 32] [--seconds 60] [--wire-time] [--stall]
#include "base/mqtt_settings.h"
#include "base/node_table.h"
#include "engine/node_list.h"
#include "engine/station_engine.h"
#include "tools/sim/line_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <mosquitto.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

using namespace qlx;
using namespace std::chrono_literals;

namespace {

// Listens on loopback port 0 so the system picks an unused port, and returns that port number, or
// 0 when listening fails. The server is closed again when the function returns, so the port is
// handed back with nothing bound to it.
int freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

// Waits while still turning the event loop, so process output, socket traffic and queued signals
// are handled during the wait. Each processEvents call runs for at most 10 ms, so the wait can
// overshoot `ms` by up to about that much.
void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The broker: Debian's mosquitto on a loopback port with its own configuration.
struct Broker {
    QTemporaryDir dir;
    QProcess proc;
    int port = 0;
    // Writes a configuration file, starts mosquitto with it and then waits until its port accepts
    // a TCP connection. `extra` replaces the anonymous-access line, which lets a caller add
    // password settings instead.
    bool start(const QString &extra = {})
    {
        port = freePort();
        QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("user root\npersistence false\nlog_dest none\nmax_queued_messages 0\n%1\nlistener %2 127.0.0.1\n")
                       .arg(extra.isEmpty() ? QStringLiteral("allow_anonymous true") : extra)
                       .arg(port)
                       .toUtf8());
        conf.close();
        // The program is looked up on PATH first, then in /usr/sbin for when it is not on PATH.
        QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
        if (program.isEmpty()) {
            std::fprintf(stderr, "mosquitto is not installed (scripts/setup.sh installs it)\n");
            return false;
        }
        proc.start(program, {QStringLiteral("-c"), conf.fileName()});
        if (!proc.waitForStarted())
            return false;
        // Up to 200 tries, each waiting up to 100 ms to connect and then 50 ms, so start gives up
        // after about 200 × 150 ms = 30 s.
        for (int i = 0; i < 200; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (s.waitForConnected(100))
                return true;
            pause(50);
        }
        return false;
    }
    // The broker gets 5 s to exit after the terminate request.
    ~Broker()
    {
        proc.terminate();
        proc.waitForFinished(5000);
    }
};

// Every station's node messages: the distinct (station, address, time) seen.
struct Counter {
    struct mosquitto *mosq = nullptr;
    std::mutex lock;
    QHash<QString, QSet<QString>> seen; // station topic -> "address time"
    std::atomic<qint64> messages{0};

    bool start(int port)
    {
        mosquitto_lib_init();
        mosq = mosquitto_new(nullptr, true, this);
        // This callback runs on the network thread that mosquitto_loop_start creates, not on the
        // Qt thread, which is why `messages` is atomic and `seen` is only touched under `lock`.
        // For example, "plant/s3/node/17" splits into four parts, and "17 <time>" is added under
        // the key "s3".
        mosquitto_message_callback_set(mosq, [](struct mosquitto *, void *obj, const struct mosquitto_message *m) {
            auto *self = static_cast<Counter *>(obj);
            const QString topic = QString::fromUtf8(m->topic);
            const QStringList parts = topic.split(QLatin1Char('/')); // plant/sN/node/A
            if (parts.size() != 4 || parts.at(2) != QStringLiteral("node"))
                return;
            // The payload is not null-terminated, so it is wrapped by its length. A payload that
            // is not a JSON object gives an empty object, and the time part of the entry is then
            // empty.
            const QJsonObject o = QJsonDocument::fromJson(QByteArray(static_cast<const char *>(m->payload), m->payloadlen)).object();
            ++self->messages;
            std::lock_guard<std::mutex> guard(self->lock);
            self->seen[parts.at(1)].insert(parts.at(3) + QLatin1Char(' ') + o.value(QStringLiteral("time")).toString());
        });
        // The 60 is the keepalive in seconds. The subscription to "plant/+/node/+" at QoS 1 is
        // sent once the network loop runs.
        if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_subscribe(mosq, nullptr, "plant/+/node/+", 1);
        return mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
    }
    // Cleanup runs only when start created a client. loop_stop with false waits for the network
    // thread, which ends after the disconnect.
    ~Counter()
    {
        if (mosq) {
            mosquitto_disconnect(mosq);
            mosquitto_loop_stop(mosq, false);
            mosquitto_destroy(mosq);
        }
    }
};

struct PgServer {
    QString socket;
    int port = 0;
    bool present() const { return !socket.isEmpty(); }
};

// Both the plant process and each worker process call this function. The workers inherit the
// parent's environment, so every process reads the same server. The port is 54329 when QLX_PG_PORT
// is unset.
PgServer pgServer()
{
    PgServer pg;
    pg.socket = qEnvironmentVariable("QLX_PG_SOCKET");
    pg.port = qEnvironmentVariableIsSet("QLX_PG_PORT") ? qEnvironmentVariableIntValue("QLX_PG_PORT") : 54329;
    return pg;
}

// ---------------------------------------------------------------- one station

struct StationResult {
    // Number of pollRecorded signals. `rows` is the whole history table's count at the end,
    // `published` and `queued` are read after the outbox drain, and `longestGapMs` is the largest
    // interval between ticks of the 1 ms timer.
    qint64 polls = 0;
    qint64 rows = 0;
    qint64 published = 0;
    qint64 queued = 0;
    qint64 longestGapMs = 0;
};

// One station on its own line, polling for `seconds`, then waiting for its outbox
// to empty (at most 60 s). `mqttLines` is ini/MQTT.ini.
// Parameters by value: the coroutine keeps its own copies.
QCoro::Task<StationResult> runStation(QString folderPath, int nodes, int seconds, bool wireTime, QString mqttIni,
                                      QString pgDatabase, int drainSeconds)
{
    StationResult result;
    sim::LineSimulator sim;
    QString error;
    // On any setup failure the coroutine returns the all-zero result, which the caller prints or
    // reports as it stands.
    if (!sim.openPty(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        co_return result;
    }
    sim.setWireTime(wireTime);
    // The nodes have addresses 1 to `nodes`, all at 19200 baud, the same rate the station's port
    // is set to further down.
    for (int a = 1; a <= nodes; ++a) {
        sim::NodeConfig config = sim::defaultNode(a);
        config.baud = 19200;
        sim.addNode(config);
    }
    const StationFolder folder(folderPath);
    if (!StationEngine::initialiseFolder(folder, sim.stationPath(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        co_return result;
    }
    const PgServer pg = pgServer();
    if (!pgDatabase.isEmpty()) {
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("plant-admin"));
            admin.setHostName(pg.socket);
            admin.setPort(pg.port);
            admin.setUserName(QStringLiteral("postgres"));
            admin.setDatabaseName(QStringLiteral("postgres"));
            if (admin.open()) {
                QSqlQuery q(admin);
                // Dropping and re-creating the database means the final count(*) holds only rows
                // written in this run.
                q.exec(QStringLiteral("drop database if exists %1").arg(pgDatabase));
                q.exec(QStringLiteral("create database %1").arg(pgDatabase));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plant-admin"));
        // This link file points the station's history at its own database on the shared server.
        QFile link(QDir(folder.bdDir()).filePath(QStringLiteral("connect_mdb.udl")));
        link.open(QIODevice::WriteOnly | QIODevice::Truncate);
        link.write(QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;User ID=postgres\n")
                       .arg(pg.socket).arg(pg.port).arg(pgDatabase).toUtf8());
    }
    // The MQTT settings are written before the engine is constructed and before applySettings is
    // called.
    QFile ini(MqttSettings::path(folder));
    ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
    ini.write(mqttIni.toUtf8());
    ini.close();

    // The node table and found_count are process-wide state. In the stall mode several stations
    // run one after another in one process, so the table is reset before each engine is built.
    reset_node_table_state();
    StationEngine engine(folder);
    engine.station().settings().setRecordInDb(true);
    if (!engine.openDailyLogs() || !engine.openDatabase()) {
        std::fprintf(stderr, "cannot open the logs or the history database: %s\n", qPrintable(engine.databaseError()));
        co_return result;
    }
    engine.mqtt().setRetryDelays(200, 1000, 2000);
    engine.mqtt().applySettings();
    PortSettings s;
    s.port = sim.stationPath();
    s.baudRate = QStringLiteral("19200");
    engine.station().comPort().setSettings(s);
    try {
        engine.station().comPort().open();
    } catch (const PortError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        co_return result;
    }
    engine.station().line().setAnswerWait(100);
    engine.station().line().setFastSpeed(true);
    for (int a = 1; a <= nodes; ++a) {
        arr_nodes[a].address = a;
        engine.station().nodeList().append(node_item_text(a, a));
        engine.station().nodeList().setChecked(a - 1, true);
    }
    // found_count is set to the number of nodes filled in just above.
    found_count = nodes;
    // The lambda holds `result` by reference. This holds because `result` lives in the coroutine
    // frame, which outlasts the engine, the context object of this connection.
    QObject::connect(&engine.station(), &Station::pollRecorded, &engine, [&] { ++result.polls; });
    // The longest the event loop went without turning.
    QElapsedTimer tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    // restart returns the milliseconds since the previous tick and starts the next interval. The
    // first interval is measured from tick.start, just before the timer starts.
    QObject::connect(&ticker, &QTimer::timeout, &engine, [&] { result.longestGapMs = std::max(result.longestGapMs, tick.restart()); });
    // A second to connect, then the run.
    co_await QCoro::sleepFor(1000ms);
    // An interval of 0 makes the polls run back to back.
    engine.polling().setInterval(0);
    tick.start();
    ticker.start(1);
    // QCoro tasks start running as soon as they are created, so polling begins here. The task is
    // held in an optional so it can be awaited after stop; awaiting it lets the current poll
    // finish before anything is counted.
    std::optional<QCoro::Task<void>> run;
    run.emplace(engine.polling().mnu_refreshClick());
    // For example, seconds = 60 sleeps 60000 ms.
    co_await QCoro::sleepFor(std::chrono::milliseconds(seconds * 1000));
    engine.polling().stop();
    co_await std::move(*run);
    ticker.stop();
    // Checks the outbox every 100 ms, at most drainSeconds × 10 times. With 60 that is at most 600
    // checks, about 60 s. With 0 there is no wait, and `queued` reports whatever is left.
    for (int i = 0; i < drainSeconds * 10 && engine.mqtt().queued() > 0; ++i)
        co_await QCoro::sleepFor(100ms);
    result.published = engine.mqtt().published();
    result.queued = engine.mqtt().queued();
    // The count covers the whole table; it matches this run only because the database or station
    // folder is fresh.
    if (engine.database().isOpen()) {
        QSqlQuery q(engine.database().ADOCon());
        if (q.exec(QStringLiteral("select count(*) from Sensors_history")) && q.next())
            result.rows = q.value(0).toLongLong();
    }
    engine.station().comPort().close();
    co_return result;
}

// arg(port) fills %1, and the four-string arg then fills %2 to %5 in order. The client id is the
// last part of the topic, for example "s3" for "plant/s3". When `enabled` is false the file says
// Enabled=0.
QString mqttIni(int port, const QString &topic, const QString &extra = {}, bool enabled = true)
{
    return QStringLiteral("[MQTT]\r\nEnabled=%5\r\nHost=127.0.0.1\r\nPort=%1\r\nTopic=%2\r\nClientId=%3\r\n%4")
        .arg(port).arg(topic, topic.section(QLatin1Char('/'), -1), extra, enabled ? QStringLiteral("1") : QStringLiteral("0"));
}

// ---------------------------------------------------------------- the plant

int plant(const QString &self, int stations, int nodes, int seconds, bool wireTime)
{
    const PgServer pg = pgServer();
    Broker broker;
    if (!broker.start())
        return 1;
    Counter counter;
    if (!counter.start(broker.port)) {
        std::fprintf(stderr, "cannot subscribe to the broker\n");
        return 1;
    }
    std::printf("%d stations x %d nodes, %d s, broker 127.0.0.1:%d, history on %s, wire time %s\n", stations, nodes, seconds,
                broker.port, pg.present() ? "one PostgreSQL server (a database per station)" : "SQLite (a file per station)",
                wireTime ? "on" : "off");
    std::fflush(stdout);
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 1; i <= stations; ++i) {
        auto p = std::make_unique<QProcess>();
        // Each worker's stderr goes to sN.err in the temporary folder, and stdout stays a pipe
        // that is read for the result line.
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->setStandardErrorFile(dir.filePath(QStringLiteral("s%1.err").arg(i)));
        QStringList args{QStringLiteral("--worker"), QString::number(i), QStringLiteral("--folder"),
                         dir.filePath(QStringLiteral("s%1").arg(i)), QStringLiteral("--nodes"), QString::number(nodes),
                         QStringLiteral("--seconds"), QString::number(seconds), QStringLiteral("--broker-port"),
                         QString::number(broker.port)};
        if (wireTime)
            args << QStringLiteral("--wire-time");
        p->start(self, args);
        workers.push_back(std::move(p));
    }
    QList<QJsonObject> results;
    for (int i = 1; i <= stations; ++i) {
        QProcess &p = *workers.at(std::size_t(i - 1));
        // Waits with no time limit. The worker prints its JSON last, so only the last line of
        // stdout is parsed. Empty or unparsable output yields an empty object.
        p.waitForFinished(-1);
        results << QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
    }
    pause(2000); // the last messages on their way to the subscriber
    qint64 polls = 0, rows = 0, missingBroker = 0, missingDb = 0, gap = 0;
    for (int i = 1; i <= stations; ++i) {
        const QJsonObject &r = results.at(i - 1);
        // A station with no result counts as one missing message so the exit status is nonzero.
        // The folder is kept so its .err file can still be read.
        if (r.isEmpty()) {
            std::fprintf(stderr, "station %d gave no result (see %s)\n", i, qPrintable(dir.filePath(QStringLiteral("s%1.err").arg(i))));
            dir.setAutoRemove(false);
            missingBroker += 1;
            continue;
        }
        const qint64 stationPolls = r.value(QStringLiteral("polls")).toInteger();
        polls += stationPolls;
        rows += r.value(QStringLiteral("rows")).toInteger();
        gap = std::max<qint64>(gap, r.value(QStringLiteral("gap")).toInteger());
        // Each poll should leave kChannels rows; for example, 500 polls expect 500 × kChannels
        // rows. A surplus counts as 0, not as a negative.
        missingDb += std::max<qint64>(0, stationPolls * kChannels - r.value(QStringLiteral("rows")).toInteger());
        // The lock is needed because the subscriber thread may still be delivering while the
        // totals are read.
        std::lock_guard<std::mutex> guard(counter.lock);
        missingBroker += std::max<qint64>(0, stationPolls - counter.seen.value(QStringLiteral("s%1").arg(i)).size());
    }
    const double secs = seconds;
    // The rates divide by the requested seconds, not by measured wall time.
    std::printf("\n| stations | nodes | seconds | polls | polls/s | rows | rows/s | messages | messages/s | missing at broker | missing in database | longest stall ms |\n"
                "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n"
                "| %d | %d | %d | %lld | %.1f | %lld | %.1f | %lld | %.1f | %lld | %lld | %lld |\n",
                stations, nodes, seconds, polls, polls / secs, rows, rows / secs, qint64(counter.messages), counter.messages / secs,
                missingBroker, missingDb, gap);
    // Success needs at least one poll, and nothing missing at the broker or in the database.
    return missingBroker == 0 && missingDb == 0 && polls > 0 ? 0 : 1;
}

// Child-process entry point. The topic is plant/sI, and the database is plant_sI only when a
// PostgreSQL server is named.
int worker(int index, const QString &folder, int nodes, int seconds, bool wireTime, int brokerPort)
{
    const PgServer pg = pgServer();
    StationResult r;
    bool done = false;
    const QString ini = mqttIni(brokerPort, QStringLiteral("plant/s%1").arg(index));
    const QString database = pg.present() ? QStringLiteral("plant_s%1").arg(index) : QString();
    // The lambda captures locals by reference. These stay alive because `t` is held and exec
    // returns only after quit.
    auto task = [&]() -> QCoro::Task<void> {
        r = co_await runStation(folder, nodes, seconds, wireTime, ini, database, 60);
        done = true;
        QCoreApplication::quit();
    };
    auto t = task();
    // If runStation returned without ever suspending, `done` is already true and the event loop is
    // not entered.
    if (!done)
        QCoreApplication::exec();
    // One compact JSON line, the line plant parses.
    QJsonObject o{{QStringLiteral("polls"), r.polls}, {QStringLiteral("rows"), r.rows}, {QStringLiteral("published"), r.published},
                  {QStringLiteral("queued"), r.queued}, {QStringLiteral("gap"), r.longestGapMs}};
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// One station for 10 s against each kind of broker: the longest event-loop stall.
int stall(int nodes, bool wireTime)
{
    Broker up;
    Broker refusing;
    if (!up.start())
        return 1;
    // An empty password file together with allow_anonymous false makes this broker refuse the
    // station's login.
    QFile pw(refusing.dir.filePath(QStringLiteral("passwd")));
    pw.open(QIODevice::WriteOnly);
    pw.close();
    if (!refusing.start(QStringLiteral("allow_anonymous false\npassword_file %1").arg(pw.fileName())))
        return 1;
    // This server accepts connections but never reads from them or answers them. `down` is a port
    // that was free when picked and has nothing listening on it.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    const int down = freePort();
    struct Case {
        const char *name;
        int port;
        QString extra;
    };
    const QList<Case> cases{{"publishing off", 0, {}},
                            {"takes every message", up.port, {}},
                            {"down (nothing listens)", down, {}},
                            {"refuses the password", refusing.port, QStringLiteral("Username=station\r\nPassword=x\r\n")},
                            {"accepts, never answers", silent.serverPort(), {}}};
    std::printf("| broker | seconds | polls | longest event-loop stall ms | published | queued |\n| --- | --- | --- | --- | --- | --- |\n");
    for (const Case &c : cases) {
        QTemporaryDir dir;
        StationResult r;
        bool done = false;
        // Port 0 marks the case with publishing switched off.
        const QString ini = mqttIni(c.port, QStringLiteral("stall/s1"), c.extra, c.port != 0);
        auto task = [&]() -> QCoro::Task<void> {
            r = co_await runStation(dir.path(), nodes, 10, wireTime, ini, QString(), 0);
            done = true;
            QCoreApplication::quit();
        };
        auto t = task();
        if (!done)
            QCoreApplication::exec();
        std::printf("| %s | 10 | %lld | %lld | %lld | %lld |\n", c.name, r.polls, r.longestGapMs, r.published, r.queued);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption stationsOpt(QStringLiteral("stations"), QStringLiteral("Stations (processes)."), QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption nodesOpt(QStringLiteral("nodes"), QStringLiteral("Nodes per line."), QStringLiteral("N"), QStringLiteral("32"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Polling time."), QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption wireOpt(QStringLiteral("wire-time"), QStringLiteral("Simulated lines at 19200 baud wire time."));
    const QCommandLineOption stallOpt(QStringLiteral("stall"), QStringLiteral("Event-loop stalls against four kinds of broker."));
    const QCommandLineOption workerOpt(QStringLiteral("worker"), QStringLiteral("(internal) run station I."), QStringLiteral("I"));
    const QCommandLineOption folderOpt(QStringLiteral("folder"), QStringLiteral("(internal) station folder."), QStringLiteral("DIR"));
    const QCommandLineOption portOpt(QStringLiteral("broker-port"), QStringLiteral("(internal) broker port."), QStringLiteral("P"));
    parser.addOptions({stationsOpt, nodesOpt, secondsOpt, wireOpt, stallOpt, workerOpt, folderOpt, portOpt});
    parser.process(app);
    // Nodes are clamped to 1 to 255 and seconds to at least 1. Worker mode is checked first
    // because the plant starts its children with --worker.
    const int nodes = std::clamp(parser.value(nodesOpt).toInt(), 1, 255);
    const int seconds = std::max(1, parser.value(secondsOpt).toInt());
    const bool wireTime = parser.isSet(wireOpt);
    if (parser.isSet(workerOpt))
        return worker(parser.value(workerOpt).toInt(), parser.value(folderOpt), nodes, seconds, wireTime,
                      parser.value(portOpt).toInt());
    if (parser.isSet(stallOpt))
        return stall(nodes, wireTime);
    return plant(QCoreApplication::applicationFilePath(), std::max(1, parser.value(stationsOpt).toInt()), nodes, seconds, wireTime);
}
