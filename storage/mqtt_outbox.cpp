/*
 * A persistent SQLite queue of outgoing MQTT messages held under a byte limit. open() creates the
 * table on a connection named per instance and recounts it; append() trims the oldest rows until
 * the new message fits, then inserts it; next() pages by id after a given id; remove() deletes one
 * message. m_count and m_bytes track the queue size using a fixed per-row overhead and are
 * recomputed from the table after open and after each trim. While the outbox is closed, every
 * method returns 0, an empty list or nothing.
 */
#include "storage/mqtt_outbox.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace qlx {

namespace {
// Numbers each outbox's connection name; it is atomic, so outboxes created on different threads
// never get the same name.
QAtomicInt g_connections;
// An estimated per-row cost, added in sizeOf, recount, trim and remove alike so the running total
// agrees.
constexpr qint64 kRowOverhead = 32;
} // namespace

MqttOutbox::MqttOutbox()
    : m_connection(QStringLiteral("qlx-mqtt-outbox-%1").arg(g_connections.fetchAndAddRelaxed(1)))
{
}

MqttOutbox::~MqttOutbox()
{
    close();
}

qint64 MqttOutbox::sizeOf(const QString &topic, const QByteArray &payload)
{
    // The topic counts as UTF-8 bytes, matching length(cast(topic as blob)): topic "a/b" with a
    // 10-byte payload gives 3 + 10 + 32 = 45.
    return topic.toUtf8().size() + payload.size() + kRowOverhead;
}

bool MqttOutbox::open(const QString &path)
{
    close();
    {
        // The block scope destroys this handle before removeDatabase() runs on failure.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        // A locked file makes a statement wait up to 200 ms before it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
        if (!db.open()) {
            m_error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // WAL with NORMAL sync: a message survives a crash of the program; a power cut
            // may lose the last few, which the history database and logs still hold.
            const bool ok = q.exec(QStringLiteral("pragma journal_mode=wal")) && q.exec(QStringLiteral("pragma synchronous=normal"))
                            && q.exec(QStringLiteral("create table if not exists outbox (id integer primary key autoincrement, "
                                                     "topic text not null, payload blob not null, retain integer not null)"))
                            && q.exec(QStringLiteral("update outbox set retain = 0"));
            if (ok)
                m_open = true;
            else
                m_error = q.lastError().text();
        }
    }
    if (!m_open) {
        QSqlDatabase::removeDatabase(m_connection);
        return false;
    }
    recount();
    return true;
}

void MqttOutbox::close()
{
    if (!m_open)
        return;
    m_open = false;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

void MqttOutbox::recount()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("select count(*), coalesce(sum(length(cast(topic as blob)) + length(payload)), 0) from outbox"));
    if (q.next()) {
        m_count = q.value(0).toLongLong();
        m_bytes = q.value(1).toLongLong() + m_count * kRowOverhead;
    }
}

void MqttOutbox::trim(qint64 incoming)
{
    // Does nothing when the message fits or the queue is empty. If the message alone exceeds the
    // limit, every row is deleted and the message is still inserted.
    if (m_bytes + incoming <= m_limitBytes || m_count == 0)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Oldest first until the new message fits.
    q.exec(QStringLiteral("select id, length(cast(topic as blob)) + length(payload) from outbox order by id"));
    qint64 freed = 0;
    qint64 lastId = 0;
    qint64 dropped = 0;
    // With limit 1000, 950 bytes held and 100 incoming, rows are dropped from the oldest until at
    // least 50 bytes are freed.
    while (m_bytes - freed + incoming > m_limitBytes && q.next()) {
        lastId = q.value(0).toLongLong();
        freed += q.value(1).toLongLong() + kRowOverhead;
        ++dropped;
    }
    q.finish();
    if (dropped == 0)
        return;
    QSqlQuery del(db);
    // One delete removes the whole walked prefix by id; recount() then recomputes both totals from
    // the table.
    del.prepare(QStringLiteral("delete from outbox where id <= ?"));
    del.addBindValue(lastId);
    if (del.exec()) {
        m_dropped += dropped;
        recount();
    }
}

qint64 MqttOutbox::append(const QString &topic, const QByteArray &payload, bool retain)
{
    if (!m_open)
        return 0;
    trim(sizeOf(topic, payload));
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("insert into outbox (topic, payload, retain) values (?, ?, ?)"));
    q.addBindValue(topic);
    q.addBindValue(payload);
    q.addBindValue(retain ? 1 : 0);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return 0;
    }
    ++m_count;
    m_bytes += sizeOf(topic, payload);
    // The new id, or 0 when closed or on failure.
    return q.lastInsertId().toLongLong();
}

QList<OutboxMessage> MqttOutbox::next(qint64 afterId, int count)
{
    QList<OutboxMessage> messages;
    if (!m_open)
        return messages;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // The caller passes the last id it received, so consecutive calls walk the queue in order.
    q.prepare(QStringLiteral("select id, topic, payload, retain from outbox where id > ? order by id limit ?"));
    q.addBindValue(afterId);
    q.addBindValue(count);
    if (!q.exec())
        return messages;
    while (q.next())
        messages << OutboxMessage{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toByteArray(),
                                  q.value(3).toInt() != 0};
    return messages;
}

qint64 MqttOutbox::newestId()
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // The autoincrement counter, so ids already removed count too.
    if (q.exec(QStringLiteral("select coalesce((select seq from sqlite_sequence where name = 'outbox'), 0)")) && q.next())
        return q.value(0).toLongLong();
    return 0;
}

void MqttOutbox::remove(qint64 id)
{
    if (!m_open)
        return;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // The size is read before the delete so that m_bytes falls by exactly that row's cost; a row
    // already trimmed leaves the counters untouched.
    q.prepare(QStringLiteral("select length(cast(topic as blob)) + length(payload) from outbox where id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return; // dropped meanwhile for the limit
    const qint64 size = q.value(0).toLongLong() + kRowOverhead;
    q.finish();
    QSqlQuery del(QSqlDatabase::database(m_connection, false));
    del.prepare(QStringLiteral("delete from outbox where id = ?"));
    del.addBindValue(id);
    if (del.exec()) {
        --m_count;
        m_bytes -= size;
    }
}

} // namespace qlx
