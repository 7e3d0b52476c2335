// The daily-log line parser of the text-log viewer. Input: the first byte picks the
// part: 0 a line of any bytes (code page 1251), 1 a value row as the station writes
// it, from a node address and twelve values.
//
// Properties: the fields are the line's text between its tabs, none holds a tab, at
// most 30 are kept; a station row parses into the node, date, time and twelve values
// the viewer shows, each value reading back as the number written.
#include "fuzz_support.h"

#include "engine/log_viewer.h"
#include "storage/daily_logs.h"

using namespace qlx;

namespace {

bool blank(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control;
}

// A log number ("-12,3400") back in ten-thousandths, nothing for any other text.
std::optional<qint64> tenThousandths(const QString &text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0 || text.size() - comma - 1 != 4)
        return std::nullopt;
    bool okWhole = false, okPart = false;
    const bool negative = text.startsWith(QLatin1Char('-'));
    const qint64 whole = text.mid(negative ? 1 : 0, comma - (negative ? 1 : 0)).toLongLong(&okWhole);
    const qint64 part = text.mid(comma + 1).toLongLong(&okPart);
    if (!okWhole || !okPart)
        return std::nullopt;
    const qint64 magnitude = whole * 10000 + part;
    return negative ? -magnitude : magnitude;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    if (in.byte() % 2 == 0) {
        const QString line = from_cp1251(in.rest());
        FUZZ_CHECK(to_cp1251(line).size() == line.size());
        const Tarr_csv_record r = Parse_csv_record(line);
        FUZZ_CHECK(r.count() <= 30);
        for (const QString &f : r.fields)
            FUZZ_CHECK(!f.contains(QLatin1Char('\t')));
        qsizetype first = 0, last = line.size();
        while (first < last && blank(line[first]))
            ++first;
        while (last > first && blank(line[last - 1]))
            --last;
        const QString body = line.mid(first, last - first);
        if (body.isEmpty())
            FUZZ_CHECK(r.count() == 0);
        else if (body.count(QLatin1Char('\t')) < 30)
            FUZZ_CHECK(r.fields.join(QLatin1Char('\t')) == body);
        else
            FUZZ_CHECK(r.count() == 30 && body.startsWith(r.fields.join(QLatin1Char('\t'))));
        return 0;
    }

    static const int divisors[] = {1, 10, 100, 1000};
    const int address = in.byte();
    QString row = QString::number(address) + QStringLiteral("\t11.12.2026\t10:45.03\t");
    qint64 expected[12];
    for (int c = 0; c < 12; ++c) {
        const auto value = static_cast<std::int32_t>(in.dword());
        const int divisor = divisors[in.byte() % 4];
        row += log_number(value, divisor) + QLatin1Char('\t');
        expected[c] = qint64(value) * (10000 / divisor);
    }
    row += QStringLiteral("\r\n");
    // The row survives the code page and stays within the longest row the viewer reads.
    const QByteArray bytes = to_cp1251(row);
    FUZZ_CHECK(from_cp1251(bytes) == row);
    FUZZ_CHECK(bytes.size() <= kLongestLogLine);

    const Tarr_csv_record r = Parse_csv_record(from_cp1251(bytes));
    FUZZ_CHECK(r.count() == 15);
    FUZZ_CHECK(r.fields[0] == QString::number(address));
    FUZZ_CHECK(r.fields[1] == QStringLiteral("11.12.2026") && r.fields[2] == QStringLiteral("10:45.03"));
    for (int c = 0; c < 12; ++c)
        FUZZ_CHECK(tenThousandths(r.fields[3 + c]) == expected[c]);
    return 0;
}
