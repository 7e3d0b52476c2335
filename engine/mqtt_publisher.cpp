/*
 * Publishes poll records, node states and alarm starts and ends to an MQTT broker through a
 * message queue kept on disk. Station signals become messages appended to the outbox; pump hands
 * up to twenty at a time, oldest first, to the Link, which runs the mosquitto client on its own
 * thread, reconnects with a doubling back-off and reports each connection's rise and fall back
 * through queued calls tagged with a generation number. Acknowledgements return the same way and
 * remove their messages from the outbox; when a connection drops, what was in flight is handed out
 * again from the oldest. stop joins the thread before the outbox closes.
 */
#include "engine/mqtt_publisher.h"

#include "base/clock.h"
#include "engine/station.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qlx {

namespace mqtt {

// Example: an offset of 10800 s gives 180 minutes and "+03:00"; -16200 s gives "-04:30".
QString iso_time(const QDateTime &t)
{
    // The offset always written out ("+03:00", also "+00:00"), so a consumer never guesses.
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Channels are indexed from 1 in both arrays. A value is written only when the point is 1 to 4 and
// its code is known, scaled by point_divisor; otherwise it is null. Limits are divided by 1000, so
// 2500 becomes 2.5.
QByteArray node_payload(const PollRecord &record)
{
    QJsonArray channels;
    for (int c = 1; c <= kChannels; ++c) {
        const Tarr_channel &ch = record.node.channels[c];
        const Tarr_setup &s = record.node.setup[c];
        QJsonObject o;
        o.insert(QStringLiteral("channel"), c);
        if (ch.point >= 1 && ch.point <= 4 && point_code_known(s))
            o.insert(QStringLiteral("value"), double(ch.value) / point_divisor(ch.point));
        else
            o.insert(QStringLiteral("value"), QJsonValue::Null);
        o.insert(QStringLiteral("lower"), s.nu / 1000.0);
        o.insert(QStringLiteral("upper"), s.vu / 1000.0);
        o.insert(QStringLiteral("alarm_lower"), ch.alarm_nu != 0);
        o.insert(QStringLiteral("alarm_upper"), ch.alarm_vu != 0);
        channels.append(o);
    }
    QJsonObject o;
    o.insert(QStringLiteral("time"), iso_time(record.time));
    o.insert(QStringLiteral("address"), record.address);
    o.insert(QStringLiteral("read"), record.full ? QStringLiteral("full") : QStringLiteral("short"));
    o.insert(QStringLiteral("channels"), channels);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray state_payload(const QDateTime &time, int address, const QString &state)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), iso_time(time));
    o.insert(QStringLiteral("address"), address);
    o.insert(QStringLiteral("state"), state);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray alarm_payload(const QDateTime &time, int address, int channel, const QString &kind, bool start, double value)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), iso_time(time));
    o.insert(QStringLiteral("address"), address);
    o.insert(QStringLiteral("channel"), channel);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("event"), start ? QStringLiteral("start") : QStringLiteral("end"));
    o.insert(QStringLiteral("value"), value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray status_payload(bool online, const QDateTime &since)
{
    QJsonObject o;
    o.insert(QStringLiteral("online"), online);
    o.insert(QStringLiteral("since"), iso_time(since));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace mqtt

namespace {

// Links can be made many times over, while mosquitto_lib_init runs only once per process.
std::once_flag g_libInit;

// Each case pairs the MQTT 3.1.1 CONNACK code with the MQTT 5 reason code for the same refusal, so
// both protocol versions give the same text.
QString connackText(int rc)
{
    switch (rc) {
    case CONNACK_REFUSED_BAD_USERNAME_PASSWORD:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return QStringLiteral("брокер отклонил подключение: неверное имя пользователя или пароль");
    case CONNACK_REFUSED_NOT_AUTHORIZED:
    case MQTT_RC_NOT_AUTHORIZED:
        // MQTT 3.1.1 brokers answer a wrong password this way too.
        return QStringLiteral("брокер отклонил подключение: неверное имя пользователя или пароль, или нет прав");
    case CONNACK_REFUSED_IDENTIFIER_REJECTED:
    case MQTT_RC_CLIENTID_NOT_VALID:
        return QStringLiteral("брокер отклонил подключение: недопустимый ClientId");
    default:
        return QStringLiteral("брокер отклонил подключение (код %1)").arg(rc);
    }
}

// For MOSQ_ERR_ERRNO the errno read right after the failing call picks the text; serve clears
// errno before each call so an older error is not reported.
QString errorText(int rc, int err)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        if (err == ECONNREFUSED)
            return QStringLiteral("соединение отклонено");
        if (err == ETIMEDOUT)
            return QStringLiteral("время ожидания истекло");
        return QString::fromLocal8Bit(std::strerror(err));
    case MOSQ_ERR_EAI:
        return QStringLiteral("имя узла брокера не найдено");
    case MOSQ_ERR_TLS:
        return QStringLiteral("ошибка TLS: сертификат брокера не принят");
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("соединение потеряно");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("брокер не отвечает на проверку связи");
    default:
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

} // namespace

// The client on its own thread. Each connection attempt gets a fresh client object,
// so the client never re-sends on its own what the outbox re-sends: the outbox alone
// decides what goes out again after a lost connection. The station's thread
// publishes only while it holds `handle` and the connection it saw come up is
// still the current one.
class MqttPublisher::Link {
public:
    // The thread starts in the body, after every member has been initialised.
    Link(MqttPublisher *owner, const MqttSettings &settings, int firstRetryMs, int maxRetryMs, int connackMs)
        : m_owner(owner), m_settings(settings), m_firstRetryMs(firstRetryMs), m_maxRetryMs(maxRetryMs),
          m_connackMs(connackMs)
    {
        std::call_once(g_libInit, [] { mosquitto_lib_init(); });
        m_thread = std::thread([this] { run(); });
    }

    // Joining here means the client is closed and destroyed before the Link's members go.
    ~Link() { finish(); }

    // From the station's thread: hands one message to the client when the
    // connection `generation` is still up. False when it is not.
    bool publish(quint64 generation, const QString &topic, const QByteArray &payload, int qos, bool retain, int *mid)
    {
        // The lock keeps makeClient and run from destroying the client during the call; a
        // generation that no longer matches belongs to a dropped connection, so the message is
        // refused and left for linkDown to hand out again.
        std::lock_guard<std::mutex> lock(m_handle);
        if (!m_mosq || !m_active || m_generation != generation)
            return false;
        const QByteArray t = utf8(topic);
        return mosquitto_publish(m_mosq, mid, t.constData(), int(payload.size()), payload.constData(), qos, retain)
               == MOSQ_ERR_SUCCESS;
    }

    int attempts() const { return m_attempts; }

    // What the broker took since the last call: (connection, message id) pairs.
    std::vector<std::pair<quint64, int>> takeAcks()
    {
        std::lock_guard<std::mutex> lock(m_ackLock);
        // Swaps in an empty list, so each ack is handed over once.
        return std::exchange(m_acks, {});
    }

    // Ends the thread: a clean close when connected, then the client is gone.
    void finish()
    {
        // The thread sees the flag within a 50 ms loop wait or a 20 ms sleep step; the joinable
        // check makes a second call, as from the destructor after stop, do nothing.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Runs on the link's thread inside mosquitto_loop. A nonzero rc is the broker's refusal, kept
    // for serve to turn into text.
    static void onConnect(struct mosquitto *mosq, void *obj, int rc)
    {
        auto *self = static_cast<Link *>(obj);
        if (rc != 0) {
            self->m_refused = rc;
            return;
        }
        // The online status first, so it comes before anything the outbox sends.
        const QByteArray t = utf8(self->m_settings.topic + QStringLiteral("/status"));
        const QByteArray p = mqtt::status_payload(true, QDateTime::currentDateTime());
        // Published before m_active is set, so the station's thread cannot get a message onto the
        // connection ahead of it.
        mosquitto_publish(mosq, nullptr, t.constData(), int(p.size()), p.constData(), self->m_settings.qos, true);
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(self->m_handle);
            self->m_active = true;
            generation = self->m_generation;
        }
        // The generation read under the lock travels with the call so the owner can tell this
        // connection from a later one.
        QMetaObject::invokeMethod(self->m_owner, [owner = self->m_owner, generation] { owner->linkUp(generation); },
                                  Qt::QueuedConnection);
    }

    static void onPublish(struct mosquitto *, void *obj, int mid)
    {
        auto *self = static_cast<Link *>(obj);
        // The ack closeCleanly waits for.
        if (mid == self->m_closingMid)
            self->m_closingAcked = true;
        {
            std::lock_guard<std::mutex> lock(self->m_ackLock);
            // Each ack is tagged with the connection now current; the online status's id goes in
            // too and drainAcks passes over it, since it is not in flight.
            self->m_acks.emplace_back(self->m_generation, mid);
        }
        QMetaObject::invokeMethod(self->m_owner, [owner = self->m_owner] { owner->drainAcks(); }, Qt::QueuedConnection);
    }

    // A fresh client object with the settings, callbacks and the Will.
    bool makeClient(QString *why)
    {
        std::lock_guard<std::mutex> lock(m_handle);
        // A fresh client with a clean session, so nothing the old one held is sent again.
        if (m_mosq)
            mosquitto_destroy(m_mosq);
        m_active = false;
        m_mosq = mosquitto_new(utf8(m_settings.clientId).constData(), true, this);
        if (!m_mosq) {
            *why = QStringLiteral("клиент MQTT не создан");
            return false;
        }
        // Threaded mode because publish is called from the station's thread while this thread runs
        // the loop.
        mosquitto_threaded_set(m_mosq, true);
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, m_settings.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m_mosq, &Link::onConnect);
        mosquitto_publish_callback_set(m_mosq, &Link::onPublish);
        // An empty password is passed as null.
        if (!m_settings.username.isEmpty())
            mosquitto_username_pw_set(m_mosq, utf8(m_settings.username).constData(),
                                      m_settings.password.isEmpty() ? nullptr : utf8(m_settings.password).constData());
        if (m_settings.tls) {
            const QByteArray ca = utf8(m_settings.caFile);
            const QByteArray cert = utf8(m_settings.certFile);
            const QByteArray key = utf8(m_settings.keyFile);
            // Without a CA file the system certificate directory serves as the CA path;
            // certificate and key are passed only when given.
            const int rc = mosquitto_tls_set(m_mosq, ca.isEmpty() ? nullptr : ca.constData(),
                                             ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                             cert.isEmpty() ? nullptr : cert.constData(),
                                             key.isEmpty() ? nullptr : key.constData(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                *why = QStringLiteral("настройки TLS не приняты (CAFile, CertFile, KeyFile): %1")
                           .arg(QString::fromUtf8(mosquitto_strerror(rc)));
                return false;
            }
        }
        // The Will: the broker says the station is offline when the connection dies
        // without a clean close. Its time is that of the connection it belongs to.
        const QByteArray t = utf8(m_settings.topic + QStringLiteral("/status"));
        const QByteArray p = mqtt::status_payload(false, QDateTime::currentDateTime());
        // Retained, so a subscriber arriving later still sees the offline state.
        mosquitto_will_set(m_mosq, t.constData(), int(p.size()), p.constData(), m_settings.qos, true);
        return true;
    }

    void down(const QString &reason)
    {
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_handle);
            m_active = false;
            // Reports the generation that ended and moves to the next, so later publishes, acks
            // and reports tied to the old connection are refused or ignored.
            generation = m_generation++;
        }
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, generation, reason] { owner->linkDown(generation, reason); },
                                  Qt::QueuedConnection);
    }

    void sleepFor(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Checked every 20 ms so finish need not wait out a long back-off.
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // One connection: connect, serve it until it fails or the publisher stops.
    // Returns the reason it ended (empty when stopped).
    QString serve()
    {
        QString why;
        if (!makeClient(&why))
            return why;
        m_refused = 0;
        ++m_attempts;
        const QByteArray host = utf8(m_settings.host);
        // Cleared before each call so errno afterwards belongs to that call.
        errno = 0;
        int rc = mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, m_settings.keepAlive);
        if (rc != MOSQ_ERR_SUCCESS)
            return errorText(rc, errno);
        const auto started = std::chrono::steady_clock::now();
        while (!m_stop) {
            errno = 0;
            rc = mosquitto_loop(m_mosq, 50, 1);
            if (m_refused != 0)
                return connackText(m_refused);
            // A TLS connection closed before any CONNACK is read as the broker refusing the
            // certificate.
            if (rc == MOSQ_ERR_CONN_LOST && m_settings.tls && !m_active)
                return errorText(MOSQ_ERR_TLS, 0); // closed during the handshake: a certificate not taken
            if (rc != MOSQ_ERR_SUCCESS)
                return errorText(rc, errno);
            // No CONNACK within m_connackMs ends the attempt.
            if (!m_active && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(m_connackMs))
                return QStringLiteral("брокер не ответил на подключение за %1 мс").arg(m_connackMs);
        }
        return {};
    }

    // A clean close: the offline status (retained), then DISCONNECT, which tells the
    // broker not to send the Will. At most about a second.
    void closeCleanly()
    {
        // Nothing to close when no connection is up.
        if (!m_mosq || !m_active)
            return;
        const QByteArray t = utf8(m_settings.topic + QStringLiteral("/status"));
        const QByteArray p = mqtt::status_payload(false, QDateTime::currentDateTime());
        int mid = 0;
        if (mosquitto_publish(m_mosq, &mid, t.constData(), int(p.size()), p.constData(), m_settings.qos, true)
            == MOSQ_ERR_SUCCESS) {
            m_closingMid = mid;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
            // Waits up to a second for the broker to take the offline status, then sends
            // DISCONNECT and loops up to 300 ms more so it goes out.
            while (!m_closingAcked && std::chrono::steady_clock::now() < until)
                if (mosquitto_loop(m_mosq, 20, 1) != MOSQ_ERR_SUCCESS)
                    break;
        }
        mosquitto_disconnect(m_mosq);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until)
            if (mosquitto_loop(m_mosq, 20, 1) != MOSQ_ERR_SUCCESS)
                break;
    }

    void run()
    {
        int delay = m_firstRetryMs;
        while (!m_stop) {
            const QString why = serve();
            if (m_stop)
                break;
            // m_active is read before down clears it. Example with a first delay of 1000 ms and a
            // maximum of 30000 ms: failed attempts wait 1000, 2000, 4000, 8000, 16000, then 30000
            // ms each; a connection that came up brings the wait back to 1000 ms.
            if (m_active)
                delay = m_firstRetryMs; // the connection was up: start the back-off anew
            down(why);
            sleepFor(delay);
            delay = std::min(delay * 2, m_maxRetryMs);
        }
        closeCleanly();
        // Destroyed under the lock so a publish from the station's thread never sees a freed
        // client.
        std::lock_guard<std::mutex> lock(m_handle);
        if (m_mosq)
            mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        m_active = false;
    }

    MqttPublisher *m_owner;
    const MqttSettings m_settings;
    const int m_firstRetryMs;
    const int m_maxRetryMs;
    const int m_connackMs;
    std::mutex m_handle; // guards m_mosq, m_active, m_generation against the station's thread
    struct mosquitto *m_mosq = nullptr;
    std::atomic<bool> m_active{false};
    std::atomic<quint64> m_generation{1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_attempts{0};
    // -1 matches no message id until closeCleanly sets it.
    std::atomic<int> m_closingMid{-1};
    std::atomic<bool> m_closingAcked{false};
    std::mutex m_ackLock;
    std::vector<std::pair<quint64, int>> m_acks;
    std::thread m_thread;
};

MqttPublisher::MqttPublisher(Station &station, const StationFolder &folder, QObject *parent)
    : QObject(parent), m_station(station), m_folder(folder)
{
    connect(&m_station, &Station::pollRecorded, this, &MqttPublisher::onPollRecorded);
    connect(&m_station, &Station::nodeStateChanged, this, &MqttPublisher::onNodeStateChanged);
    // After a drop warning, further drops are summed and said when the timer runs out, at most
    // once a minute.
    m_dropSaying.setSingleShot(true);
    m_dropSaying.setInterval(60000);
    connect(&m_dropSaying, &QTimer::timeout, this, &MqttPublisher::sayDropped);
}

MqttPublisher::~MqttPublisher()
{
    stop(); // the offline status and a clean close, when connected
}

int MqttPublisher::attempts() const
{
    return m_link ? m_link->attempts() : 0;
}

QString MqttPublisher::outboxPath() const
{
    return QDir(m_folder.bdDir()).absoluteFilePath(QStringLiteral("mqtt_outbox.db"));
}

void MqttPublisher::setRetryDelays(int firstMs, int maxMs, int connackMs)
{
    m_firstRetryMs = firstMs;
    m_maxRetryMs = maxMs;
    m_connackMs = connackMs;
}

void MqttPublisher::applySettings()
{
    QStringList corrections;
    m_settings = MqttSettings::read(m_folder, &corrections);
    for (const QString &text : corrections)
        m_station.warn(text);
    // A restart, so changed settings take effect on a new Link.
    stop();
    if (m_settings.enabled)
        start();
    updateStatus();
}

void MqttPublisher::setEnabled(bool on)
{
    // The file is written first and re-read by applySettings; when writing failed, the asked value
    // is applied on top for this run only.
    const bool written = MqttSettings::writeEnabled(m_folder, on);
    applySettings();
    if (!written) {
        // As asked for this run, though the file keeps its value.
        m_station.warn(QStringLiteral("Настройка Enabled не записана в %1")
                           .arg(QDir::toNativeSeparators(MqttSettings::path(m_folder))));
        m_settings.enabled = on;
        if (on)
            start();
        else
            stop();
        updateStatus();
    }
    emit enabledChanged(m_enabled);
}

void MqttPublisher::start()
{
    if (m_enabled)
        return;
    // Example: OutboxLimitMB 16 gives 16777216 bytes.
    QDir().mkpath(QFileInfo(outboxPath()).absolutePath());
    m_outbox.setLimitBytes(qint64(m_settings.outboxLimitMB) * 1024 * 1024);
    if (!m_outbox.open(outboxPath())) {
        m_station.warn(QStringLiteral("MQTT: очередь сообщений %1 не открывается (%2); публикация невозможна")
                           .arg(QDir::toNativeSeparators(outboxPath()), m_outbox.lastError()));
        return;
    }
    // m_lastHanded is set to one before the oldest message left, so pump starts from it; with an
    // empty outbox it is the newest id, so nothing counts as waiting.
    const QList<OutboxMessage> left = m_outbox.next(0, 1);
    m_lastHanded = left.isEmpty() ? 0 : left.first().id - 1;
    m_newest = m_outbox.newestId();
    if (left.isEmpty())
        m_lastHanded = m_newest;
    m_inflight.clear();
    m_connected = false;
    m_downSaid.clear();
    m_enabled = true;
    m_station.warn(QStringLiteral("MQTT: публикация на брокер %1:%2, темы %3/..., %4 сообщений в очереди")
                       .arg(m_settings.host).arg(m_settings.port).arg(m_settings.topic).arg(m_outbox.count()));
    // The Link is made last, once the state its queued calls rely on is in place.
    m_link = std::make_unique<Link>(this, m_settings, m_firstRetryMs, m_maxRetryMs, m_connackMs);
    emit enabledChanged(true);
}

void MqttPublisher::stop()
{
    if (!m_enabled)
        return;
    // Joining the thread first means no ack arrives after the drain below.
    m_link->finish();
    drainAcks(); // what the broker took up to the close leaves the outbox
    m_dropSaying.stop();
    // Reports drops not yet said; the timer is stopped again because sayDropped restarts it.
    sayDropped();
    m_dropSaying.stop();
    // Set false before the Link goes, so a queued linkUp or linkDown still pending is ignored.
    m_enabled = false;
    m_link.reset();
    m_inflight.clear();
    m_outbox.close();
    const bool was = m_connected;
    m_connected = false;
    m_station.eventLog().appendStamped(QStringLiteral(" - MQTT: публикация выключена"));
    if (was)
        emit connectedChanged(false);
    emit enabledChanged(false);
}

void MqttPublisher::onPollRecorded(const PollRecord &record)
{
    if (!m_enabled)
        return;
    const QString prefix = m_settings.topic;
    const int address = record.address;
    enqueue(prefix + QStringLiteral("/node/") + QString::number(address), mqtt::node_payload(record), true);
    // Alarm starts and ends: the flags of this poll against the node's previous poll
    // (a node's first poll against none, so an alarm in force at start starts).
    std::array<quint8, 2 * kChannels> flags{};
    // Two flags per channel, lower at the even index and upper at the odd one; channel 3 uses
    // indices 4 and 5.
    for (int c = 1; c <= kChannels; ++c) {
        flags[std::size_t(2 * (c - 1))] = record.node.channels[c].alarm_nu != 0;
        flags[std::size_t(2 * (c - 1) + 1)] = record.node.channels[c].alarm_vu != 0;
    }
    // An address with no previous poll reads as all zeros.
    const std::array<quint8, 2 * kChannels> before = m_alarms.value(address);
    for (int c = 1; c <= kChannels; ++c) {
        const Tarr_channel &ch = record.node.channels[c];
        // Scaled as in node_payload, raw when the point is out of range.
        const double value = (ch.point >= 1 && ch.point <= 4) ? double(ch.value) / point_divisor(ch.point) : double(ch.value);
        for (int k = 0; k < 2; ++k) {
            const std::size_t i = std::size_t(2 * (c - 1) + k);
            // Only a change publishes an alarm event: start when the flag is now set, end when
            // cleared. Alarm events are never retained.
            if (flags[i] != before[i])
                enqueue(prefix + QStringLiteral("/alarm"),
                        mqtt::alarm_payload(record.time, address, c, k == 0 ? QStringLiteral("lower") : QStringLiteral("upper"),
                                           flags[i] != 0, value),
                        false);
        }
    }
    m_alarms.insert(address, flags);
    // A node recorded again after programming mode is back.
    if (m_states.value(address) == QStringLiteral("programming"))
        onNodeStateChanged(address, QStringLiteral("returned"));
}

void MqttPublisher::onNodeStateChanged(int address, const QString &state)
{
    // A repeated state for the same node is not queued again.
    if (!m_enabled || m_states.value(address) == state)
        return;
    m_states.insert(address, state);
    enqueue(m_settings.topic + QStringLiteral("/node/") + QString::number(address) + QStringLiteral("/state"),
            mqtt::state_payload(current_time(), address, state), true);
}

void MqttPublisher::enqueue(const QString &topic, const QByteArray &payload, bool retainable)
{
    // Live only when the link is up and nothing older waits; otherwise a replay.
    const bool live = m_connected && m_lastHanded >= m_newest;
    // A retainable message is stored with retain only when it goes straight out; one that will be
    // replayed behind older ones is stored without it.
    const qint64 id = m_outbox.append(topic, payload, retainable && live);
    if (const qint64 dropped = m_outbox.takeDropped(); dropped > 0) {
        m_droppedUnsaid += dropped;
        if (!m_dropSaying.isActive())
            sayDropped();
    }
    // An id of 0 means the outbox did not store the message.
    if (id == 0) {
        m_station.warn(QStringLiteral("MQTT: сообщение %1 не сохранено в очереди (%2)").arg(topic, m_outbox.lastError()));
        return;
    }
    m_newest = id;
    pump();
    updateStatus();
}

void MqttPublisher::sayDropped()
{
    // Said when dropping starts, then at most once a minute with the count since.
    if (m_droppedUnsaid == 0)
        return;
    m_station.warn(QStringLiteral("MQTT: очередь сообщений заполнена (OutboxLimitMB = %1): удалено самых старых "
                                  "сообщений: %2")
                       .arg(m_settings.outboxLimitMB).arg(m_droppedUnsaid));
    m_droppedUnsaid = 0;
    m_dropSaying.start();
}

void MqttPublisher::pump()
{
    // A window of messages in flight keeps the broker's acknowledgements from
    // pacing the station while the order stays that of the outbox.
    constexpr int kWindow = 20;
    // Stops when the window of 20 is full, the outbox holds nothing after m_lastHanded, or the
    // link refuses.
    while (m_connected && m_link && m_inflight.size() < kWindow) {
        const QList<OutboxMessage> batch = m_outbox.next(m_lastHanded, kWindow - int(m_inflight.size()));
        if (batch.isEmpty())
            return;
        for (const OutboxMessage &m : batch) {
            int mid = 0;
            if (!m_link->publish(m_generation, m.topic, m.payload, m_settings.qos, m.retain, &mid))
                return; // the link went down; linkDown takes it from here
            // Maps mosquitto's message id to the outbox id; m_lastHanded moves on so the next
            // batch follows this message.
            m_inflight.insert(mid, m.id);
            m_lastHanded = m.id;
        }
    }
}

void MqttPublisher::linkUp(quint64 generation)
{
    // A queued call arriving after stop is ignored.
    if (!m_enabled)
        return;
    m_generation = generation;
    m_connected = true;
    m_downSaid.clear();
    m_station.warn(QStringLiteral("MQTT: подключено к брокеру %1:%2").arg(m_settings.host).arg(m_settings.port));
    emit connectedChanged(true);
    pump();
    updateStatus();
}

void MqttPublisher::linkDown(quint64 generation, const QString &reason)
{
    if (!m_enabled)
        return;
    // Only a drop of the connection current here rewinds; a failed attempt that never came up, or
    // an older connection, changes nothing.
    if (m_connected && generation == m_generation) {
        m_connected = false;
        // What was in flight on the lost connection goes out again, from the oldest.
        if (!m_inflight.isEmpty()) {
            qint64 oldest = m_lastHanded;
            for (const qint64 id : std::as_const(m_inflight))
                oldest = std::min(oldest, id);
            // Example: ids 41 to 45 in flight give m_lastHanded 40, so pump hands 41 onwards again
            // on the next connection.
            m_lastHanded = oldest - 1;
            m_inflight.clear();
        }
        emit connectedChanged(false);
    }
    // Said once an outage; a refusal or a TLS failure (something to fix in the settings
    // or at the broker) is said too when it first shows up during one.
    const bool settingsFault = reason.startsWith(QStringLiteral("брокер отклонил"))
                               || reason.contains(QStringLiteral("TLS"));
    // linkUp clears m_downSaid, so the first failure of each outage is warned; the same reason
    // again is not.
    if (m_downSaid.isEmpty() || (settingsFault && reason != m_downSaid)) {
        m_downSaid = reason;
        m_station.warn(QStringLiteral("MQTT: нет связи с брокером %1:%2 (%3); сообщения сохраняются в очереди, "
                                      "повторные попытки подключения")
                           .arg(m_settings.host).arg(m_settings.port).arg(reason));
    }
    updateStatus();
}

void MqttPublisher::drainAcks()
{
    if (!m_link)
        return;
    bool any = false;
    for (const auto &[generation, mid] : m_link->takeAcks()) {
        // Acks count only while enabled, connected and for the current generation.
        if (!m_enabled || generation != m_generation || !m_connected)
            continue; // a message of a lost connection: it goes out again anyway
        const auto it = m_inflight.find(mid);
        if (it == m_inflight.end())
            continue; // the online status
        // A message leaves the outbox only on the broker's ack, so anything unacknowledged stays
        // queued on disk.
        m_outbox.remove(it.value());
        m_inflight.erase(it);
        ++m_published;
        any = true;
    }
    // Freed window slots are refilled at once.
    if (any) {
        pump();
        updateStatus();
    }
}

QString MqttPublisher::statusText() const
{
    if (!m_enabled)
        return {};
    if (!m_connected)
        return m_outbox.count() > 0 ? QStringLiteral("MQTT: нет связи, %1 сообщений в очереди").arg(m_outbox.count())
                                    : QStringLiteral("MQTT: нет связи");
    // Messages in flight on a live link are not a queue.
    if (m_outbox.count() > 20)
        return QStringLiteral("MQTT: %1 сообщений в очереди").arg(m_outbox.count());
    return QStringLiteral("MQTT: подключено");
}

void MqttPublisher::updateStatus()
{
    const QString text = statusText();
    // Emits only when the text changes.
    if (text == m_status)
        return;
    m_status = text;
    emit statusChanged(text);
}

} // namespace qlx
