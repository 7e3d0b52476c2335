// The MQTT outbox: every message the station means to publish, kept in its own
// SQLite file in the station folder until the broker has taken it, so messages
// made while the broker is away (or the station stops meanwhile) survive and go
// out later in the order they were made. Bounded in size: when a new message
// would pass the limit, the oldest are dropped and counted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace qlx {

struct OutboxMessage {
    qint64 id = 0;         // order of making
    QString topic;
    QByteArray payload;
    bool retain = false;   // published retained (live messages of retained topics)
};

class MqttOutbox {
public:
    MqttOutbox();
    ~MqttOutbox();
    MqttOutbox(const MqttOutbox &) = delete;
    MqttOutbox &operator=(const MqttOutbox &) = delete;

    // Opens (or makes) the file; messages left by an earlier run lose their retain
    // flag (they are a replay now). False with lastError().
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_open; }
    QString lastError() const { return m_error; }

    // Stores a message; returns its id (0 when it could not be stored). Messages
    // dropped to keep within `limitBytes` are added to droppedCount().
    qint64 append(const QString &topic, const QByteArray &payload, bool retain);
    // Up to `count` messages with an id above `afterId`, oldest first.
    QList<OutboxMessage> next(qint64 afterId, int count);
    void remove(qint64 id);

    qint64 count() const { return m_count; }
    // The newest id ever stored (0 for a new file).
    qint64 newestId();
    qint64 bytes() const { return m_bytes; }
    void setLimitBytes(qint64 bytes) { m_limitBytes = bytes; }
    // Messages dropped for the limit since the last call.
    qint64 takeDropped() { const qint64 d = m_dropped; m_dropped = 0; return d; }

    // The bytes a message counts against the limit: its topic, payload and row overhead.
    static qint64 sizeOf(const QString &topic, const QByteArray &payload);

private:
    void recount();
    void trim(qint64 incoming);

    QString m_connection;
    bool m_open = false;
    QString m_error;
    qint64 m_count = 0;
    qint64 m_bytes = 0;
    qint64 m_limitBytes = 100LL * 1024 * 1024;
    qint64 m_dropped = 0;
};

} // namespace qlx
