// The text-log viewer's backwards reader. Input: the node address, the record limit,
// the block size, then the log file's bytes.
//
// Properties: the backwards reader finds exactly the node's records a plain forward
// reading of the same file finds (the newest `limit` of them, in file order); a line
// longer than any row of the station's is skipped and counted, never decoded.
#include "fuzz_support.h"

#include "engine/log_viewer.h"
#include "storage/daily_logs.h"

#include <QBuffer>

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int address = 1 + in.byte() % 255;
    const int limit = in.byte() % 6; // 0: every record
    const qint64 blockSize = 1 + in.byte() % 64;
    QByteArray file = in.rest();

    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<ViewerLoad> load = Load_device(buffer, address, limit, blockSize);
    FUZZ_CHECK(load.has_value());

    // The forward reading: header line, then every line in order.
    QList<QByteArray> lines = file.split('\n');
    int skipped = 0;
    const auto cells = [](const Tarr_csv_record &r) {
        QStringList row = r.fields.mid(1, kViewerColumns);
        while (row.size() < kViewerColumns)
            row << QString();
        return row;
    };
    const QByteArray header = lines.takeFirst();
    QStringList headerCells = cells(Parse_csv_record(QString()));
    if (header.size() > kLongestLogLine)
        ++skipped;
    else
        headerCells = cells(Parse_csv_record(from_cp1251(header)));
    QList<QStringList> records;
    for (const QByteArray &line : lines) {
        if (line.size() > kLongestLogLine) {
            ++skipped;
            continue;
        }
        const Tarr_csv_record r = Parse_csv_record(from_cp1251(line));
        if (r.count() > 0 && r.fields.first().trimmed() == QString::number(address))
            records << cells(r);
    }
    FUZZ_CHECK(load->header == headerCells);
    if (limit > 0 && records.size() > limit)
        records = records.mid(records.size() - limit);
    FUZZ_CHECK(load->records == records);
    for (const QStringList &row : load->records)
        FUZZ_CHECK(row.size() == kViewerColumns);
    if (limit == 0)
        FUZZ_CHECK(load->skippedLines == skipped);
    return 0;
}
