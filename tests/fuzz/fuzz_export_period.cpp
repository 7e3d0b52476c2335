// The moments of `--export`'s period, "dd.mm.yyyy hh:mm:ss". Input: a text, or (first
// byte odd) the fields of a date and time to be written and read back.
//
// Properties: a text is taken only in exactly that form, as the date and time it
// spells; every real moment written in that form reads back as itself.
#include "fuzz_support.h"

#include "storage/history_export.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    if (in.byte() % 2 == 0) {
        const QString text = QString::fromUtf8(in.rest());
        const QDateTime t = parse_export_time(text);
        if (t.isValid()) {
            FUZZ_CHECK(text.size() == 19);
            FUZZ_CHECK(QDateTime(t.date(), t.time()).toString(format) == text);
        }
        return 0;
    }
    const QDate date(1 + in.word() % 9999, 1 + in.byte() % 12, 1 + in.byte() % 31);
    const QTime time(in.byte() % 24, in.byte() % 60, in.byte() % 60);
    if (!date.isValid())
        return 0;
    const QString text = QDateTime(date, time).toString(format);
    const QDateTime t = parse_export_time(text);
    FUZZ_CHECK(t.isValid() && t.date() == date && t.time() == time);
    return 0;
}
