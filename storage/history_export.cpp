/*
 * Writes a history table to a file as an HTML table, as separator-joined text, or as a BIFF8
 * workbook wrapped in a compound file, and commits several such files together. A caller gets a
 * writer from TableFileWriter::create, then calls begin, group and row while walking the table,
 * then end, and finally commit (or commit_all for several writers); the destructor cancels any
 * writer still open. Subclasses only append bytes with put into a shared buffer. check flushes
 * that buffer in 64 KiB pieces and starts kernel writeback every 8 MiB. The workbook writer also
 * patches bytes already written through seekAndWrite, so its compound file header and sheet
 * offsets are filled in last.
 */
#include "storage/history_export.h"

#include <QRegularExpression>

#include "storage/daily_logs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRandomGenerator>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qlx {

// Parses day.month.year hour:minute:second with two-digit fields and a four-digit year. It returns
// an invalid QDateTime when the text does not match or names an impossible day or time, such as
// day 31 of a 30-day month or hour 24. The result carries no zone, so QDateTime treats it as local
// time.
QDateTime parse_export_time(const QString &text)
{
    // Anchored at both ends: "$" alone would let a trailing line feed through.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{2})\\.([0-9]{2})\\.([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2})")));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    // The text gives day, month, year in that order, so the captures go to QDate's year, month,
    // day constructor in reverse.
    const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

namespace {

// Buffer size at which check hands buffered bytes to the file; writeCompoundFile also flushes its
// allocation table in chunks of this size.
constexpr qsizetype kFlushBytes = 1 << 16;
// The file goes to the disk as it is written, this much at a time. Left to the
// end, hundreds of megabytes of dirty pages would be written by the final sync,
// and the station's own syncs meanwhile (the history database's commits of each
// poll, on the event loop's thread) would wait behind them for tenths of a second.
constexpr qint64 kWritebackBytes = qint64(8) << 20;

// ---------------------------------------------------------------- HTML

QString escapeHtml(const QString &text)
{
    // Replaces the five characters with HTML meaning by entities. The reservation is only a lower
    // bound, since each replaced character grows to up to six.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// An HTML table with a caption row, one bold row spanning all columns per group, and one row per
// data row. Every line ends in CR LF and is encoded as UTF-8.
class HtmlWriter : public TableFileWriter {
public:
    using TableFileWriter::TableFileWriter;

private:
    void writeHeader() override
    {
        QString head = QStringLiteral("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
                                      "<title>История состояний</title>\r\n</head>\r\n<body>\r\n"
                                      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n<tr>");
        for (const int c : std::as_const(m_columns))
            head += QStringLiteral("<th>") + escapeHtml(m_table->columns().at(c).caption) + QStringLiteral("</th>");
        head += QStringLiteral("</tr>\r\n");
        put(head.toUtf8());
    }

    void writeGroup(const QString &caption, int level) override
    {
        // The group row spans every exported column and takes its class from the level: level 2
        // over five columns gives class group2 and colspan 5.
        const QString line = QStringLiteral("<tr class=\"group%1\"><td colspan=\"%2\"><b>%3</b></td></tr>\r\n")
                                 .arg(level)
                                 .arg(m_columns.size())
                                 .arg(escapeHtml(caption));
        put(line.toUtf8());
    }

    void writeRow(qsizetype row) override
    {
        QString line = QStringLiteral("<tr>");
        for (const int c : std::as_const(m_columns)) {
            const TableColumn &column = m_table->columns().at(c);
            // Right alignment is tested first, so a column flagged both right and centred comes
            // out right-aligned. Any other alignment leaves the cell at its default.
            const char *align = column.alignment & Qt::AlignRight ? " align=\"right\""
                : column.alignment & Qt::AlignHCenter               ? " align=\"center\""
                                                                    : "";
            line += QStringLiteral("<td") + QLatin1String(align) + u'>' + escapeHtml(m_table->text(row, c))
                + QStringLiteral("</td>");
        }
        line += QStringLiteral("</tr>\r\n");
        put(line.toUtf8());
    }

    void writeEnd() override { put(QByteArrayLiteral("</table>\r\n</body>\r\n</html>\r\n")); }
};

// ---------------------------------------------------------------- text

class TextWriter : public TableFileWriter {
public:
    using TableFileWriter::TableFileWriter;

private:
    // Three spaces go between cells. Cells are not padded, so columns line up only when their
    // texts have equal widths.
    static constexpr const char *kSeparator = "   ";

    void writeHeader() override
    {
        QStringList captions;
        for (const int c : std::as_const(m_columns))
            captions << m_table->columns().at(c).caption;
        // Captions and rows are converted with to_cp1251 rather than to UTF-8. A blank line
        // separates the captions from the data.
        put(to_cp1251(captions.join(QLatin1String(kSeparator))) + "\r\n\r\n");
    }

    // Groups are dropped: the text form has only the caption line and the data rows.
    void writeGroup(const QString &, int) override {}

    void writeRow(qsizetype row) override
    {
        QString line;
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            if (i > 0)
                line += QLatin1String(kSeparator);
            line += m_table->text(row, m_columns.at(i));
        }
        put(to_cp1251(line) + "\r\n");
    }

    void writeEnd() override {}
};

// ---------------------------------------------------------------- BIFF8 workbook

// Little-endian record builder.
class Bytes {
public:
    // Every multi-byte value goes low byte first: u16(0x1234) appends 0x34 and then 0x12, and u32
    // is two u16 calls with the low half first.
    Bytes &u8(unsigned v) { m_data.append(char(v & 0xff)); return *this; }
    Bytes &u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes &u32(quint32 v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes &f64(double v)
    {
        quint64 bits;
        // memcpy moves the double's bit pattern without aliasing trouble; the eight bytes go low
        // word first.
        std::memcpy(&bits, &v, sizeof bits);
        return u32(quint32(bits)).u32(quint32(bits >> 32));
    }
    Bytes &raw(const QByteArray &b) { m_data.append(b); return *this; }
    // Appends raw UTF-16 code units with no length and no terminator; callers write those
    // themselves.
    Bytes &utf16(const QString &s)
    {
        for (const QChar c : s)
            u16(c.unicode());
        return *this;
    }
    Bytes &zeros(int n)
    {
        m_data.append(QByteArray(n, '\0'));
        return *this;
    }
    const QByteArray &data() const { return m_data; }
    qsizetype size() const { return m_data.size(); }

private:
    QByteArray m_data;
};

// Prefixes the body with a 4-byte record header: the type, then the body length, both 16-bit.
QByteArray record(unsigned type, const Bytes &body)
{
    Bytes r;
    r.u16(type).u16(unsigned(body.size())).raw(body.data());
    return r.data();
}

// A value as an RK number when it can be one exactly (4 bytes instead of 8).
std::optional<quint32> rkValue(double v)
{
    // NaN and infinities have no RK form, so they go out as 8-byte numbers.
    if (!std::isfinite(v))
        return std::nullopt;
    constexpr double kMaxInt = 536870911.0; // 30-bit signed
    // Whole numbers in the signed 30-bit range are kept in the top 30 bits with flag bits 10. For
    // example, 5 becomes (5 << 2) | 2 = 22, and -1 becomes 0xFFFFFFFE.
    if (v == std::floor(v) && v >= -kMaxInt - 1 && v <= kMaxInt && !(v == 0 && std::signbit(v)))
        return (quint32(qint32(v)) << 2) | 2u;
    // Values exact to two decimals are stored as a hundredfold integer with flag bits 11, provided
    // that dividing back gives exactly v. For example, 1.25 becomes 125, stored as (125 << 2) | 3
    // = 503.
    const double hundred = v * 100.0;
    if (hundred == std::nearbyint(hundred) && hundred >= -kMaxInt - 1 && hundred <= kMaxInt
        && double(qint32(hundred)) / 100.0 == v)
        return (quint32(qint32(hundred)) << 2) | 3u;
    // Otherwise the double's top 32 bits are kept with both flag bits clear. That is exact only
    // when the 34 bits dropped or overwritten are all zero; 2^40, too large for the integer forms,
    // passes this way.
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    if ((bits & 0x3ffffffffULL) == 0)
        return quint32(bits >> 32) & 0xfffffffcU;
    return std::nullopt;
}

// Indexes of the three cell XF records that writeGlobals emits after the fifteen style XFs;
// writeRow and startSheet refer to them.
enum : unsigned { kXfCell = 15, kXfDate = 16, kXfHeader = 17 };

// Streams a BIFF8 workbook into the compound file's one stream, behind a 512-byte placeholder for
// the compound file header. Rows are split across sheets of at most kSheetRows rows each. Each
// sheet starts with a caption row, so it holds kSheetRows - 1 data rows.
class XlsWriter : public TableFileWriter {
public:
    using TableFileWriter::TableFileWriter;

private:
    static constexpr qint64 kStreamStart = 512; // the workbook stream follows the compound file's header

    // Data rows divided by the data rows per sheet, rounded up, and at least 1. With kSheetRows of
    // 4, seven data rows need (7 + 2) / 3 = 3 sheets, and zero rows still get one sheet. The
    // BOUNDSHEET and TABID records are written from this count before any row arrives.
    qsizetype sheetCount() const { return std::max<qsizetype>(1, (m_dataRows + kSheetRows - 2) / (kSheetRows - 1)); }

    QString sheetName(qsizetype index) const
    {
        const QString base = m_table->view() == HistoryView::Rows ? QStringLiteral("Вид 1") : QStringLiteral("Вид 2");
        // Sheets after the first repeat the base name with a number counted from 2, so the third
        // sheet is "base (3)".
        return index == 0 ? base : QStringLiteral("%1 (%2)").arg(base).arg(index + 1);
    }

    void writeHeader() override
    {
        // Because of this placeholder, stream offsets are file offsets minus kStreamStart;
        // writeCompoundFile overwrites the placeholder at the end.
        put(QByteArray(int(kStreamStart), '\0')); // the compound file header, written last
        writeGlobals();
        startSheet();
    }

    void writeGroup(const QString &, int) override {}

    void writeRow(qsizetype row) override
    {
        // A full sheet is closed and a new one started. The new sheet's caption row leaves
        // m_sheetRow at 1 for this row.
        if (m_sheetRow == kSheetRows) {
            endSheet();
            startSheet();
        }
        const unsigned r = unsigned(m_sheetRow);
        // Cells in on-screen order; runs of RK numbers go out as one MULRK record.
        std::vector<std::pair<unsigned, quint32>> run; // column, rk
        // A run of one cell becomes a single-cell record. A longer run becomes a MULRK listing the
        // row, the first column, each cell's XF and RK, then the last column. Runs are always
        // contiguous because any null or non-RK cell flushes the run first.
        const auto flushRun = [&] {
            if (run.size() == 1) {
                Bytes b;
                b.u16(r).u16(run[0].first).u16(kXfCell).u32(run[0].second);
                put(record(0x027E, b));
            } else if (run.size() > 1) {
                Bytes b;
                b.u16(r).u16(run.front().first);
                for (const auto &[col, rk] : run)
                    b.u16(kXfCell).u32(rk);
                b.u16(run.back().first);
                put(record(0x00BD, b));
            }
            run.clear();
        };
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            const int c = m_columns.at(i);
            // The sheet column is the position in m_columns, not the table's column index c.
            const unsigned col = unsigned(i);
            // Null cells write nothing and end the current run, leaving an empty cell.
            if (m_table->isNull(row, c)) {
                flushRun();
                continue;
            }
            double value = 0;
            unsigned xf = kXfCell;
            switch (m_table->kind(c)) {
            case CellKind::DateTime:
                // Date cells take their value from the row's time, whatever column c is. They are
                // never RK-encoded, so they keep the date XF.
                value = history_serial_date(m_table->time(row));
                xf = kXfDate;
                break;
            case CellKind::Integer:
                value = m_table->integer(row, c);
                break;
            case CellKind::Number:
                value = m_table->number(row, c);
                break;
            }
            const std::optional<quint32> rk = xf == kXfCell ? rkValue(value) : std::nullopt;
            if (rk) {
                run.emplace_back(col, *rk);
                continue;
            }
            flushRun();
            Bytes b;
            b.u16(r).u16(col).u16(xf).f64(value);
            // Values with no exact RK form go out as a full 8-byte number record.
            put(record(0x0203, b));
        }
        flushRun();
        ++m_sheetRow;
    }

    void writeEnd() override
    {
        endSheet();
        // The sheets' positions, now known, into their BOUNDSHEET records.
        flushBuffer();
        for (qsizetype i = 0; i < m_sheetPositions.size(); ++i) {
            Bytes at;
            // BOUNDSHEET positions count from the start of the workbook stream, not from the start
            // of the file.
            at.u32(quint32(m_sheetPositions.at(i) - kStreamStart));
            if (!seekAndWrite(m_boundSheetFields.at(i), at.data()))
                return;
        }
        writeCompoundFile();
    }

    // Writes the book records, the fonts, the date format, the XFs, one BOUNDSHEET per planned
    // sheet, the shared strings and an EOF. The sheet count comes from m_dataRows, so every sheet
    // is declared before any row is written.
    void writeGlobals()
    {
        const auto simple = [this](unsigned type, unsigned value) {
            Bytes b;
            b.u16(value);
            put(record(type, b));
        };
        Bytes bof;
        bof.u16(0x0600).u16(0x0005).u16(0x0DBB).u16(0x07CC).u32(0).u32(0x06);
        put(record(0x0809, bof));
        simple(0x00E1, 0x04B0); // INTERFACEHDR
        simple(0x00C1, 0);      // MMS
        put(record(0x00E2, Bytes()));
        Bytes access;
        access.u16(7).u8(0).raw("Quorlex");
        // WRITEACCESS pads the name with spaces to a 112-byte body.
        access.raw(QByteArray(int(112 - access.size()), ' '));
        put(record(0x005C, access)); // WRITEACCESS
        simple(0x0042, 1200);        // CODEPAGE: UTF-16
        simple(0x0161, 0);           // DSF
        Bytes tabs;
        // TABID lists one tab id per sheet, numbered from 1.
        for (qsizetype i = 0; i < sheetCount(); ++i)
            tabs.u16(unsigned(i + 1));
        put(record(0x013D, tabs)); // TABID
        simple(0x009C, 0x0E);      // FNGROUPCOUNT
        simple(0x0019, 0);         // WINDOWPROTECT
        simple(0x0012, 0);         // PROTECT
        simple(0x0013, 0);         // PASSWORD
        simple(0x01AF, 0);         // PROT4REV
        simple(0x01BC, 0);         // PROT4REVPASS
        simple(0x0040, 0);         // BACKUP
        simple(0x008D, 0);         // HIDEOBJ
        Bytes window;
        window.u16(0).u16(0).u16(0x4000).u16(0x2000).u16(0x0038).u16(0).u16(0).u16(1).u16(0x0258);
        put(record(0x003D, window)); // WINDOW1
        simple(0x0022, 0);           // DATEMODE: 1900
        simple(0x000E, 1);           // PRECISION
        simple(0x01B7, 0);           // REFRESHALL
        simple(0x00DA, 0);           // BOOKBOOL
        // Fonts 0..3 and 5 (index 4 does not exist in BIFF); 5 is bold, for the header.
        for (int i = 0; i < 5; ++i) {
            Bytes font;
            const QString name = QStringLiteral("Arial");
            // Only the fifth record differs, with weight 700 instead of 400; XF 17 reaches it as
            // font 5.
            font.u16(200).u16(0).u16(0x7FFF).u16(i == 4 ? 700 : 400).u16(0).u8(0).u8(0).u8(204).u8(0);
            font.u8(unsigned(name.size())).u8(1).utf16(name);
            put(record(0x0031, font));
        }
        Bytes format;
        const QString dateFormat = QStringLiteral("dd.mm.yyyy hh:mm:ss");
        // Number format 164 is the one that XF 16 uses, so date cells show day.month.year and the
        // time.
        format.u16(164).u16(unsigned(dateFormat.size())).u8(1).utf16(dateFormat);
        put(record(0x041E, format));
        const auto xf = [this](unsigned font, unsigned numberFormat, unsigned flags, unsigned used) {
            Bytes b;
            b.u16(font).u16(numberFormat).u16(flags).u8(0x20).u8(0).u8(0).u8(used).u32(0).u32(0).u16(0x20C0);
            put(record(0x00E0, b));
        };
        // This record and the fourteen after it fill XF indexes 0 to 14, so the cell XFs land on
        // 15, 16 and 17 as the enum expects.
        xf(0, 0, 0xFFF5, 0);
        for (int i = 1; i < 15; ++i)
            xf(i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, 0xFFF5, 0xF4);
        xf(0, 0, 0x0001, 0);      // 15: cells
        xf(0, 164, 0x0001, 0x04); // 16: dates
        xf(5, 0, 0x0001, 0x08);   // 17: captions, bold
        Bytes style;
        style.u16(0x8000).u8(0).u8(0xFF);
        put(record(0x0293, style)); // STYLE "Normal"
        for (qsizetype i = 0; i < sheetCount(); ++i) {
            const QString name = sheetName(i);
            // Each BOUNDSHEET starts with a zero offset. The position just past its 4-byte record
            // header is kept so that writeEnd can patch in the real offset.
            m_boundSheetFields.append(position() + 4);
            Bytes sheet;
            sheet.u32(0).u8(0).u8(0).u8(unsigned(name.size())).u8(1).utf16(name);
            put(record(0x0085, sheet));
        }
        Bytes country;
        country.u16(7).u16(7);
        put(record(0x008C, country));
        writeSharedStrings();
        put(record(0x000A, Bytes())); // EOF
    }

    // SST: the captions, the only text cells; EXTSST indexes them.
    void writeSharedStrings()
    {
        // Each caption is one shared string, used once per sheet by that sheet's caption row. So
        // the total count is columns times sheets, and the unique count is columns.
        const qsizetype count = m_columns.size();
        Bytes sst;
        sst.u32(quint32(count * sheetCount())).u32(quint32(count));
        // The SST has not been put yet, so this is where its record will begin.
        const qint64 recordStart = position();
        Bytes ext;
        ext.u16(8);
        for (qsizetype i = 0; i < count; ++i) {
            const QString caption = m_table->columns().at(m_columns.at(i)).caption.left(255);
            // EXTSST keeps, for every eighth string, its stream offset and its offset inside the
            // SST record. The first string sits after the 4-byte header and the 8 bytes of counts,
            // at offset 12.
            if (i % 8 == 0)
                ext.u32(quint32(recordStart + 4 + sst.size() - kStreamStart)).u16(unsigned(4 + sst.size())).u16(0);
            sst.u16(unsigned(caption.size())).u8(1).utf16(caption);
        }
        put(record(0x00FC, sst));
        put(record(0x00FF, ext));
    }

    void startSheet()
    {
        // The file offset of this BOF is what writeEnd later writes into this sheet's BOUNDSHEET.
        m_sheetPositions.append(position());
        Bytes bof;
        bof.u16(0x0600).u16(0x0010).u16(0x0DBB).u16(0x07CC).u32(0).u32(0x06);
        put(record(0x0809, bof));
        Bytes width;
        width.u16(10);
        put(record(0x0055, width)); // DEFCOLWIDTH
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            const CellKind kind = m_table->kind(m_columns.at(i));
            Bytes colinfo;
            // Date columns are wider, 20 units of 256 against 16 for the others.
            colinfo.u16(unsigned(i)).u16(unsigned(i)).u16(kind == CellKind::DateTime ? 20 * 256 : 16 * 256);
            colinfo.u16(kXfCell).u16(0).u16(0);
            put(record(0x007D, colinfo));
        }
        // done counts data rows already placed on earlier sheets; rows is the caption row plus
        // this sheet's share, capped at kSheetRows. With kSheetRows of 4 and seven data rows, the
        // third sheet gets done = 6 and rows = 1 + min(3, 1) = 2.
        const qsizetype done = qsizetype(m_sheetPositions.size() - 1) * (kSheetRows - 1);
        const qsizetype rows = 1 + std::min<qsizetype>(kSheetRows - 1, std::max<qsizetype>(0, m_dataRows - done));
        Bytes dimensions;
        dimensions.u32(0).u32(quint32(rows)).u16(0).u16(unsigned(m_columns.size())).u16(0);
        put(record(0x0200, dimensions));
        // Row 0 holds the captions: cell i points at shared string i and uses the bold caption XF.
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            Bytes label;
            label.u16(0).u16(unsigned(i)).u16(kXfHeader).u32(quint32(i));
            put(record(0x00FD, label)); // LABELSST
        }
        m_sheetRow = 1;
    }

    void endSheet()
    {
        Bytes window;
        // The first sheet's WINDOW2 carries different option bits from the other sheets.
        const bool first = m_sheetPositions.size() == 1;
        window.u16(first ? 0x06B6 : 0x00B6).u16(0).u16(0).u16(0x40).u16(0).u16(0).u16(0).u32(0);
        put(record(0x023E, window)); // WINDOW2
        put(record(0x000A, Bytes()));
    }

    // The compound file around the workbook stream: the stream fills the sectors
    // from 0 on; the directory, the allocation table and its extension follow;
    // the header goes at the start.
    void writeCompoundFile()
    {
        constexpr quint32 kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
        constexpr qint64 kSector = 512;
        qint64 streamSize = position() - kStreamStart;
        // A stream under 4096 bytes would belong in the mini stream: pad the workbook.
        if (streamSize < 4096) {
            put(QByteArray(int(4096 - streamSize), '\0'));
            streamSize = 4096;
        }
        // The stream is padded to whole 512-byte sectors, which are numbered from 0; the directory
        // takes the next sector.
        const qint64 padded = (streamSize + kSector - 1) / kSector * kSector;
        put(QByteArray(int(padded - streamSize), '\0'));
        const quint32 streamSectors = quint32(padded / kSector);
        const quint32 dirSector = streamSectors;
        quint32 fatSectors = 0, difatSectors = 0;
        // FAT sectors must map every sector, including themselves and any DIFAT sectors, at 128
        // entries each, so the count is recomputed until it stops changing. For a 4096-byte
        // stream, 8 stream sectors plus the directory need 1 FAT sector; the 10 sectors that
        // result still need 1, so the loop stops.
        for (;;) {
            const quint32 total = streamSectors + 1 + fatSectors + difatSectors;
            const quint32 needFat = (total + 127) / 128;
            const quint32 needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
            if (needFat == fatSectors && needDifat == difatSectors)
                break;
            fatSectors = needFat;
            difatSectors = needDifat;
        }
        // FAT sectors follow the directory, and DIFAT sectors follow the FAT.
        const quint32 firstFat = dirSector + 1;
        const quint32 firstDifat = firstFat + fatSectors;

        // Directory: root, the stream "Workbook", two empty entries.
        const auto entry = [](Bytes &b, const QString &name, unsigned type, quint32 child, quint32 start, quint32 size) {
            Bytes n;
            n.utf16(name).u16(0);
            b.raw(n.data()).zeros(int(64 - n.size()));
            // The name length counts the terminator in bytes, so "Workbook" gives 18.
            b.u16(name.isEmpty() ? 0 : unsigned(n.size())).u8(type).u8(name.isEmpty() ? 0 : 1);
            b.u32(kFree).u32(kFree).u32(child).zeros(16).u32(0).zeros(16).u32(start).u32(size).u32(0);
        };
        Bytes dir;
        // The root's child is the Workbook entry, index 1. The root has no mini stream, so its
        // start is end-of-chain and its size is 0.
        entry(dir, QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
        entry(dir, QStringLiteral("Workbook"), 2, kFree, 0, quint32(streamSize));
        entry(dir, QString(), 0, kFree, 0, 0);
        entry(dir, QString(), 0, kFree, 0, 0);
        put(dir.data());

        Bytes fat;
        for (quint32 s = 0; s < streamSectors; ++s) {
            // Stream sectors chain in order, each pointing at the next, and the last one ends the
            // chain. The table is flushed every 64 KiB so a large workbook never holds all of it
            // in memory.
            fat.u32(s + 1 == streamSectors ? kEnd : s + 1);
            if (fat.size() >= kFlushBytes) {
                put(fat.data());
                fat = Bytes();
            }
        }
        fat.u32(kEnd); // the directory
        for (quint32 i = 0; i < fatSectors; ++i)
            fat.u32(kFatSect);
        for (quint32 i = 0; i < difatSectors; ++i)
            fat.u32(kDifSect);
        const qint64 entries = qint64(fatSectors) * 128;
        const qint64 used = qint64(streamSectors) + 1 + fatSectors + difatSectors;
        // The rest of the last FAT sector is marked free; in the 4096-byte case, 10 entries are
        // used and 118 of 128 stay free.
        for (qint64 i = used; i < entries; ++i)
            fat.u32(kFree);
        put(fat.data());

        // FAT sectors beyond the header's 109 are listed in DIFAT sectors, 127 a sector and a link.
        Bytes difat;
        // DIFAT sector d lists FAT sectors from 109 + 127d onward, marks slots past the last one
        // free, and ends with a link to the next DIFAT sector or end-of-chain.
        for (quint32 d = 0; d < difatSectors; ++d) {
            for (quint32 i = 0; i < 127; ++i) {
                const quint32 index = 109 + d * 127 + i;
                difat.u32(index < fatSectors ? firstFat + index : kFree);
            }
            difat.u32(d + 1 < difatSectors ? firstDifat + d + 1 : kEnd);
        }
        put(difat.data());

        // The header holds the signature and the FAT, directory and DIFAT locations, with the
        // first 109 FAT locations inline. It fills exactly 512 bytes, replacing the placeholder.
        Bytes header;
        header.raw(QByteArray::fromHex("D0CF11E0A1B11AE1")).zeros(16);
        header.u16(0x003E).u16(0x0003).u16(0xFFFE).u16(9).u16(6).zeros(6);
        header.u32(0).u32(fatSectors).u32(dirSector).u32(0).u32(4096).u32(kEnd).u32(0);
        header.u32(difatSectors ? firstDifat : kEnd).u32(difatSectors);
        for (quint32 i = 0; i < 109; ++i)
            header.u32(i < fatSectors ? firstFat + i : kFree);
        flushBuffer();
        // A failed write is left in m_error, which end reports after writeEnd returns.
        seekAndWrite(0, header.data());
    }

    qsizetype m_sheetRow = 0;
    QList<qint64> m_sheetPositions;   // file offsets of the sheets' BOF records
    QList<qint64> m_boundSheetFields; // file offsets of the BOUNDSHEET position fields
};

} // namespace

TableFileWriter::TableFileWriter(const QString &path)
    : m_file(path)
{
}

TableFileWriter::~TableFileWriter()
{
    // A writer that was never committed is cancelled, so its temporary file goes away and the
    // target is left unchanged.
    cancel();
}

std::unique_ptr<TableFileWriter> TableFileWriter::create(ExportFormat format, const QString &path)
{
    switch (format) {
    case ExportFormat::Html:
        return std::unique_ptr<TableFileWriter>(new HtmlWriter(path));
    case ExportFormat::Excel:
        return std::unique_ptr<TableFileWriter>(new XlsWriter(path));
    case ExportFormat::Text:
        break;
    }
    return std::unique_ptr<TableFileWriter>(new TextWriter(path));
}

// Called after the header and after each group and row. It fails at once after any earlier error;
// otherwise it flushes once 64 KiB have gathered, so between calls the buffer grows little past
// that.
bool TableFileWriter::check()
{
    if (!m_error.isEmpty())
        return false;
    if (m_buffer.size() >= kFlushBytes)
        flushBuffer();
    return m_error.isEmpty();
}

void TableFileWriter::put(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

void TableFileWriter::put(const char *bytes, qsizetype size)
{
    m_buffer.append(bytes, size);
}

// Hands the buffer to the file and adds its size to m_written. A short write records the error and
// keeps the buffer, and every later flush then does nothing.
void TableFileWriter::flushBuffer()
{
    if (!m_error.isEmpty() || m_buffer.isEmpty())
        return;
    if (m_file.write(m_buffer) != m_buffer.size()) {
        m_error = QStringLiteral("Ошибка записи файла %1: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
        return;
    }
    m_written += m_buffer.size();
    m_buffer.clear();
    // Writeback is started only after 8 MiB have been written since the last range began.
    if (m_written - m_writebackFrom < kWritebackBytes)
        return;
    // The range written before this one is waited for, this one started: no more
    // than two ranges are ever unwritten. Errors show at the commit's own sync.
    const int fd = m_file.handle();
    if (fd < 0)
        return;
    // The first time through, m_writebackFrom equals m_writtenBackTo, so nothing is waited for.
    // Near 8 MiB the range from 0 is started; near 16 MiB that range is waited for and the next
    // one started.
    if (m_writebackFrom > m_writtenBackTo)
        ::sync_file_range(fd, m_writtenBackTo, m_writebackFrom - m_writtenBackTo,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    m_writtenBackTo = m_writebackFrom;
    ::sync_file_range(fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
    m_writebackFrom = m_written;
}

// Flushes first so the file ends at m_written, overwrites bytes at an earlier offset, then seeks
// back to the end so later flushes append. m_written is unchanged because nothing is added past
// the end.
bool TableFileWriter::seekAndWrite(qint64 at, const QByteArray &bytes)
{
    flushBuffer();
    if (!m_error.isEmpty())
        return false;
    const qint64 end = m_written;
    if (!m_file.seek(at) || m_file.write(bytes) != bytes.size() || !m_file.seek(end)) {
        m_error = QStringLiteral("Ошибка записи файла %1: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
        return false;
    }
    return true;
}

// Resets every counter and the buffer before opening, so output starts at offset 0. If opening
// fails, the error is kept, m_open stays false and no header is written.
bool TableFileWriter::begin(const HistoryTable &table, const QList<int> &columns, qsizetype dataRows)
{
    m_table = &table;
    m_columns = columns;
    m_dataRows = dataRows;
    m_error.clear();
    m_written = 0;
    m_writebackFrom = 0;
    m_writtenBackTo = 0;
    m_buffer.clear();
    // The target replaced only once complete: QSaveFile writes beside it and renames.
    m_file.setDirectWriteFallback(false);
    if (!m_file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("Не удалось создать файл %1: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
        return false;
    }
    m_open = true;
    writeHeader();
    return check();
}

bool TableFileWriter::group(const QString &caption, int level)
{
    writeGroup(caption, level);
    return check();
}

bool TableFileWriter::row(qsizetype row)
{
    writeRow(row);
    return check();
}

bool TableFileWriter::end()
{
    // Writes the trailer and flushes the rest of the buffer but does not commit; commit or
    // commit_all must follow.
    writeEnd();
    flushBuffer();
    return m_error.isEmpty();
}

bool TableFileWriter::commit()
{
    // Refuses when the writer is not open or has hit an error; an erroring writer stays open, so
    // cancel can still remove its temporary file.
    if (!m_open || !m_error.isEmpty())
        return false;
    // Cleared before committing, so cancel leaves the file alone whether or not the commit
    // succeeds.
    m_open = false;
    if (!m_file.commit()) {
        m_error = QStringLiteral("Не удалось записать файл %1: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
        return false;
    }
    return true;
}

void TableFileWriter::cancel()
{
    if (m_open) {
        m_file.cancelWriting();
        m_file.commit(); // with writing cancelled, this only removes the temporary file
        m_open = false;
    }
}

namespace {

// A second name for an existing file, beside it; empty when none can be made.
QString keepAside(const QString &target)
{
    const QByteArray from = QFile::encodeName(target);
    // Tries up to 20 random names of the form target.XXXXXXXX.old, where XXXXXXXX is eight hex
    // digits. The hard link keeps the old contents reachable after the commit's rename replaces
    // the target. Only a name clash leads to a retry; any other link error gives up.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString aside = QStringLiteral("%1.%2.old").arg(target).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                          QLatin1Char('0'));
        if (::link(from.constData(), QFile::encodeName(aside).constData()) == 0)
            return aside;
        if (errno != EEXIST)
            break;
    }
    return QString();
}

} // namespace

// Tries to commit every writer together. It first links aside each existing target, then commits
// in order, then either drops the asides or restores the targets committed before the first
// failure. Returns the first error text, or an empty string on success.
QString commit_all(const std::vector<std::unique_ptr<TableFileWriter>> &writers)
{
    struct Kept {
        QString target;
        QString aside; // the file that was there before, or empty when there was none
    };
    std::vector<Kept> kept;
    for (const std::unique_ptr<TableFileWriter> &writer : writers) {
        const QString target = writer->path();
        Kept k{target, QString()};
        if (QFileInfo::exists(target)) {
            k.aside = keepAside(target);
            // If any aside cannot be made, the asides already made are removed and nothing is
            // committed; the writers stay open until their destructors cancel them.
            if (k.aside.isEmpty()) {
                for (const Kept &done : kept)
                    if (!done.aside.isEmpty())
                        QFile::remove(done.aside);
                return QStringLiteral("Не удалось сохранить прежний файл %1").arg(QDir::toNativeSeparators(target));
            }
        }
        kept.push_back(k);
    }
    QString failed;
    std::size_t committed = 0;
    // committed ends as the index of the writer that failed, or as writers.size() when all
    // succeed.
    for (; committed < writers.size(); ++committed)
        if (!writers[committed]->commit()) {
            failed = writers[committed]->errorString();
            break;
        }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Kept &k = kept[i];
        // Asides are dropped on success, and also for the failed writer and those after it, whose
        // targets were never replaced.
        if (failed.isEmpty() || i >= committed) {
            if (!k.aside.isEmpty())
                QFile::remove(k.aside);
            continue;
        }
        // Taken back: the file before, or none.
        if (k.aside.isEmpty())
            QFile::remove(k.target);
        else
            ::rename(QFile::encodeName(k.aside).constData(), QFile::encodeName(k.target).constData());
    }
    // Writers after the failed one are cancelled so their temporary files go away; the failed
    // writer itself is skipped.
    for (std::size_t i = committed + (failed.isEmpty() ? 0 : 1); i < writers.size(); ++i)
        writers[i]->cancel();
    return failed;
}

} // namespace qlx
