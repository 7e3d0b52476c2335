// The history database link file: UTF-8 or UTF-16 (either byte order), with or
// without a byte-order mark. Input: the encoding in the first byte, then the text
// as UTF-8 (or, for encoding 6, the file's bytes as they stand).
//
// Properties: a text reads the same in every encoding; a link that parses names a
// database; no value comes from outside the text.
#include "fuzz_support.h"

#include "storage/history_db.h"

#include <QStringEncoder>

using namespace qlx;

namespace {

QByteArray encode(int how, const QString &text)
{
    QStringEncoder le(QStringEncoder::Utf16LE);
    QStringEncoder be(QStringEncoder::Utf16BE);
    switch (how) {
    case 0: return text.toUtf8();
    case 1: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case 2: return QByteArray("\xFF\xFE") + QByteArray(le(text));
    case 3: return QByteArray(le(text));
    case 4: return QByteArray("\xFE\xFF") + QByteArray(be(text));
    default: return QByteArray(be(text));
    }
}

// Whether the plain decoding of the encoded text can tell it back: without a mark,
// UTF-16 is told by the zero byte of its first character, and UTF-8 must not look
// like UTF-16 or start with a mark of its own.
bool decodable(int how, const QString &text)
{
    if (text.startsWith(QChar(0xFEFF)))
        return false;
    switch (how) {
    case 0: {
        const QByteArray b = text.toUtf8();
        return !(b.size() >= 2 && b.size() % 2 == 0 && ((b[0] != 0 && b[1] == 0) || (b[0] == 0 && b[1] != 0)));
    }
    case 3:
    case 5: return !text.isEmpty() && text[0].unicode() != 0 && text[0].unicode() < 0x100;
    default: return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int how = in.byte() % 7;
    const QByteArray rest = in.rest();

    const QByteArray bytes = how == 6 ? rest : encode(how, QString::fromUtf8(rest));
    QString error;
    const std::optional<HistoryLink> link = parse_history_link(bytes, &error);
    const QString text = decode_link_text(bytes);
    if (!link) {
        FUZZ_CHECK(!error.isEmpty());
    } else {
        FUZZ_CHECK(link->engine != HistoryEngine::SQLite || !link->dataSource.isEmpty());
        FUZZ_CHECK(link->engine != HistoryEngine::PostgreSQL || !link->catalog.isEmpty());
        FUZZ_CHECK(link->port >= 0 && link->port <= 65535);
        for (const QString &value : {link->dataSource, link->catalog, link->user, link->password})
            FUZZ_CHECK(text.contains(value));
    }

    if (how < 6) {
        const QString original = QString::fromUtf8(rest);
        if (decodable(how, original)) {
            FUZZ_CHECK(decode_link_text(encode(how, original)) == original);
            // The same text gives the same link in the plain encoding.
            if (decodable(0, original)) {
                const std::optional<HistoryLink> plain = parse_history_link(original.toUtf8());
                FUZZ_CHECK(plain.has_value() == link.has_value());
                if (plain)
                    FUZZ_CHECK(plain->dataSource == link->dataSource && plain->catalog == link->catalog
                               && plain->port == link->port && plain->engine == link->engine);
            }
        }
    }
    return 0;
}
