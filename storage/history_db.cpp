/*
 * Implements the history-database module. It parses a data-link file into a HistoryLink, opens one
 * named Qt SQL connection to SQLite or PostgreSQL, creates a missing schema and prepares the
 * station's statements, then runs writes and queries on that connection. open_history_database
 * must succeed first: it reads the link, and openConnection then sets options, runs per-engine
 * setup statements, applySchema and prepareStatements, closing the connection again if any step
 * fails. The prepared QSqlQuery members all share m_db, and closeConnection resets them before
 * every reopen. Node writes go through writeRows, whose outcome classify sorts into refused or
 * lost; only a lost outcome leads write_node to a single reopen, gated by the back-off timer.
 */
#include "storage/history_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlRecord>
#include <QStringDecoder>

namespace qlx {

namespace {

// Info messages such as the schema and reopen notices appear only when this category is enabled
// below its default warning level.
Q_LOGGING_CATEGORY(lcHistory, "quorlex.history", QtWarningMsg)

constexpr const char *kTimeFormat = "yyyy-MM-dd hh:mm:ss";

// Reads a stored time back: PostgreSQL gives a date-time, SQLite the text.
// The wall-clock value is kept as stored, without any zone conversion.
QDateTime storedTime(const QVariant &value)
{
    // The zone is dropped by rebuilding the value from its date and time parts, so both engines
    // give the same local wall-clock time.
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        return QDateTime(t.date(), t.time());
    }
    // Only the first 19 characters are parsed, the length of "yyyy-MM-dd hh:mm:ss", so any
    // fractional seconds or zone suffix in the text are cut off; unparsable text gives an invalid
    // QDateTime.
    return QDateTime::fromString(value.toString().left(19), QString::fromLatin1(kTimeFormat));
}

// Never returns empty text, so callers that store or test m_lastError always get a readable
// reason.
QString errorText(const QSqlError &error)
{
    QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Each call returns the next number, starting at 1, so every TDM_local gets a distinct Qt
// connection name.
int nextConnectionNumber()
{
    static int number = 0;
    return ++number;
}

// Shared by requireConnection, which throws it, and writeRows, which reports it as a lost write.
const QString kNotConnected = QStringLiteral("the connection to the history database is not open");

} // namespace

// Keeps the QString as given, so text() returns it unchanged while what() carries its UTF-8 bytes.
HistoryDbError::HistoryDbError(const QString &text)
    : std::runtime_error(text.toStdString())
    , m_text(text)
{
}

// Zero-padded, fixed-width fields make text order match time order, which the SQLite TEXT column
// and the "rec_time >= :time1" filters rely on.
QString history_time_text(const QDateTime &time)
{
    return time.toString(QString::fromLatin1(kTimeFormat));
}

// Example: `Provider=SQLite;Data Source="a;b.db"` splits into two parts because the ';' inside
// quotes is kept, giving "provider" → "SQLite" and "data source" → "a;b.db". A later duplicate key
// overwrites an earlier one.
QMap<QString, QString> parse_connection_string(const QString &text)
{
    // Pairs are separated by ';' outside quotes; a value may be quoted with ' or ".
    QMap<QString, QString> pairs;
    QStringList parts;
    QString current;
    QChar quote;
    // Quote characters stay in the part during splitting and are stripped further down only when
    // they enclose the whole value. An opening quote with no closing one takes in the rest of the
    // text, ';' included.
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            current += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            current += c;
        } else if (c == u';') {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The text after the last ';' is always kept; an empty part is then skipped by the '=' check.
    parts.append(current);
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(u'=');
        // Parts with no '=' (eq −1) or with nothing before it (eq 0) carry no key and are ignored.
        if (eq <= 0)
            continue;
        const QString key = part.left(eq).trimmed().toLower();
        QString value = part.mid(eq + 1).trimmed();
        // Strips only a matching pair, so `'abc"` is kept as written.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (!key.isEmpty())
            pairs.insert(key, value);
    }
    return pairs;
}

QString decode_link_text(const QByteArray &bytes)
{
    // A byte-order mark picks the decoder and is itself dropped before decoding.
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // Without a byte-order mark, UTF-16 shows itself by its zero bytes: the text is
    // ASCII at heart ("[oledb]", "Provider=..."), so every other byte is zero.
    if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
        // Example: "[o" in UTF-16LE is the bytes '[', 0, 'o', 0, so the first byte is non-zero and
        // the second zero. An odd byte count skips both checks and falls through to UTF-8.
        if (bytes[0] != 0 && bytes[1] == 0)
            return QStringDecoder(QStringDecoder::Utf16LE)(bytes);
        if (bytes[0] == 0 && bytes[1] != 0)
            return QStringDecoder(QStringDecoder::Utf16BE)(bytes);
    }
    return QString::fromUtf8(bytes);
}

std::optional<HistoryLink> parse_history_link(const QByteArray &bytes, QString *error)
{
    // Every failure path goes through this helper, which fills *error only when the caller passed
    // a pointer.
    auto failed = [error](const QString &text) -> std::optional<HistoryLink> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    const QString text = decode_link_text(bytes);
    QString connection;
    // Each kept line overwrites the one before it, so the last connection-string line wins.
    // Trimming also removes the '\r' of CRLF line ends.
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'['))
            continue;
        connection = line;
    }
    if (connection.isEmpty())
        return failed(QStringLiteral("the data-link file holds no connection string"));

    const QMap<QString, QString> pairs = parse_connection_string(connection);
    HistoryLink link;
    const QString provider = pairs.value(QStringLiteral("provider")).trimmed();
    // The provider name is matched case-insensitively; any other value, or a missing one, rejects
    // the whole link.
    if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        link.engine = HistoryEngine::SQLite;
    else if (provider.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0)
        link.engine = HistoryEngine::PostgreSQL;
    else
        return failed(QStringLiteral("unknown provider \"%1\" in the data-link file").arg(provider));
    link.dataSource = pairs.value(QStringLiteral("data source"));
    link.catalog = pairs.value(QStringLiteral("initial catalog"));
    link.user = pairs.value(QStringLiteral("user id"));
    link.password = pairs.value(QStringLiteral("password"));
    // Without a Port key, port stays 0 and openConnection leaves the driver's default. "Port=0",
    // "Port=70000" and non-numeric text are all rejected.
    if (pairs.contains(QStringLiteral("port"))) {
        bool ok = false;
        link.port = pairs.value(QStringLiteral("port")).toInt(&ok);
        if (!ok || link.port <= 0 || link.port > 65535)
            return failed(QStringLiteral("bad port \"%1\" in the data-link file").arg(pairs.value(QStringLiteral("port"))));
    }
    // Each engine has one required key: the file for SQLite, the database name for PostgreSQL.
    // Host, user and password may stay empty.
    if (link.engine == HistoryEngine::SQLite && link.dataSource.isEmpty())
        return failed(QStringLiteral("the data-link file names no database file"));
    if (link.engine == HistoryEngine::PostgreSQL && link.catalog.isEmpty())
        return failed(QStringLiteral("the data-link file names no database (Initial Catalog)"));
    return link;
}

std::optional<HistoryLink> read_history_link(const QString &bdDir, QString *error)
{
    // The link file always has the fixed name kLinkFileName inside bdDir.
    QFile file(QDir(bdDir).filePath(QString::fromLatin1(kLinkFileName)));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the data-link file %1: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    QString why;
    std::optional<HistoryLink> link = parse_history_link(file.readAll(), &why);
    // The parser's reason is prefixed with the file's path, so the message shows which link file
    // was read.
    if (!link && error)
        *error = QStringLiteral("%1: %2").arg(file.fileName(), why);
    return link;
}

void write_sqlite_link(const QString &bdDir, const QString &file)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(bdDir))
        throw HistoryDbError(QStringLiteral("cannot create the folder %1").arg(bdDir));
    // QSaveFile writes to a temporary file and replaces the link only on commit, so a failed write
    // leaves any existing link file whole.
    QSaveFile out(QDir(bdDir).filePath(QString::fromLatin1(kLinkFileName)));
    if (!out.open(QIODevice::WriteOnly))
        throw HistoryDbError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    // The data source is written as given; a relative name is later resolved against bdDir in
    // openConnection.
    const QString text = QStringLiteral("[oledb]\n; Everything after this line is an OLE DB initstring\n"
                                        "Provider=SQLite;Data Source=%1\n").arg(file);
    out.write(text.toUtf8());
    if (!out.commit())
        throw HistoryDbError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
}

// Both tables are built once, on first use, and live until the program ends, so the returned
// references stay valid. Fields are initialised by position, in the struct's declaration order.
const HistoryStatements &HistoryStatements::forEngine(HistoryEngine engine)
{
    static const HistoryStatements sqlite{
        QStringLiteral("insert into Sensors_history (sensor, chanel, nu, vu, izm, rec_time)\n"
                       "values (:sensor, :chanel, :nu, :vu, :izm, :rec_time)"),
        QStringLiteral("SELECT Min(Sensors_history.NU) AS [Min-NU], Min(Sensors_history.VU) AS [Min-VU], "
                       "Min(Sensors_history.Izm) AS [Min-Izm], Max(Sensors_history.NU) AS [Max-NU], "
                       "Max(Sensors_history.VU) AS [Max-VU], Max(Sensors_history.Izm) AS [Max-Izm]\n"
                       "from sensors_history\n"
                       "where (sensor = :sensor) and (chanel = :chanel) and (rec_time>= :time1)"),
        // Ordered by time: a chart line needs ascending times, and without the order
        // a server returns rows in whatever order it finds them.
        QStringLiteral("select *\nfrom sensors_history\n"
                       "where (sensor = :sensor) and (chanel = :chanel) and (rec_time>= :time1)\n"
                       "order by rec_time"),
        QStringLiteral("Select *\nfrom sens_num"),
        QStringLiteral("update interval set dat_min = :dat1, dat_max = :dat2"),
        QStringLiteral("select count(rec_time) as coun\nfrom sensors_history1"),
        QStringLiteral("Select *\nfrom query_sensors_history"),
        QStringLiteral("select *\nfrom sensors_history1"),
    };
    // PostgreSQL quotes identifiers with double quotes and reserves "interval".
    static const HistoryStatements postgresql{
        sqlite.ADOCmd,
        QStringLiteral("SELECT Min(Sensors_history.NU) AS \"Min-NU\", Min(Sensors_history.VU) AS \"Min-VU\", "
                       "Min(Sensors_history.Izm) AS \"Min-Izm\", Max(Sensors_history.NU) AS \"Max-NU\", "
                       "Max(Sensors_history.VU) AS \"Max-VU\", Max(Sensors_history.Izm) AS \"Max-Izm\"\n"
                       "from sensors_history\n"
                       "where (sensor = :sensor) and (chanel = :chanel) and (rec_time>= :time1)"),
        sqlite.ADOQuery_history_chart,
        sqlite.ADOQuery_sensors,
        QStringLiteral("update \"interval\" set dat_min = :dat1, dat_max = :dat2"),
        sqlite.ADOQuery_alert,
        sqlite.ADOQuery_kross_table,
        sqlite.ADOQuery_history_table,
    };
    // Any value other than PostgreSQL gets the SQLite texts.
    return engine == HistoryEngine::PostgreSQL ? postgresql : sqlite;
}

TDM_local::TDM_local()
    : m_connectionName(QStringLiteral("qlx_history_%1").arg(nextConnectionNumber()))
{
}

// Every query and the m_db handle are released before removeDatabase, because Qt warns and
// invalidates queries when a named connection is removed while still referenced.
TDM_local::~TDM_local()
{
    closeConnection();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

// Helper for the bool-returning steps: records the reason for later use in messages and returns
// false, so callers can write "return fail(...)".
bool TDM_local::fail(const QString &text)
{
    m_lastError = text;
    return false;
}

// Never returns. It records the reason before throwing, so m_lastError matches the exception.
void TDM_local::raise(const QString &text)
{
    m_lastError = text;
    throw HistoryDbError(text);
}

void TDM_local::requireConnection() const
{
    if (!isConnected())
        throw HistoryDbError(kNotConnected);
}

// m_insert has a query text only after prepareStatements succeeded and until closeConnection
// resets it, so this is false during and after any failed open.
bool TDM_local::isConnected() const
{
    return m_db.isValid() && m_db.isOpen() && !m_insert.lastQuery().isEmpty();
}

void TDM_local::open_history_database(const QString &bdDir)
{
    // After a successful open, later calls are ignored, even with another bdDir. After a failed
    // one m_opened stays false, so the next call tries again.
    if (m_opened)
        return;
    QString error;
    const std::optional<HistoryLink> link = read_history_link(bdDir, &error);
    if (!link)
        raise(error);
    m_link = *link;
    m_bdDir = bdDir;
    // The link is recorded before the connection is tried, so openConnection can use it now and
    // again on a reopen.
    m_haveLink = true;
    m_opened = openConnection();
    if (!m_opened)
        raise(m_lastError);
}

void TDM_local::closeConnection()
{
    // The queries are reset before close, so no prepared statement still refers to the connection
    // while it is closed.
    for (QSqlQuery *query : {&m_insert, &m_maxMin, &m_chart, &m_sensors, &m_interval, &m_alert, &m_kross, &m_table})
        *query = QSqlQuery();
    if (m_db.isValid())
        m_db.close();
}

bool TDM_local::openConnection()
{
    // Also the reopen path of write_node: whatever was open is dropped before the link is applied
    // again.
    closeConnection();
    const bool sqlite = m_link.engine == HistoryEngine::SQLite;
    const QString driver = QString::fromLatin1(sqlite ? "QSQLITE" : "QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return fail(QStringLiteral("the Qt SQL driver %1 is not available").arg(driver));
    // The named connection is added once and reused on later reopens; only its parameters and open
    // state change.
    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase(driver, m_connectionName);
    if (sqlite) {
        // absoluteFilePath keeps an absolute data source and resolves a relative one against
        // bdDir.
        const QString path = QDir(m_bdDir).absoluteFilePath(m_link.dataSource);
        m_db.setDatabaseName(path);
        // Another program may write the same file: wait for its lock briefly,
        // never long enough to freeze the window.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kHistoryLockWaitMs));
    } else {
        // For libpq, a host value may also be a socket folder path.
        m_db.setHostName(m_link.dataSource);
        if (m_link.port > 0)
            m_db.setPort(m_link.port);
        m_db.setDatabaseName(m_link.catalog);
        m_db.setUserName(m_link.user);
        m_db.setPassword(m_link.password);
        // The options go to libpq as they are. tcp_user_timeout is ignored on a socket folder.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=%1;tcp_user_timeout=%2")
                                   .arg(kPgConnectTimeoutS)
                                   .arg(kPgTcpUserTimeoutMs));
    }
    // A failed open leaves m_db valid but closed, so isConnected stays false.
    if (!m_db.open())
        return fail(errorText(m_db.lastError()));
    // SQLite: no memory-mapped access to the files. A mapped file that becomes
    // unwritable under the station (made immutable, its file system remounted
    // read-only) would end the program with SIGBUS at the next write into the
    // mapping; WAL maps its shared-memory index, so the rollback journal is used,
    // and mapped reads of the database file are switched off. Other programs still
    // read and write the file between the station's transactions.
    // PostgreSQL: a table lock held by another program is waited for as briefly
    // as the SQLite write lock.
    const QStringList setup = sqlite ? QStringList{QStringLiteral("PRAGMA mmap_size=0"),
                                                   QStringLiteral("PRAGMA journal_mode=DELETE")}
                                     : QStringList{QStringLiteral("SET lock_timeout = %1").arg(kHistoryLockWaitMs)};
    // One query object runs each setup statement in turn. For journal_mode, SQLite returns the
    // mode it actually ended in as a one-row result.
    QSqlQuery pragma(m_db);
    for (const QString &statement : setup) {
        QString text;
        if (!pragma.exec(statement))
            text = errorText(pragma.lastError());
        else if (statement.contains(QLatin1String("journal_mode")) && pragma.next()
                 && pragma.value(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            // Another program holds the file open in WAL mode: its index is mapped memory.
            text = QStringLiteral("the database file is in %1 mode and another program holds it open")
                       .arg(pragma.value(0).toString());
        if (!text.isEmpty()) {
            pragma = QSqlQuery();
            closeConnection();
            return fail(text);
        }
    }
    pragma = QSqlQuery();
    if (!applySchema() || !prepareStatements()) {
        // The reason set by applySchema or prepareStatements is copied before closing, then
        // recorded again through fail.
        const QString text = m_lastError;
        closeConnection();
        return fail(text);
    }
    // Clears the reason from an earlier failed attempt, so it no longer shows after a successful
    // reopen.
    m_lastError.clear();
    return true;
}

bool TDM_local::applySchema()
{
    // A row source the station reads may be a view or a table of the site's own.
    const QStringList existing = m_db.tables(QSql::Tables) + m_db.tables(QSql::Views);
    // Matching ignores case, since the engines may report names in a different case than the
    // schema uses.
    const auto has = [&existing](const QString &name) { return existing.contains(name, Qt::CaseInsensitive); };
    QStringList missing;
    for (const char *name :
         {"Sensors_history", "interval", "sensors_history1", "query_sensors_history", "sens_num", "Line_stats"})
        if (!has(QString::fromLatin1(name)))
            missing << QString::fromLatin1(name);
    // When all six names are present, nothing is read or run, so a complete database is never
    // touched.
    if (missing.isEmpty())
        return true;
    qCInfo(lcHistory) << "applying the history schema, missing:" << missing;

    const bool sqlite = m_link.engine == HistoryEngine::SQLite;
    QFile file(QString::fromLatin1(sqlite ? ":/history/schema_sqlite.sql" : ":/history/schema_postgresql.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the schema %1 is missing from the program").arg(file.fileName()));
    // Comment lines are dropped; statements end with ';'.
    QString script;
    // Only whole comment lines are dropped; a "--" after code on a line stays. Every ';' in the
    // remaining text ends a statement.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (!line.trimmed().startsWith(QLatin1String("--")))
            script += line + u'\n';
    // Every statement leaves an existing object alone (IF NOT EXISTS), except
    // PostgreSQL's CREATE OR REPLACE VIEW: a row source the site already has is kept.
    static const QRegularExpression createView(
        QStringLiteral("^\\s*CREATE\\s+(?:OR\\s+REPLACE\\s+)?VIEW\\s+(?:IF\\s+NOT\\s+EXISTS\\s+)?\"?(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);
    // The whole script runs in one transaction, so a failing statement leaves none of its objects
    // created.
    if (!m_db.transaction())
        return fail(errorText(m_db.lastError()));
    for (const QString &statement : script.split(u';')) {
        if (statement.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch view = createView.match(statement);
        if (view.hasMatch() && has(view.captured(1)))
            continue;
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            const QString text = errorText(query.lastError());
            // The failed query is released before the rollback, so it does not hold the
            // transaction.
            query = QSqlQuery();
            m_db.rollback();
            return fail(QStringLiteral("cannot create the history schema: %1").arg(text));
        }
    }
    if (!m_db.commit()) {
        const QString text = errorText(m_db.lastError());
        m_db.rollback();
        return fail(text);
    }
    return true;
}

bool TDM_local::prepareStatements()
{
    const HistoryStatements &s = statements();
    // Each member is paired with its statement text; the pairs follow the field order of
    // HistoryStatements.
    const std::pair<QSqlQuery *, const QString *> all[] = {
        {&m_insert, &s.ADOCmd}, {&m_maxMin, &s.ADOQuery_max_min}, {&m_chart, &s.ADOQuery_history_chart},
        {&m_sensors, &s.ADOQuery_sensors}, {&m_interval, &s.ADOComd1}, {&m_alert, &s.ADOQuery_alert},
        {&m_kross, &s.ADOQuery_kross_table}, {&m_table, &s.ADOQuery_history_table},
    };
    for (const auto &[query, text] : all) {
        *query = QSqlQuery(m_db);
        // Every result is read once from start to end, so forward-only skips keeping earlier rows.
        query->setForwardOnly(true);
        // On failure, the statements already prepared stay until openConnection closes the
        // connection.
        if (!query->prepare(*text))
            return fail(QStringLiteral("cannot prepare \"%1\": %2").arg(*text, errorText(query->lastError())));
    }
    return true;
}

TDM_local::Write TDM_local::classify(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    if (m_link.engine == HistoryEngine::SQLite) {
        // SQLITE_BUSY and SQLITE_LOCKED (primary or extended codes): another
        // program holds the lock. Anything else may be a replaced or damaged
        // file, which a reopen may cure.
        bool ok = false;
        // The low byte of an extended code is its primary code: 261 masks to 5, a busy lock, so
        // Refused. An empty or non-numeric code leaves ok false and counts as Lost.
        const int primary = code.toInt(&ok) & 0xff;
        return ok && (primary == 5 || primary == 6) ? Write::Refused : Write::Lost;
    }
    // PostgreSQL: a SQLSTATE means the server answered, except for connection
    // exceptions (08) and a server shutting down or refusing (57).
    if (code.isEmpty() || code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57")))
        return Write::Lost;
    return Write::Refused;
}

TDM_local::Write TDM_local::writeRows(int sensor, const QString &time, const QList<PollRow> &rows, QString *error)
{
    // A closed connection is reported as lost, which lets write_node try a reopen.
    if (!isConnected()) {
        *error = kNotConnected;
        return Write::Lost;
    }
    // SQLite keeps writing into a file that was deleted or moved while open,
    // and those rows would be lost: a file gone from its path counts as a lost database.
    if (m_link.engine == HistoryEngine::SQLite && !QFileInfo(m_db.databaseName()).isFile()) {
        *error = QStringLiteral("the database file %1 is gone").arg(m_db.databaseName());
        return Write::Lost;
    }
    // Every row of the node goes into this one transaction; an empty row list still commits and
    // counts as Written.
    if (!m_db.transaction()) {
        const QSqlError e = m_db.lastError();
        *error = errorText(e);
        return classify(e);
    }
    for (const PollRow &row : rows) {
        // Six values per row, bound in the placeholder order of ADOCmd: sensor, chanel, nu, vu,
        // izm, rec_time.
        m_insert.addBindValue(sensor);
        m_insert.addBindValue(row.chanel);
        m_insert.addBindValue(row.nu);
        m_insert.addBindValue(row.vu);
        m_insert.addBindValue(row.izm);
        m_insert.addBindValue(time);
        if (!m_insert.exec()) {
            const QSqlError e = m_insert.lastError();
            *error = errorText(e);
            // finish releases the failed statement before the rollback; the error is then
            // classified as refused or lost.
            m_insert.finish();
            m_db.rollback();
            return classify(e);
        }
    }
    if (!m_db.commit()) {
        const QSqlError e = m_db.lastError();
        *error = errorText(e);
        m_db.rollback();
        return classify(e);
    }
    return Write::Written;
}

bool TDM_local::reconnectDue() const
{
    // An invalid timer means no recent failed reopen. Example with the 10 s default: 4 s after a
    // failure gives false, 10 s gives true.
    return !m_reconnectFailed.isValid() || m_reconnectFailed.elapsed() >= m_backoff.count();
}

void TDM_local::write_node(int sensor, const QDateTime &rec_time, const QList<PollRow> &rows)
{
    QString text;
    // Before any successful open, the open's own reason is reported; failing that, a generic text.
    if (!m_opened || !m_haveLink)
        raise(m_lastError.isEmpty() ? QStringLiteral("the history database is not open") : m_lastError);
    const QString time = history_time_text(rec_time);
    const Write first = writeRows(sensor, time, rows, &text);
    if (first == Write::Written)
        return;
    // Refused means the engine answered, so the connection is kept and no reopen is tried.
    if (first == Write::Refused)
        raise(text);
    // The connection may be gone (server restarted, file replaced): reopen it
    // once for this node and try the rows again, unless a reopen failed lately:
    // then the rows fail at once, without a blocking attempt.
    if (!reconnectDue()) {
        // Example message: "<reason>; no reconnect for 10 s after a failed one"; the back-off is
        // shown in whole seconds.
        raise(QStringLiteral("%1; no reconnect for %2 s after a failed one")
                  .arg(text)
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(m_backoff).count()));
    }
    qCInfo(lcHistory) << "reopening the history database after:" << text;
    if (!openConnection()) {
        // Starting the timer begins the back-off that reconnectDue checks for the nodes that
        // follow.
        m_reconnectFailed.start();
        raise(QStringLiteral("%1; reconnect failed: %2").arg(text, m_lastError));
    }
    // A successful reopen ends any back-off.
    m_reconnectFailed.invalidate();
    // The retry happens once: if it fails in any way, the error is raised with no further reopen.
    if (writeRows(sensor, time, rows, &text) != Write::Written)
        raise(text);
}

void TDM_local::write_line_stats(const QList<LineStatsRow> &rows)
{
    // Unlike write_node, a lost connection is not reopened here; the failure is simply thrown.
    requireConnection();
    if (!m_db.transaction())
        raise(errorText(m_db.lastError()));
    QSqlQuery insert(m_db);
    // The statement is prepared on each call, not kept among the members. There are 23 columns, 23
    // placeholders and 23 bound values per row.
    if (!insert.prepare(QStringLiteral(
            "INSERT INTO Line_stats (period_start, period_end, address, requests, complete, timeouts, damaged, "
            "exceptions, retries, stray_bytes, bytes_sent, bytes_received, answer_min_ms, answer_mean_ms, "
            "answer_p95_ms, answer_max_ms, last_answer, failures_since, availability, polls_recorded, "
            "polls_not_recorded, exclusions, returns) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
        const QString text = errorText(insert.lastError());
        insert = QSqlQuery();
        m_db.rollback();
        raise(text);
    }
    // An invalid time binds as NULL, as do the null QVariant figures, so missing values are stored
    // as SQL NULL.
    const auto time = [](const QDateTime &t) { return t.isValid() ? QVariant(history_time_text(t)) : QVariant(); };
    for (const LineStatsRow &r : rows) {
        for (const QVariant &v :
             {time(r.periodStart), time(r.periodEnd), QVariant(r.address), QVariant(r.requests), QVariant(r.complete),
              QVariant(r.timeouts), QVariant(r.damaged), QVariant(r.exceptions), QVariant(r.retries),
              QVariant(r.strayBytes), QVariant(r.bytesSent), QVariant(r.bytesReceived), r.answerMinMs, r.answerMeanMs,
              r.answerP95Ms, r.answerMaxMs, time(r.lastAnswer), QVariant(r.failuresSince), r.availability,
              QVariant(r.pollsRecorded), QVariant(r.pollsNotRecorded), QVariant(r.exclusions), QVariant(r.returns)})
            insert.addBindValue(v);
        if (!insert.exec()) {
            const QString text = errorText(insert.lastError());
            insert = QSqlQuery();
            m_db.rollback();
            raise(text);
        }
    }
    // The query is released before commit, so it does not hold the connection during commit or
    // rollback.
    insert = QSqlQuery();
    if (!m_db.commit()) {
        const QString text = errorText(m_db.lastError());
        m_db.rollback();
        raise(text);
    }
}

QList<HistoryRow> TDM_local::historyRows(QSqlQuery &query)
{
    // Used for both SELECT * statements; the caller has already bound the parameters.
    if (!query.exec())
        raise(errorText(query.lastError()));
    const QSqlRecord record = query.record();
    // Columns are found by name because SELECT * gives the source's own column order. A name not
    // found yields index −1 and so null values, read as 0 or an invalid time.
    const int sensor = record.indexOf(QStringLiteral("sensor"));
    const int chanel = record.indexOf(QStringLiteral("chanel"));
    const int nu = record.indexOf(QStringLiteral("nu"));
    const int vu = record.indexOf(QStringLiteral("vu"));
    const int izm = record.indexOf(QStringLiteral("izm"));
    const int recTime = record.indexOf(QStringLiteral("rec_time"));
    QList<HistoryRow> rows;
    while (query.next())
        rows.append({query.value(sensor).toInt(), query.value(chanel).toInt(), query.value(nu).toDouble(),
                     query.value(vu).toDouble(), query.value(izm).toDouble(), storedTime(query.value(recTime))});
    // finish frees the result so the same prepared query can run again on the next call.
    query.finish();
    return rows;
}

MaxMinRow TDM_local::max_min(int sensor, int chanel, const QDateTime &time1)
{
    requireConnection();
    m_maxMin.addBindValue(sensor);
    m_maxMin.addBindValue(chanel);
    m_maxMin.addBindValue(history_time_text(time1));
    // An aggregate without GROUP BY returns one row even when no rows match, so a missing row
    // means the statement failed.
    if (!m_maxMin.exec() || !m_maxMin.next())
        raise(errorText(m_maxMin.lastError()));
    // The values stay QVariants so that NULL minima and maxima, when nothing matched, reach the
    // caller unchanged.
    MaxMinRow row{m_maxMin.value(0), m_maxMin.value(1), m_maxMin.value(2),
                  m_maxMin.value(3), m_maxMin.value(4), m_maxMin.value(5)};
    m_maxMin.finish();
    return row;
}

QList<HistoryRow> TDM_local::chart_rows(int sensor, int chanel, const QDateTime &time1)
{
    requireConnection();
    m_chart.addBindValue(sensor);
    m_chart.addBindValue(chanel);
    m_chart.addBindValue(history_time_text(time1));
    return historyRows(m_chart);
}

QList<int> TDM_local::sensors()
{
    requireConnection();
    if (!m_sensors.exec())
        raise(errorText(m_sensors.lastError()));
    QList<int> list;
    // Only the first column of each row is read, as an int.
    while (m_sensors.next())
        list.append(m_sensors.value(0).toInt());
    m_sensors.finish();
    return list;
}

void TDM_local::set_interval(const QDateTime &dat1, const QDateTime &dat2)
{
    requireConnection();
    // The statement has no WHERE, so every row of the interval table gets these bounds.
    m_interval.addBindValue(history_time_text(dat1));
    m_interval.addBindValue(history_time_text(dat2));
    if (!m_interval.exec())
        raise(errorText(m_interval.lastError()));
}

qint64 TDM_local::interval_row_count()
{
    requireConnection();
    if (!m_alert.exec() || !m_alert.next())
        raise(errorText(m_alert.lastError()));
    // The count is read from the first column of the single result row.
    const qint64 count = m_alert.value(0).toLongLong();
    m_alert.finish();
    return count;
}

QList<CrossRow> TDM_local::cross_table()
{
    requireConnection();
    if (!m_kross.exec())
        raise(errorText(m_kross.lastError()));
    QList<CrossRow> rows;
    while (m_kross.next()) {
        CrossRow row;
        // Columns are read by position: 0 is rec_time, 1 is sensor, and 2 to 13 are the izm values
        // of channels 1 to 12, kept as QVariants so NULLs stay null.
        row.rec_time = storedTime(m_kross.value(0));
        row.sensor = m_kross.value(1).toInt();
        for (int c = 0; c < 12; ++c)
            row.izm[static_cast<std::size_t>(c)] = m_kross.value(2 + c);
        rows.append(row);
    }
    m_kross.finish();
    return rows;
}

QList<HistoryRow> TDM_local::interval_rows()
{
    requireConnection();
    // Shares the row reading of chart_rows, with no bound parameters.
    return historyRows(m_table);
}

} // namespace qlx
