// The MQTT publisher's parts without a broker: the settings file with its bounds,
// the payloads, and the outbox (order, restart, the size limit).
#include "base/mqtt_settings.h"
#include "engine/mqtt_publisher.h"
#include "engine/station.h"
#include "engine/station_engine.h"
#include "storage/mqtt_outbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace qlx;

namespace {

// Writes the given lines under an [MQTT] header into the station's settings file, then parses that
// file with MqttSettings::read; corrections may be null, as in the default-topic test.
MqttSettings readWith(const QTemporaryDir &dir, const QString &lines, QStringList *corrections)
{
    QDir(dir.path()).mkpath(QStringLiteral("ini"));
    const StationFolder folder(dir.path());
    QFile f(MqttSettings::path(folder));
    // Truncate lets one temporary dir be reused: each call replaces the file, so a read sees only
    // that call's lines.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write((QStringLiteral("[MQTT]\r\n") + lines).toUtf8());
    f.close();
    return MqttSettings::read(folder, corrections);
}

} // namespace

class TestMqttParts : public QObject {
    Q_OBJECT
private slots:
    // Each row names one parsed field, the value it must end up with, and whether a correction
    // should be reported for it.
    void settingsBounded_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("used");
        QTest::addColumn<bool>("said");
        QTest::newRow("defaults") << QString() << "qos" << 1 << false;
        QTest::newRow("port default") << QString() << "port" << 1883 << false;
        // With TLS=1 and no Port key, the default port becomes 8883 rather than 1883.
        QTest::newRow("tls port default") << "TLS=1\r\n" << "port" << 8883 << false;
        QTest::newRow("port ok") << "Port=1884\r\n" << "port" << 1884 << false;
        // An out-of-range port is corrected: zero and non-numeric text fall back to the default,
        // while 70000 is clamped to 65535.
        QTest::newRow("port zero") << "Port=0\r\n" << "port" << 1883 << true;
        QTest::newRow("port too high") << "Port=70000\r\n" << "port" << 65535 << true;
        QTest::newRow("port text") << "Port=abc\r\n" << "port" << 1883 << true;
        QTest::newRow("qos 2") << "QoS=2\r\n" << "qos" << 2 << false;
        // QoS above 2 is lowered to 2, and the change is reported.
        QTest::newRow("qos 3") << "QoS=3\r\n" << "qos" << 2 << true;
        QTest::newRow("keepalive low") << "KeepAlive=1\r\n" << "keepAlive" << 60 << true;
        // A zero outbox limit is replaced by 100 MB, and KeepAlive=1 by 60, each with a
        // correction.
        QTest::newRow("outbox zero") << "OutboxLimitMB=0\r\n" << "outbox" << 100 << true;
        QTest::newRow("protocol 5") << "Protocol=5\r\n" << "protocol" << 5 << false;
        // Protocol=4 keeps the value 4 but still expects a correction; Protocol=5 passes silently.
        QTest::newRow("protocol 4") << "Protocol=4\r\n" << "protocol" << 4 << true;
    }
    void settingsBounded()
    {
        QFETCH(QString, lines);
        QFETCH(QString, field);
        QFETCH(int, used);
        QFETCH(bool, said);
        QTemporaryDir dir;
        QStringList corrections;
        // Every row carries a password, so that the final check has something it must not find in
        // the correction texts.
        const MqttSettings s = readWith(dir, lines + QStringLiteral("Password=Secret-77\r\n"), &corrections);
        const QHash<QString, int> fields{{QStringLiteral("qos"), s.qos},           {QStringLiteral("port"), s.port},
                                         {QStringLiteral("keepAlive"), s.keepAlive}, {QStringLiteral("outbox"), s.outboxLimitMB},
                                         {QStringLiteral("protocol"), s.protocol}};
        // QHash::value gives 0 for an unknown name; every row uses a key listed here.
        QCOMPARE(fields.value(field), used);
        QCOMPARE(!corrections.isEmpty(), said);
        // No correction message may echo the password.
        QVERIFY(corrections.filter(QStringLiteral("Secret-77")).isEmpty());
    }

    void settingsDefaultsFollowClientId()
    {
        QTemporaryDir dir;
        // An empty Topic falls back to "quorlex/" followed by the ClientId.
        const MqttSettings s = readWith(dir, QStringLiteral("ClientId=line7\r\nTopic=\r\n"), nullptr);
        QCOMPARE(s.topic, QStringLiteral("quorlex/line7"));
        QStringList corrections;
        // A wildcard topic is refused: the same default is used, and exactly one correction is
        // reported.
        const MqttSettings wild = readWith(dir, QStringLiteral("ClientId=line7\r\nTopic=plant/#\r\n"), &corrections);
        QCOMPARE(wild.topic, QStringLiteral("quorlex/line7"));
        QCOMPARE(corrections.size(), 1);
        // A trailing slash is trimmed from an accepted topic.
        QCOMPARE(readWith(dir, QStringLiteral("Topic=plant/a/\r\n"), nullptr).topic, QStringLiteral("plant/a"));
    }

    // A node's payload: engineering units by the point code, setpoints in thousandths,
    // null for a channel never read, and the time with its offset.
    void node_payload()
    {
        PollRecord r;
        // A +3 h offset, so the time string must end in +03:00 and keep the 120 ms.
        r.time = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 5, 120), QTimeZone(3 * 3600));
        r.address = 8;
        r.full = true;
        r.node.address = 8;
        // Channels are indexed from 1 here, while the payload array starts at 0: channels.at(0)
        // below is channel 1.
        for (int c = 1; c <= kChannels; ++c)
            r.node.channels[c].point = 3;
        r.node.channels[1].value = 1234; // 123,4
        r.node.channels[1].alarm_vu = 1;
        // Setpoints are thousandths: 5500 becomes 5.5 and 100000 becomes 100.0.
        r.node.setup[1].nu = 5500;        // 5,5
        r.node.setup[1].vu = 100000;      // 100
        // Point 0 marks a channel that was never read, so its payload value must be JSON null.
        r.node.channels[2].point = 0;     // never read
        const QJsonObject o = QJsonDocument::fromJson(mqtt::node_payload(r)).object();
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-03-01T10:00:05.120+03:00"));
        QCOMPARE(o.value(QStringLiteral("address")).toInt(), 8);
        QCOMPARE(o.value(QStringLiteral("read")).toString(), QStringLiteral("full"));
        const QJsonArray channels = o.value(QStringLiteral("channels")).toArray();
        QCOMPARE(channels.size(), kChannels);
        const QJsonObject one = channels.at(0).toObject();
        QCOMPARE(one.value(QStringLiteral("value")).toDouble(), 123.4);
        QCOMPARE(one.value(QStringLiteral("lower")).toDouble(), 5.5);
        QCOMPARE(one.value(QStringLiteral("upper")).toDouble(), 100.0);
        // alarm_vu set on channel 1 shows as alarm_upper true; the untouched lower alarm stays
        // false.
        QCOMPARE(one.value(QStringLiteral("alarm_upper")).toBool(), true);
        QCOMPARE(one.value(QStringLiteral("alarm_lower")).toBool(), false);
        QVERIFY(channels.at(1).toObject().value(QStringLiteral("value")).isNull());
        // A negative half-hour offset is printed as -05:30, and milliseconds always take three
        // digits.
        QCOMPARE(mqtt::iso_time(QDateTime(QDate(2026, 3, 1), QTime(1, 2, 3), QTimeZone(-(5 * 3600 + 1800)))),
                 QStringLiteral("2026-03-01T01:02:03.000-05:30"));
        // UTC is written as +00:00, not as Z.
        QCOMPARE(mqtt::iso_time(QDateTime(QDate(2026, 3, 1), QTime(1, 2, 3), Qt::UTC)), QStringLiteral("2026-03-01T01:02:03.000+00:00"));
    }

    // Oldest first; a reopened outbox keeps the order and turns retain off (a replay).
    void outboxOrderAndRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("outbox.db"));
        {
            MqttOutbox box;
            QVERIFY(box.open(path));
            for (int i = 0; i < 5; ++i)
                QVERIFY(box.append(QStringLiteral("t/%1").arg(i), QByteArray::number(i), true) > 0);
            // next(0, 1) yields the oldest message, whose payload is "0"; removing it leaves
            // payloads 1 to 4.
            box.remove(box.next(0, 1).first().id);
            QCOMPARE(box.count(), 4);
        }
        MqttOutbox box;
        QVERIFY(box.open(path));
        // Reopening the same file finds the four messages still stored.
        QCOMPARE(box.count(), 4);
        const QList<OutboxMessage> left = box.next(0, 10);
        QCOMPARE(left.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(left.at(i).payload, QByteArray::number(i + 1));
            // After the reopen each message comes back with retain off, whatever it was queued
            // with.
            QVERIFY(!left.at(i).retain);
        }
        // next(id, limit) returns only messages after that id: after the second of four, two
        // remain.
        QCOMPARE(box.next(left.at(1).id, 10).size(), 2);
        // Ids keep rising across the reopen, so a new message sorts after every stored one.
        QVERIFY(box.append(QStringLiteral("t/new"), "new", false) > left.last().id);
    }

    // Past the limit the oldest go, and the publisher says how many in the event log.
    void outboxLimitDropsOldest()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("outbox.db"));
        MqttOutbox box;
        QVERIFY(box.open(path));
        const QByteArray payload(1000, 'x');
        // sizeOf gives the byte count the limit charges per message, so the limit below fits
        // exactly ten of these.
        const qint64 each = MqttOutbox::sizeOf(QStringLiteral("t"), payload);
        box.setLimitBytes(10 * each);
        for (int i = 0; i < 25; ++i)
            box.append(QStringLiteral("t"), payload, false);
        QVERIFY(box.count() <= 10);
        // takeDropped reports how many were removed: 25 appended minus those kept.
        QCOMPARE(box.takeDropped(), 25 - box.count());
        QVERIFY(box.bytes() <= 10 * each);

        // Through the publisher, the broker away: 1 MB holds fewer than 3000 node messages.
        QTemporaryDir station;
        const StationFolder folder(station.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        QFile f(MqttSettings::path(folder));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Port 1 on localhost leaves the publisher without a broker, and a 1 MB outbox forces
        // drops long before 3000 messages.
        f.write("[MQTT]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=1\r\nOutboxLimitMB=1\r\n");
        f.close();
        Station st;
        qint64 queued = 0;
        {
            MqttPublisher pub(st, folder);
            pub.setRetryDelays(60000, 60000);
            pub.applySettings();
            PollRecord r;
            r.address = 1;
            r.node.address = 1;
            r.time = QDateTime::currentDateTime();
            for (int i = 0; i < 3000; ++i)
                emit st.pollRecorded(r);
            queued = pub.queued();
            QVERIFY(queued < 3000);
            // Said when it starts, then at most once a minute: not a line per message.
            QCOMPARE(st.eventLog().lines().filter(QStringLiteral("удалено самых старых сообщений")).size(), 1);
        } // the rest is said when publishing stops
        // Destroying the publisher adds a second drop line covering what the first did not report.
        const QStringList said = st.eventLog().lines().filter(QStringLiteral("удалено самых старых сообщений"));
        QVERIFY(!said.isEmpty());
        qint64 total = 0;
        for (const QString &line : said)
            total += line.section(QStringLiteral(": "), -1).trimmed().toLongLong();
        QCOMPARE(said.size(), 2);
        // Together the two lines account for every message that was emitted but not queued.
        QCOMPARE(total, 3000 - queued);
    }
};

// Runs every private slot as a test without a GUI application; the moc include is needed because a
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestMqttParts)
#include "test_mqtt_parts.moc"
