/*
 * Reads one period of history rows into a compact, column-typed store and formats its cells.
 * HistoryTable keeps three parallel vectors (times, integers, doubles), and a cell is found by its
 * row times a per-view stride. HistoryReader opens a connection of its own; start() prepares
 * either a PostgreSQL server cursor inside a transaction that is only ever rolled back, or an
 * SQLite page statement that resumes after the last row read. Each fetch() gathers the rows of one
 * time in a block, and flushBlock() sorts that block by node and channel before appending it as
 * Rows or Cross rows. The order of calls is start(), fetch() until done(), then finish() or
 * destruction.
 */
#include "storage/history_table.h"

#include "storage/history_db.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qlx {

namespace {

// Julian day number of 01.01.1970: subtracting it makes that day day 0 of the zone-less seconds.
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kJulianDay1970 = 2440588;
constexpr double kSerialDay1970 = 25569.0; // 01.01.1970 as a spreadsheet date number

// The driver's message can be blank, so the fixed text keeps fail() from ever storing an empty
// error.
QString errorText(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Gives the numbers 1, 2, 3… in call order; every reader needs a distinct connection name, because
// Qt keys connections by name.
int nextReaderNumber()
{
    static int number = 0;
    return ++number;
}

// "yyyy-MM-dd hh:mm:ss" (what the station stores) read without the general
// date parser, which costs more than the rest of a row.
std::optional<qint64> parseStoredTime(const QString &text)
{
    // Fewer than 19 characters cannot hold the form; longer text passes with its tail ignored,
    // e.g. fractional seconds ".123".
    if (text.size() < 19)
        return std::nullopt;
    const QChar *s = text.constData();
    // Reads `count` decimal digits starting at `at`; any non-digit returns false and leaves *out
    // unset.
    const auto digits = [s](int at, int count, int *out) {
        int v = 0;
        for (int i = at; i < at + count; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c - u'0');
        }
        *out = v;
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!digits(0, 4, &y) || !digits(5, 2, &mo) || !digits(8, 2, &d) || !digits(11, 2, &h)
        || !digits(14, 2, &mi) || !digits(17, 2, &se) || s[4] != u'-' || s[7] != u'-' || s[13] != u':'
        || s[16] != u':')
        return std::nullopt;
    // QDate rejects impossible days such as 2023-02-30; the time fields are range-checked by hand.
    // Worked example: "2024-03-05 10:20:30" is day 19787, so 19787*86400 + 37230 = 1709634030.
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || se > 59)
        return std::nullopt;
    return (date.toJulianDay() - kJulianDay1970) * kSecondsPerDay + h * 3600 + mi * 60 + se;
}

// A typed column arrives as QDateTime; text takes the fast path, then an ISO parse of its first 19
// characters (e.g. a 'T' separator); text that fails both becomes 0, i.e. 01.01.1970 00:00:00.
qint64 storedSeconds(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return history_seconds(value.toDateTime());
    const QString text = value.toString();
    if (const std::optional<qint64> fast = parseStoredTime(text))
        return *fast;
    const QDateTime t = QDateTime::fromString(text.left(19), Qt::ISODate);
    return t.isValid() ? history_seconds(t) : 0;
}

// SQL NULL becomes NaN, which is what isNull(), sortKey() and the cell text treat as an empty
// cell.
double nullableDouble(const QVariant &value)
{
    return value.isNull() ? std::numeric_limits<double>::quiet_NaN() : value.toDouble();
}

} // namespace

// Both lists are built once on first call and shared by every table. The store's layout depends on
// their order: column 0 is the time, then the integer columns (1–2 in Rows, 1 in Cross), then the
// number columns (3–5 in Rows, 2–13 in Cross).
const QList<TableColumn> &history_columns(HistoryView view)
{
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    static const QList<TableColumn> rows{
        {QStringLiteral("rec_time"), QStringLiteral("Дата/Время"), CellKind::DateTime, left, true},
        {QStringLiteral("Sensor"), QStringLiteral("Узел"), CellKind::Integer, left, true},
        {QStringLiteral("chanel"), QStringLiteral("Канал"), CellKind::Integer, left, true},
        {QStringLiteral("NU"), QStringLiteral("Нижний уровень"), CellKind::Number, left, false},
        {QStringLiteral("Izm"), QStringLiteral("Измерение"), CellKind::Number, left, false},
        {QStringLiteral("VU"), QStringLiteral("Верхний уровень"), CellKind::Number, left, false},
    };
    static const QList<TableColumn> cross = [left] {
        QList<TableColumn> columns{
            {QStringLiteral("rec_time"), QStringLiteral("Дата/время"), CellKind::DateTime, left, true},
            {QStringLiteral("Sensor"), QStringLiteral("Узел"), CellKind::Integer, Qt::AlignCenter, true},
        };
        // Fields "1".."12" and captions "Канал 1".."Канал 12", one per channel slot of
        // appendCross().
        for (int c = 1; c <= 12; ++c)
            columns.append({QString::number(c), QStringLiteral("Канал %1").arg(c), CellKind::Number,
                            c == 1 ? Qt::AlignRight | Qt::AlignVCenter : left, true});
        return columns;
    }();
    return view == HistoryView::Rows ? rows : cross;
}

// Takes the date and wall-clock time as they stand, with no zone or DST conversion; milliseconds
// are truncated, so 10:20:30.999 counts as 10:20:30.
qint64 history_seconds(const QDateTime &time)
{
    return (time.date().toJulianDay() - kJulianDay1970) * kSecondsPerDay + time.time().msecsSinceStartOfDay() / 1000;
}

QDateTime history_datetime(qint64 seconds)
{
    // Floor division: C++ truncates toward zero, so -1/86400 would give day 0; this gives day -1
    // and rest 86399, i.e. 31.12.1969 23:59:59.
    const qint64 day = seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
    const qint64 rest = seconds - day * kSecondsPerDay;
    return QDateTime(QDate::fromJulianDay(day + kJulianDay1970), QTime::fromMSecsSinceStartOfDay(int(rest * 1000)));
}

QString history_time_display(qint64 seconds)
{
    const qint64 day = seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
    const int rest = int(seconds - day * kSecondsPerDay);
    int y, m, d;
    QDate::fromJulianDay(day + kJulianDay1970).getDate(&y, &m, &d);
    // Builds the 19 characters directly instead of going through a date formatter; put() writes
    // the lowest `width` digits right to left, zero-padded, so month 3 becomes "03".
    char16_t out[19];
    const auto put = [&out](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, d, 2);
    out[2] = u'.';
    put(3, m, 2);
    out[5] = u'.';
    put(6, y, 4);
    out[10] = u' ';
    // From rest = 37230: 37230/3600 = 10 hours, 37230/60%60 = 20 minutes, 37230%60 = 30 seconds.
    put(11, rest / 3600, 2);
    out[13] = u':';
    put(14, rest / 60 % 60, 2);
    out[16] = u':';
    put(17, rest % 60, 2);
    return QString(reinterpret_cast<const QChar *>(out), 19);
}

double history_serial_date(qint64 seconds)
{
    // Noon of 01.01.1970 is 43200 seconds: 25569 + 0.5 = 25569.5.
    return kSerialDay1970 + double(seconds) / double(kSecondsPerDay);
}

QString history_number_text(double value)
{
    if (std::isnan(value))
        return QString();
    // -0.0 compares equal to 0, so assigning a plain 0 turns negative zero into positive zero
    // before formatting.
    if (value == 0)
        value = 0; // no "-0"
    char buffer[400];
    // Fixed notation without a precision yields the shortest digits that read back exactly; 400
    // bytes holds the longest fixed double (about 309 integer digits). For example, 1.5 becomes
    // "1,5" and 1e20 becomes "100000000000000000000".
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, r.ptr - buffer);
    text.replace(u'.', u',');
    return text;
}

HistoryTable::HistoryTable(HistoryView view)
    : m_view(view)
{
}

int HistoryTable::integer(qsizetype row, int column) const
{
    // Column 1 is slot 0 of the row's integers: in Rows, row 3 column 2 (chanel) is index 3*2 + 1
    // = 7.
    return m_ints[std::size_t(row) * std::size_t(intsPerRow()) + std::size_t(column - 1)];
}

double HistoryTable::number(qsizetype row, int column) const
{
    // The first number column comes after the time and the integers: 3 in Rows, 2 in Cross. In
    // Cross, row 2 column 5 (channel 4) is index 2*12 + 3 = 27.
    const int first = 1 + intsPerRow();
    return m_values[std::size_t(row) * std::size_t(valuesPerRow()) + std::size_t(column - first)];
}

bool HistoryTable::isNull(qsizetype row, int column) const
{
    // Only Number columns can be empty; times and integers are always present.
    return kind(column) == CellKind::Number && std::isnan(number(row, column));
}

double HistoryTable::sortKey(qsizetype row, int column) const
{
    switch (kind(column)) {
    case CellKind::DateTime:
        return double(time(row));
    case CellKind::Integer:
        return integer(row, column);
    case CellKind::Number:
        break;
    }
    const double v = number(row, column);
    // NaN compares false against everything, so empty cells become -infinity: they sort before
    // every number and the ordering stays consistent.
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

QString HistoryTable::text(qsizetype row, int column) const
{
    switch (kind(column)) {
    case CellKind::DateTime:
        return history_time_display(time(row));
    case CellKind::Integer:
        return QString::number(integer(row, column));
    case CellKind::Number:
        break;
    }
    return history_number_text(number(row, column));
}

void HistoryTable::reserve(qsizetype rows)
{
    // Uses the per-view strides, so appending `rows` rows afterwards does not reallocate.
    m_time.reserve(std::size_t(rows));
    m_ints.reserve(std::size_t(rows) * std::size_t(intsPerRow()));
    m_values.reserve(std::size_t(rows) * std::size_t(valuesPerRow()));
}

// Each Rows row adds one time, two integers and three doubles; NULL NU, Izm or VU arrive as NaN.
void HistoryTable::appendRow(qint64 time, int sensor, int chanel, double nu, double izm, double vu)
{
    Q_ASSERT(m_view == HistoryView::Rows);
    m_time.push_back(time);
    m_ints.push_back(sensor);
    m_ints.push_back(chanel);
    m_values.push_back(nu);
    m_values.push_back(izm);
    m_values.push_back(vu);
}

void HistoryTable::appendCross(qint64 time, int sensor, const std::array<double, 12> &izm)
{
    Q_ASSERT(m_view == HistoryView::Cross);
    m_time.push_back(time);
    m_ints.push_back(sensor);
    m_values.insert(m_values.end(), izm.begin(), izm.end());
}

void HistoryTable::squeeze()
{
    // Shrinking copies the whole store (tens of megabytes for a day, a tenth of
    // a second of the thread): worth it only when much of the room is unused.
    if (m_time.capacity() - m_time.size() <= m_time.size() / 8)
        return;
    // Only m_time's slack is tested; the other two vectors grow in step with it. For example, 800
    // rows in a capacity of 1000 leaves 200 spare, more than 100, so all three shrink.
    m_time.shrink_to_fit();
    m_ints.shrink_to_fit();
    m_values.shrink_to_fit();
}

std::size_t HistoryTable::memoryBytes() const
{
    // Counts capacity rather than size, so reserved but unused room is included.
    return m_time.capacity() * sizeof(qint64) + m_ints.capacity() * sizeof(qint32)
        + m_values.capacity() * sizeof(double);
}

HistoryReader::HistoryReader(TDM_local &dm)
    : m_dm(dm),
      m_name(QStringLiteral("qlx_history_reader_%1").arg(nextReaderNumber()))
{
}

HistoryReader::~HistoryReader()
{
    // The cursor and transaction end first, and the query and database handles are dropped before
    // removeDatabase(), which expects no object still to use the connection.
    finish();
    m_query = QSqlQuery();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}

bool HistoryReader::fail(const QString &text)
{
    // Returns false so that callers can write `return fail(...)`.
    m_error = text;
    return false;
}

bool HistoryReader::openConnection()
{
    // An open connection is reused; otherwise the station's connection settings are cloned under
    // this reader's own name, so reads never run on the station's connection.
    if (m_db.isValid() && m_db.isOpen())
        return true;
    if (!m_dm.isConnected())
        return fail(QStringLiteral("база данных истории не открыта"));
    m_postgres = m_dm.engine() == HistoryEngine::PostgreSQL;
    if (!m_db.isValid())
        m_db = QSqlDatabase::cloneDatabase(m_dm.ADOCon(), m_name);
    if (!m_db.open())
        return fail(errorText(m_db.lastError()));
    return true;
}

std::optional<qint64> HistoryReader::count(const HistoryPeriod &period, qint64 cap)
{
    // The period's end is included: [from, to].
    return countSlice(period.from, period.to, true, cap);
}

std::optional<qint64> HistoryReader::countSlice(const QDateTime &from, const QDateTime &to, bool toIncluded,
                                                qint64 cap)
{
    if (!openConnection())
        return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // The inner LIMIT stops the scan at `cap`, so with cap 100000 a period of ten million rows
    // returns 100000 after reading only that many entries.
    const QString text = QStringLiteral("select count(*) as coun from (select 1 from Sensors_history "
                                        "where rec_time >= ? and rec_time %1 ? limit ?) t")
                             .arg(toIncluded ? QStringLiteral("<=") : QStringLiteral("<"));
    if (!query.prepare(text)) {
        fail(errorText(query.lastError()));
        return std::nullopt;
    }
    query.addBindValue(history_time_text(from));
    query.addBindValue(history_time_text(to));
    query.addBindValue(cap);
    if (!query.exec() || !query.next()) {
        fail(errorText(query.lastError()));
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

bool HistoryReader::start(const HistoryPeriod &period, HistoryTable &table)
{
    // Any earlier read is ended first; `table` is kept by pointer and must outlive the reading.
    finish();
    m_error.clear();
    if (!openConnection())
        return false;
    m_table = &table;
    m_block.clear();
    const QString columns = QStringLiteral("sensor, chanel, nu, izm, vu");
    m_query = QSqlQuery(m_db);
    m_query.setForwardOnly(true);
    if (m_postgres) {
        if (!m_db.transaction())
            return fail(errorText(m_db.lastError()));
        // A PostgreSQL cursor exists only inside a transaction; the flag makes finish() close the
        // cursor and roll back.
        m_inTransaction = true;
        // A server cursor hands the rows over a page at a time; a plain query would
        // bring the whole period into memory in one step. DECLARE takes no
        // parameters: the two limits go in as literals of the stored form, which
        // holds nothing but digits and separators.
        const QString from = history_time_text(period.from);
        const QString to = history_time_text(period.to);
        // Ensures the literals spliced into DECLARE hold nothing but digits, dashes, blanks and
        // colons.
        static const QRegularExpression stored(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        if (!stored.match(from).hasMatch() || !stored.match(to).hasMatch())
            return fail(QStringLiteral("неверный период"));
        const QString declare =
            QStringLiteral("declare qlx_history no scroll cursor for "
                           "select to_char(rec_time, 'YYYY-MM-DD HH24:MI:SS') as rec_text, %1 from Sensors_history "
                           "where rec_time >= timestamp '%2' and rec_time <= timestamp '%3' "
                           "order by rec_time")
                .arg(columns, from, to);
        // A plan that hands over its first rows at once (the time index, then a sort
        // of each poll's rows) rather than one that sorts the whole period before
        // the first page: the first FETCH must not hold the thread for seconds.
        if (!m_query.exec(QStringLiteral("set local cursor_tuple_fraction = 0.0001")) || !m_query.exec(declare))
            return fail(errorText(m_query.lastError()));
    } else {
        // A page: the rows after the last one read, in the order of the time index
        // (time, then rowid, which the index holds after the time). The rows of the
        // last time read that come before it are skipped: at most one poll's worth.
        const QString select = QStringLiteral("select rec_time, %1, rowid from Sensors_history "
                                              "where rec_time >= ? and rec_time <= ? "
                                              "and (rec_time > ? or rowid > ?) "
                                              "order by rec_time, rowid limit ?")
                                   .arg(columns);
        if (!m_query.prepare(select))
            return fail(errorText(m_query.lastError()));
        // The first page starts at `from` with the smallest rowid, so every row at `from` passes
        // the rowid test; fetch() then rebinds both lower bounds to the last row read.
        m_lastTime = history_time_text(period.from);
        m_lastRowid = std::numeric_limits<qint64>::min();
        m_toTime = history_time_text(period.to);
    }
    m_done = false;
    return true;
}

void HistoryReader::flushBlock()
{
    if (m_block.empty())
        return;
    // The block holds one time's rows; the stable sort keeps the database order among rows with
    // the same node and channel.
    std::stable_sort(m_block.begin(), m_block.end(), [](const RawRow &a, const RawRow &b) {
        return a.sensor != b.sensor ? a.sensor < b.sensor : a.chanel < b.chanel;
    });
    if (m_table->view() == HistoryView::Rows) {
        for (const RawRow &r : m_block)
            m_table->appendRow(m_blockTime, r.sensor, r.chanel, r.nu, r.izm, r.vu);
    } else {
        // One row per poll (time and node); a channel written twice in one poll
        // keeps the larger value.
        std::size_t i = 0;
        // After the sort, each node's rows form one run, and each run becomes one Cross row.
        // Channels outside 1..12 are dropped. A NaN izm never replaces a value, since the
        // comparison is false. Example: channel 3 rows of 2.0 and 4.5 give cell 3 = 4.5, and the
        // other cells stay NaN.
        while (i < m_block.size()) {
            const int sensor = m_block[i].sensor;
            std::array<double, 12> izm;
            izm.fill(std::numeric_limits<double>::quiet_NaN());
            for (; i < m_block.size() && m_block[i].sensor == sensor; ++i) {
                const RawRow &r = m_block[i];
                if (r.chanel < 1 || r.chanel > 12)
                    continue;
                double &cell = izm[std::size_t(r.chanel - 1)];
                if (std::isnan(cell) || r.izm > cell)
                    cell = r.izm;
            }
            m_table->appendCross(m_blockTime, sensor, izm);
        }
    }
    m_block.clear();
}

bool HistoryReader::fetch(int rows)
{
    if (m_done || !m_table)
        return true;
    // PostgreSQL pages with FETCH FORWARD on the cursor; SQLite re-executes the prepared page
    // statement.
    if (m_postgres && !m_query.exec(QStringLiteral("fetch forward %1 from qlx_history").arg(rows)))
        return fail(errorText(m_query.lastError()));
    if (!m_postgres) {
        m_query.bindValue(0, m_lastTime);
        m_query.bindValue(1, m_toTime);
        // Both the lower bound (0) and the tie test (2) take the last time read.
        m_query.bindValue(2, m_lastTime);
        m_query.bindValue(3, m_lastRowid);
        m_query.bindValue(4, rows);
        if (!m_query.exec())
            return fail(errorText(m_query.lastError()));
    }
    int read = 0;
    while (read < rows && m_query.next()) {
        ++read;
        if (!m_postgres) {
            m_lastTime = m_query.value(0).toString();
            // The rowid is column 6, after rec_time and the five value columns; only the SQLite
            // query selects it.
            m_lastRowid = m_query.value(6).toLongLong();
        }
        const qint64 time = storedSeconds(m_query.value(0));
        // The block of the last time read stays open across calls, because the next page may hold
        // more rows of that time.
        if (!m_block.empty() && time != m_blockTime)
            flushBlock();
        m_blockTime = time;
        m_block.push_back({m_query.value(1).toInt(), m_query.value(2).toInt(), nullableDouble(m_query.value(3)),
                           nullableDouble(m_query.value(4)), nullableDouble(m_query.value(5))});
    }
    if (m_query.lastError().isValid())
        return fail(errorText(m_query.lastError()));
    if (!m_postgres)
        m_query.finish(); // the page's read lock goes before the event loop turns
    // A short page means no rows are left: fetch(5000) returning 1200 ends the read. A count that
    // is an exact multiple needs one more call, which reads 0.
    if (read < rows) {
        flushBlock();
        finish();
        m_done = true;
    }
    return true;
}

void HistoryReader::finish()
{
    // Calling this again finds nothing active and only sets m_done.
    if (m_query.isActive())
        m_query.finish();
    if (m_inTransaction) {
        if (m_postgres) {
            QSqlQuery close(m_db);
            close.exec(QStringLiteral("close qlx_history"));
        }
        m_query = QSqlQuery();
        m_db.rollback(); // nothing was written: ending the snapshot is all
        m_inTransaction = false;
    }
    m_done = true;
}

} // namespace qlx
