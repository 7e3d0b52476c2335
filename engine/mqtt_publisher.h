// Publishing the station's live data over MQTT: every recorded poll of a node,
// node state changes, alarm starts and ends, and the station's own online
// status, as UTF-8 JSON under the topic prefix of ini/MQTT.ini. Nothing is ever
// taken from the broker.
//
// Every message goes first into the outbox (an SQLite file in the station
// folder) and leaves it only when the broker has taken it (PUBACK for QoS 1,
// PUBCOMP for QoS 2, the write for QoS 0), so what is made while the broker is
// away, or while the station is stopped, goes out later, oldest first, before
// anything newer. A message made while the link was up and nothing waited goes
// out retained (node, state); one that waited is a replay and goes out without
// retain.
//
// The client (libmosquitto) runs on a thread of its own: name lookup, TCP
// connect, the TLS handshake and a broker that never answers cost that thread
// and never the station's event loop, which only hands messages over (a mutex
// and a byte to the client's wake-up pipe). The client's answers come back
// through queued calls.
#pragma once

#include "base/mqtt_settings.h"
#include "base/station_folder.h"
#include "engine/poll_record.h"
#include "storage/mqtt_outbox.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

namespace qlx {

class Station;

namespace mqtt {
// ISO 8601 with the offset from UTC, to the millisecond.
QString iso_time(const QDateTime &t);
// <prefix>/node/<address>: the poll's time, address, "full" or "short", and per
// channel its number, value, lower and upper setpoint and alarm flags, in
// engineering units (a channel never read: value null).
QByteArray node_payload(const PollRecord &record);
QByteArray state_payload(const QDateTime &time, int address, const QString &state);
QByteArray alarm_payload(const QDateTime &time, int address, int channel, const QString &kind, bool start, double value);
QByteArray status_payload(bool online, const QDateTime &since);
} // namespace mqtt

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    MqttPublisher(Station &station, const StationFolder &folder, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Reads ini/MQTT.ini (replacements said in the event log) and starts or stops
    // publishing as "Enabled" says; a running link is restarted with the new settings.
    void applySettings();
    // "Публикация MQTT": writes "Enabled" and starts or stops publishing.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    const MqttSettings &settings() const { return m_settings; }

    bool connected() const { return m_connected; }
    qint64 queued() const { return m_outbox.count(); }
    // Messages the broker has taken since start.
    qint64 published() const { return m_published; }
    // Connection attempts since start (each retry counts).
    int attempts() const;
    // "MQTT: подключено", "MQTT: нет связи", "MQTT: N сообщений в очереди"; empty when off.
    QString statusText() const;

    // Back-off between attempts: doubles from `firstMs` up to `maxMs`; an attempt
    // whose CONNACK has not come within `connackMs` is given up.
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kMaxRetryMs = 60000;
    static constexpr int kConnackTimeoutMs = 10000;
    void setRetryDelays(int firstMs, int maxMs, int connackMs = kConnackTimeoutMs);

    QString outboxPath() const;

    // Where the line-health figures will go once they exist: <prefix>/stats/<address>
    // and <prefix>/stats/line, once a minute, retained. Not published yet.
    QString statsTopic(const QString &what) const { return m_settings.topic + QStringLiteral("/stats/") + what; }

signals:
    void statusChanged(const QString &text);
    void enabledChanged(bool on);
    void connectedChanged(bool connected);

private:
    class Link;
    friend class Link;

    void start();
    void stop();
    void onPollRecorded(const PollRecord &record);
    void onNodeStateChanged(int address, const QString &state);
    void enqueue(const QString &topic, const QByteArray &payload, bool retainable);
    void pump();
    void linkUp(quint64 generation);
    void linkDown(quint64 generation, const QString &reason);
    void drainAcks();
    void updateStatus();
    void sayDropped();

    Station &m_station;
    StationFolder m_folder;
    MqttSettings m_settings;
    MqttOutbox m_outbox;
    std::unique_ptr<Link> m_link;
    bool m_enabled = false;
    bool m_connected = false;
    quint64 m_generation = 0;      // the connection the messages in flight went out on
    QMap<int, qint64> m_inflight;  // message id of the client -> outbox id
    qint64 m_lastHanded = 0;       // newest outbox id handed to the client
    qint64 m_newest = 0;           // newest outbox id made
    qint64 m_published = 0;
    QString m_downSaid;            // the reason last said, so an outage is said once
    QString m_status;
    qint64 m_droppedUnsaid = 0;
    QTimer m_dropSaying;
    int m_firstRetryMs = kFirstRetryMs;
    int m_maxRetryMs = kMaxRetryMs;
    int m_connackMs = kConnackTimeoutMs;
    // Per bus address: the alarm flags of the last recorded poll and the last state said.
    QHash<int, std::array<quint8, 2 * kChannels>> m_alarms;
    QHash<int, QString> m_states;
};

} // namespace qlx
