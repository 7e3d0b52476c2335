// MQTT publishing against a real Mosquitto broker started by the test: polls of the
// simulated line arrive once and in order, an outage and a restart lose nothing,
// a silent broker does not slow polling, the Will, a wrong password, and TLS.
#include "tests/fixtures/mqtt_fixture.h"
#include "tests/fixtures/station_fixture.h"

#include "base/mqtt_settings.h"
#include "base/node_table.h"
#include "engine/mqtt_publisher.h"
#include "engine/polling.h"
#include "engine/station.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <optional>

using namespace qlx;
using namespace qlx::testing;

namespace {

const QString kTopic = QStringLiteral("quorlex/test");

// The polling task of a test, run until switched off.
struct PollRun {
    std::optional<QCoro::Task<void>> task;
    void start(Polling &p) { task.emplace(p.mnu_refreshClick()); }
    void stop(Polling &p)
    {
        auto off = p.mnu_refreshClick();
        waitUntil([&] { return !p.runActive(); }, 120000);
    }
};

// A recording station on the simulator whose publisher talks to the broker's port.
struct MqttStation : SimStation {
    bool open(const QList<int> &onLine, int port, const QStringList &more = {})
    {
        if (!SimStation::open(19200, 1000))
            return false;
        station().line().setFastSpeed(true);
        putNodes(onLine);
        polling().setInterval(0);
        engine().mqtt().setRetryDelays(200, 1000, 2000);
        if (!writeMqttIni(MqttSettings::path(folder()), port, kTopic, more))
            return false;
        engine().mqtt().applySettings();
        return true;
    }
    int passes = 0;
};

// A made-up complete poll of a node, its values numbered by `serial`.
PollRecord madeRecord(int address, int serial)
{
    PollRecord r;
    r.time = QDateTime::currentDateTime();
    r.address = address;
    r.full = serial == 0;
    r.node.address = address;
    for (int c = 1; c <= kChannels; ++c) {
        r.node.channels[c].value = serial * 100 + c;
        r.node.channels[c].point = 3;
        r.node.setup[c].nu = 1000;
        r.node.setup[c].vu = 90000;
    }
    return r;
}

// The node messages' values of channel 1, in arrival order, of one address.
QList<double> firstChannelValues(const QList<MqttSubscriber::Message> &messages)
{
    QList<double> values;
    for (const auto &m : messages)
        values << m.json().value(QStringLiteral("channels")).toArray().at(0).toObject().value(QStringLiteral("value")).toDouble();
    return values;
}

// Compares the node messages of one address with the value-log rows: same count,
// same time to the second, same twelve values. Empty when they agree.
QString compareWithLog(const QList<MqttSubscriber::Message> &messages, const QList<QStringList> &rows)
{
    if (messages.size() != rows.size()) {
        QStringList m, r;
        for (const auto &x : messages)
            m << x.json().value(QStringLiteral("time")).toString().mid(11, 12) + (x.retain ? QStringLiteral("R") : QString());
        for (const auto &x : rows)
            r << x.at(2);
        return QStringLiteral("%1 messages, %2 value-log rows: %3 / %4")
            .arg(messages.size()).arg(rows.size()).arg(m.join(QLatin1Char(' ')), r.join(QLatin1Char(' ')));
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject o = messages.at(i).json();
        const QString iso = o.value(QStringLiteral("time")).toString();
        if (!QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$")).match(iso).hasMatch())
            return QStringLiteral("time %1 is not ISO 8601 with an offset").arg(iso);
        const QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs).toLocalTime();
        const QString logged = rows.at(i).at(1) + QLatin1Char(' ') + rows.at(i).at(2);
        if (t.toString(QStringLiteral("dd.MM.yyyy hh:mm.ss")) != logged
            && t.addSecs(-1).toString(QStringLiteral("dd.MM.yyyy hh:mm.ss")) != logged)
            return QStringLiteral("message %1 at %2, log row at %3").arg(i).arg(t.toString(Qt::ISODateWithMs), logged);
        const QJsonArray channels = o.value(QStringLiteral("channels")).toArray();
        for (int c = 1; c <= kChannels; ++c) {
            const double v = channels.at(c - 1).toObject().value(QStringLiteral("value")).toDouble();
            if (std::abs(v - decimalNumber(rows.at(i).at(2 + c))) > 1e-6)
                return QStringLiteral("message %1 channel %2: %3, log %4").arg(i).arg(c).arg(v).arg(rows.at(i).at(2 + c));
        }
    }
    return {};
}

} // namespace

class TestMqtt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (mosquittoProgram().isEmpty())
            QFAIL("mosquitto is not installed (scripts/setup.sh installs it)");
    }

    // Every recorded poll arrives once, in order, as the value log has it; the node
    // topics and the online status are retained; a node's alarm in force starts once;
    // a silent node's exclusion is its state.
    void pollsArriveOnceInOrder()
    {
        MosquittoBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/#"));
        QVERIFY(sub.waitSubscribed());
        MqttStation s;
        QVERIFY(s.open({5, 17}, broker.port));
        arr_nodes[3].address = 9; // in the list, not on the line: excluded
        s.station().nodeList().append(node_item_text(3, 9));
        s.station().nodeList().setChecked(2, true);
        found_count = 3;
        QVERIFY(waitUntil([&] { return s.engine().mqtt().connected(); }, 20000));
        QSignalSpy passes(&s.polling(), &Polling::passFinished);
        PollRun run;
        run.start(s.polling());
        QVERIFY(waitUntil([&] { return passes.count() >= 5; }, 120000));
        run.stop(s.polling());
        const RowProbe probe = s.probe();
        for (const int a : {5, 17}) {
            const QString nodeTopic = kTopic + QStringLiteral("/node/%1").arg(a);
            QVERIFY(waitUntil([&] { return sub.count(nodeTopic) >= probe.valueRows(a).size(); }, 30000));
            QList<MqttSubscriber::Message> nodes;
            for (const auto &m : sub.messages(nodeTopic))
                if (m.topic == nodeTopic)
                    nodes << m;
            const QString mismatch = compareWithLog(nodes, probe.valueRows(a));
            QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("node %1: ").arg(a) + mismatch));
            for (const auto &m : nodes)
                QVERIFY(m.retain); // live messages of a node topic are retained
            QCOMPARE(nodes.first().json().value(QStringLiteral("read")).toString(), QStringLiteral("full"));
            QCOMPARE(nodes.last().json().value(QStringLiteral("read")).toString(), QStringLiteral("short"));
            // The default node holds one channel above its upper setpoint, unmoving: one start.
            int starts = 0;
            for (const auto &m : sub.messages(kTopic + QStringLiteral("/alarm"))) {
                const QJsonObject o = m.json();
                if (o.value(QStringLiteral("address")).toInt() == a) {
                    ++starts;
                    QCOMPARE(o.value(QStringLiteral("event")).toString(), QStringLiteral("start"));
                    QCOMPARE(o.value(QStringLiteral("kind")).toString(), QStringLiteral("upper"));
                    QVERIFY(!m.retain);
                }
            }
            QCOMPARE(starts, 1);
        }
        const auto states = sub.messages(kTopic + QStringLiteral("/node/9/state"));
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.first().json().value(QStringLiteral("state")).toString(), QStringLiteral("excluded"));
        QVERIFY(states.first().retain);
        const auto status = sub.messages(kTopic + QStringLiteral("/status"));
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.first().json().value(QStringLiteral("online")).toBool(), true);
        QVERIFY(status.first().retain);
        // The last message (node 9's state) may still wait for the broker's acknowledgement.
        QVERIFY(waitUntil([&] { return s.engine().mqtt().queued() == 0; }, 30000));
    }

    // The broker stopped while polling goes on and started again: every poll of the
    // outage arrives after the reconnect, in order, without retain, before newer ones.
    // The outage lasts 6 s instead of 30: the station's side is the same (the
    // reconnect back-off is capped at 1 s here).
    void outageReplayedInOrder()
    {
        MosquittoBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/node/#"));
        QVERIFY(sub.waitSubscribed());
        MqttStation s;
        QVERIFY(s.open({5}, broker.port));
        QVERIFY(waitUntil([&] { return s.engine().mqtt().connected(); }, 20000));
        QSignalSpy passes(&s.polling(), &Polling::passFinished);
        PollRun run;
        run.start(s.polling());
        QVERIFY(waitUntil([&] { return passes.count() >= 3; }, 120000));
        broker.stop();
        QVERIFY(waitUntil([&] { return !s.engine().mqtt().connected(); }, 20000));
        const int before = int(passes.count());
        QElapsedTimer outage;
        outage.start();
        QVERIFY(waitUntil([&] { return passes.count() >= before + 4 && outage.elapsed() >= 6000; }, 120000));
        QVERIFY(s.engine().mqtt().queued() >= 3);
        QVERIFY(s.engine().mqtt().statusText().startsWith(QStringLiteral("MQTT: нет связи")));
        QVERIFY(broker.start());
        QVERIFY(waitUntil([&] { return s.engine().mqtt().connected(); }, 30000));
        const int after = int(passes.count());
        QVERIFY(waitUntil([&] { return passes.count() >= after + 3; }, 120000));
        run.stop(s.polling());
        const QString topic = kTopic + QStringLiteral("/node/5");
        const auto rows = s.probe().valueRows(5);
        QVERIFY(waitUntil([&] { return sub.count(topic) >= rows.size(); }, 30000));
        // QoS 1 is at least once: a message in flight when the broker went away (taken by
        // the broker, its PUBACK lost) goes out again and may arrive twice, next to itself.
        QList<MqttSubscriber::Message> messages;
        int repeated = 0;
        for (const auto &m : sub.messages(topic)) {
            if (!messages.isEmpty() && messages.last().payload == m.payload)
                ++repeated;
            else
                messages << m;
        }
        QVERIFY2(repeated <= 20, qPrintable(QString::number(repeated))); // at most the messages in flight
        const QString mismatch = compareWithLog(messages, rows);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // Some messages were replays (retain off), and retained ones came before and after them.
        int replays = 0;
        for (const auto &m : messages)
            replays += m.retain ? 0 : 1;
        QVERIFY2(replays >= 3, qPrintable(QString::number(replays)));
        QVERIFY(messages.first().retain);
        QVERIFY(messages.last().retain);
        QCOMPARE(s.station().eventLog().lines().filter(QStringLiteral("MQTT: нет связи")).size(), 1);
    }

    // Messages made while the broker is away survive the publisher's end and go out,
    // oldest first and without retain, when the next one starts (MQTT 5).
    void outboxSurvivesRestart()
    {
        MosquittoBroker broker;
        broker.port = freeLoopbackPort();
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        QVERIFY(writeMqttIni(MqttSettings::path(folder), broker.port, kTopic, {QStringLiteral("Protocol=5")}));
        {
            Station station;
            MqttPublisher pub(station, folder);
            pub.setRetryDelays(100, 200, 1000);
            pub.applySettings();
            for (int i = 0; i < 30; ++i)
                emit station.pollRecorded(madeRecord(7, i));
            QCOMPARE(pub.queued(), 30);
            QVERIFY(waitUntil([&] { return pub.attempts() >= 2; }, 20000));
            QVERIFY(!pub.connected());
        } // the station ends with the broker away
        QVERIFY(broker.start());
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/node/#"));
        QVERIFY(sub.waitSubscribed());
        Station station;
        MqttPublisher pub(station, folder);
        pub.applySettings();
        QCOMPARE(pub.queued(), 30);
        emit station.pollRecorded(madeRecord(7, 30)); // a newer poll, made before the link is up
        QVERIFY(waitUntil([&] { return sub.count() >= 31; }, 30000));
        const auto messages = sub.messages();
        QList<double> expected;
        for (int i = 0; i <= 30; ++i)
            expected << (i * 100 + 1) / 10.0;
        QCOMPARE(firstChannelValues(messages), expected);
        for (const auto &m : messages)
            QVERIFY(!m.retain);
        QVERIFY(waitUntil([&] { return pub.queued() == 0; }, 10000));
        emit station.pollRecorded(madeRecord(7, 31)); // live again
        QVERIFY(waitUntil([&] { return sub.count() >= 32; }, 30000));
        QVERIFY(sub.messages().last().retain);
    }

    // A broker that takes the connection and never answers: polling keeps its pace
    // (passes as long as with publishing off), the publisher gives each attempt up
    // and keeps the messages.
    void silentBrokerKeepsPace()
    {
        QTcpServer silent; // the kernel completes the connections; nobody ever reads or answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        MqttStation s;
        QVERIFY(s.open({5, 17}, silent.serverPort()));
        s.engine().mqtt().setEnabled(false);
        QElapsedTimer clock;
        QList<qint64> passTimes;
        connect(&s.polling(), &Polling::passFinished, this, [&] {
            passTimes << clock.restart();
        });
        // The longest the event loop went without turning, from a 1 ms timer.
        qint64 longestGap = 0;
        QElapsedTimer tick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, tick.restart());
        });
        const auto median = [](QList<qint64> v) {
            std::sort(v.begin(), v.end());
            return v.at(v.size() / 2);
        };
        PollRun run;
        clock.start();
        run.start(s.polling());
        QVERIFY(waitUntil([&] { return passTimes.size() >= 6; }, 120000));
        const qint64 off = median(passTimes.mid(1));
        s.engine().mqtt().setEnabled(true);
        passTimes.clear();
        clock.restart();
        tick.start();
        ticker.start(1);
        QElapsedTimer phase;
        phase.start();
        QVERIFY(waitUntil([&] { return passTimes.size() >= 6 && phase.elapsed() > 5000; }, 120000));
        ticker.stop();
        run.stop(s.polling());
        const qint64 on = median(passTimes.mid(1));
        qInfo("median pass: %lld ms publishing off, %lld ms with a silent broker; longest event-loop gap %lld ms",
              off, on, longestGap);
        QVERIFY(!s.engine().mqtt().connected());
        QVERIFY2(s.engine().mqtt().attempts() >= 2, "each attempt is given up after the CONNACK wait");
        QVERIFY(s.engine().mqtt().queued() >= 6);
        // A client that waited for the broker on this thread would add its 2 s CONNACK wait to passes.
        QVERIFY2(on <= 3 * off + 50, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(on).arg(off)));
        QVERIFY(s.station().eventLog().lines().filter(QStringLiteral("брокер не ответил на подключение")).size() == 1);
    }

    // A node in programming mode is a state once, and its next recorded poll says it returned.
    void programmingModeIsAState()
    {
        MosquittoBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/node/6/state"));
        QVERIFY(sub.waitSubscribed());
        MqttStation s;
        QVERIFY(s.open({6}, broker.port));
        QVERIFY(waitUntil([&] { return s.engine().mqtt().connected(); }, 20000));
        QSignalSpy passes(&s.polling(), &Polling::passFinished);
        PollRun run;
        run.start(s.polling());
        QVERIFY(waitUntil([&] { return passes.count() >= 2; }, 120000));
        s.sim.node(6)->faults().progMode = true;
        int at = int(passes.count());
        QVERIFY(waitUntil([&] { return passes.count() >= at + 3; }, 120000));
        s.sim.node(6)->faults().progMode = false;
        at = int(passes.count());
        QVERIFY(waitUntil([&] { return passes.count() >= at + 2; }, 120000));
        run.stop(s.polling());
        QVERIFY(waitUntil([&] { return sub.count() >= 2; }, 30000));
        QStringList states;
        for (const auto &m : sub.messages()) {
            states << m.json().value(QStringLiteral("state")).toString();
            QVERIFY(m.retain);
        }
        QCOMPARE(states, (QStringList{QStringLiteral("programming"), QStringLiteral("returned")}));
    }

    // The station killed: the broker publishes its Will, a retained offline status (MQTT 5).
    void willOnKill()
    {
        MosquittoBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/status"));
        QVERIFY(sub.waitSubscribed());
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        QVERIFY(writeMqttIni(MqttSettings::path(folder), broker.port, kTopic, {QStringLiteral("ClientId=will-test"), QStringLiteral("Protocol=5")}));
        QProcess station;
        station.start(QStringLiteral(QLX_MQTT_HELPER), {dir.path()});
        QVERIFY(station.waitForStarted());
        QVERIFY(waitUntil([&] { return sub.count() >= 1; }, 30000));
        QCOMPARE(sub.messages().first().json().value(QStringLiteral("online")).toBool(), true);
        station.kill();
        station.waitForFinished();
        QVERIFY(waitUntil([&] { return sub.count() >= 2; }, 30000));
        const auto will = sub.messages().last();
        QCOMPARE(will.json().value(QStringLiteral("online")).toBool(), false);
        QVERIFY(will.json().contains(QStringLiteral("since")));
        QVERIFY(will.retain);
    }

    // A wrong password: one clear event-log line, retries with a growing wait,
    // nothing lost; the password is never printed. Once the broker knows the
    // password, everything queued arrives.
    void wrongPassword()
    {
        const QString secret = QStringLiteral("Zx9-not-the-password");
        MosquittoBroker broker;
        const QString passwd = broker.path(QStringLiteral("passwd"));
        QVERIFY(QProcess::execute(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-c"), QStringLiteral("-b"), passwd,
                                                                       QStringLiteral("watcher"), QStringLiteral("w")}) == 0);
        QVERIFY(QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                  {QStringLiteral("-b"), passwd, QStringLiteral("station"), QStringLiteral("right")}) == 0);
        QVERIFY(broker.start({}, QStringLiteral("allow_anonymous false\npassword_file ") + passwd));
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/node/#"), {}, QStringLiteral("watcher"), QStringLiteral("w"));
        QVERIFY(sub.waitSubscribed());
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        QVERIFY(writeMqttIni(MqttSettings::path(folder), broker.port, kTopic,
                             {QStringLiteral("Username=station"), QStringLiteral("Password=") + secret}));
        // Standard error into a file for the while, to look for the password there.
        QTemporaryFile errFile;
        QVERIFY(errFile.open());
        std::fflush(stderr);
        const int savedErr = ::dup(2);
        ::dup2(errFile.handle(), 2);
        Station station;
        MqttPublisher pub(station, folder);
        pub.setRetryDelays(200, 1600, 2000);
        pub.applySettings();
        for (int i = 0; i < 5; ++i)
            emit station.pollRecorded(madeRecord(3, i));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitUntil([&] { return pub.attempts() >= 4; }, 30000));
        // 200 + 400 + 800 ms of waits at least between the first and the fourth attempt.
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(station.eventLog().lines().filter(QStringLiteral("неверное имя пользователя или пароль")).size(), 1);
        QVERIFY(!pub.connected());
        QCOMPARE(pub.queued(), 5);
        QVERIFY(QProcess::execute(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), passwd, QStringLiteral("station"), secret}) == 0);
        broker.reload();
        QVERIFY(waitUntil([&] { return sub.count() >= 5; }, 30000));
        QCOMPARE(firstChannelValues(sub.messages()), (QList<double>{0.1, 10.1, 20.1, 30.1, 40.1}));
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        errFile.seek(0);
        const QString printed = QString::fromLocal8Bit(errFile.readAll());
        QVERIFY(station.eventLog().lines().filter(secret).isEmpty());
        QVERIFY(!printed.contains(secret));
        QVERIFY(printed.contains(QStringLiteral("неверное имя пользователя или пароль")));
    }

    // TLS against a test CA: a broker whose certificate the CA signed is taken; one
    // with a certificate the CA did not sign is refused and nothing goes to it.
    void tlsWithTestCa()
    {
        MosquittoBroker broker;
        const auto openssl = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(broker.dir.path());
            p.start(QStringLiteral("openssl"), args);
            return p.waitForFinished(60000) && p.exitCode() == 0;
        };
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const QString san = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");
        QVERIFY(openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt"),
                                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Quorlex test CA")}));
        QVERIFY(openssl(QStringList{QStringLiteral("req")} + ec
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                      QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}));
        QFile ext(broker.path(QStringLiteral("san.ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write(san.toUtf8() + "\n");
        ext.close();
        QVERIFY(openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                         QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.ext")}));
        QVERIFY(openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("rogue.key"), QStringLiteral("-out"),
                                      QStringLiteral("rogue.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"), san}));
        const auto files = [&](const QString &cert, const QString &key) {
            return QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3")
                .arg(broker.path(QStringLiteral("ca.crt")), broker.path(cert), broker.path(key));
        };
        QVERIFY(broker.start(files(QStringLiteral("server.crt"), QStringLiteral("server.key"))));
        MqttSubscriber sub(broker.port, kTopic + QStringLiteral("/node/#"), broker.path(QStringLiteral("ca.crt")));
        QVERIFY(sub.waitSubscribed());
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        QVERIFY(writeMqttIni(MqttSettings::path(folder), broker.port, kTopic,
                             {QStringLiteral("TLS=1"), QStringLiteral("CAFile=") + broker.path(QStringLiteral("ca.crt"))},
                             QStringLiteral("localhost")));
        Station station;
        {
            MqttPublisher pub(station, folder);
            pub.setRetryDelays(200, 400, 3000);
            pub.applySettings();
            QVERIFY(waitUntil([&] { return pub.connected(); }, 30000));
            emit station.pollRecorded(madeRecord(4, 1));
            QVERIFY(waitUntil([&] { return sub.count() >= 1; }, 30000));
        }
        broker.stop();
        QVERIFY(broker.start(files(QStringLiteral("rogue.crt"), QStringLiteral("rogue.key"))));
        MqttPublisher pub(station, folder);
        pub.setRetryDelays(200, 400, 3000);
        pub.applySettings();
        emit station.pollRecorded(madeRecord(4, 2));
        QVERIFY(waitUntil([&] { return pub.attempts() >= 3; }, 30000));
        QVERIFY(!pub.connected());
        QCOMPARE(pub.queued(), 1);
        QVERIFY(!station.eventLog().lines().filter(QStringLiteral("ошибка TLS")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "test_mqtt.moc"
