// The wizard's number fields and frame texts, as the operator types them. Input: the
// page in the first byte, then the texts of the fields separated by 0 bytes.
//
// Properties: a number is taken only within its field's range; a composed frame is
// the bytes of its fields with a valid checksum; a frame text is sent as the bytes it
// spells, or refused with the wizard's own error, nothing else.
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "engine/wizard.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    static const WizardPage pages[] = {WizardPage::F03, WizardPage::F08, WizardPage::F01, WizardPage::F10};
    const WizardPage page = pages[in.byte() % 4];
    QStringList fields;
    for (const QByteArray &part : in.rest().split('\0'))
        fields << QString::fromUtf8(part);
    while (fields.size() < 6)
        fields << QString();

    // Every number field.
    for (const QString &text : fields) {
        try {
            const int n = wizard_number(text, 65535, wizard_caption::Adr);
            FUZZ_CHECK(n >= 0 && n <= 65535);
            FUZZ_CHECK(text.trimmed().toLongLong() == n);
        } catch (const WizardInputError &e) {
            FUZZ_CHECK(QString::fromUtf8(e.what()).contains(wizard_caption::Adr));
        }
        if (const auto count = byte_count_text(text)) {
            bool ok = false;
            FUZZ_CHECK(count->toInt(&ok) % 2 == 0 && ok);
        }
    }

    // Composing from the fields.
    try {
        if (const auto text = compose_read_text(page == WizardPage::F01 ? WizardPage::F01 : WizardPage::F03, fields[0],
                                                fields[1], fields[2])) {
            const QByteArray bytes = hex_to_bytes(*text);
            FUZZ_CHECK(bytes.size() == 8 && crc_ok(bytes));
            FUZZ_CHECK(quint8(bytes[0]) == wizard_number(fields[0], 255, wizard_caption::Nomer));
            FUZZ_CHECK(((quint8(bytes[2]) << 8) | quint8(bytes[3])) == wizard_number(fields[1], 65535, wizard_caption::Adr));
            FUZZ_CHECK(((quint8(bytes[4]) << 8) | quint8(bytes[5])) == wizard_number(fields[2], 65535, wizard_caption::Kol));
            FUZZ_CHECK(wizard_request(WizardPage::F03, *text) == bytes);
        }
    } catch (const WizardInputError &) {
    }
    try {
        if (const auto text = compose_write_text(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5])) {
            const QByteArray bytes = hex_to_bytes(*text);
            FUZZ_CHECK(bytes.size() == 11 && quint8(bytes[1]) == 0x10);
            const auto sent = with_crc_text(*text);
            FUZZ_CHECK(sent && crc_ok(hex_to_bytes(*sent)));
        }
    } catch (const WizardInputError &) {
    }
    try {
        if (const auto text = compose_diag_text(WizardDiag::Restart, fields[0]))
            FUZZ_CHECK(crc_ok(hex_to_bytes(*text)) && hex_to_bytes(*text).size() == 8);
    } catch (const WizardInputError &) {
    }

    // A frame text as typed.
    const QString frame = fields[0];
    try {
        if (const auto bytes = wizard_request(page, frame)) {
            FUZZ_CHECK(!bytes->isEmpty());
            FUZZ_CHECK(frame.left(2 * bytes->size()).compare(bytes_to_hex(*bytes), Qt::CaseInsensitive) == 0);
            if (page == WizardPage::F03 || page == WizardPage::F01)
                FUZZ_CHECK(bytes->size() == 8);
            else
                FUZZ_CHECK(bytes->size() == frame.size() / 2);
            const int cap = wizard_answer_cap(*bytes);
            FUZZ_CHECK(cap >= 10 && cap <= 256);
        } else {
            FUZZ_CHECK(frame.isEmpty());
        }
    } catch (const WizardInputError &) {
    }
    try {
        if (const auto text = with_crc_text(frame)) {
            FUZZ_CHECK(text->startsWith(frame) && text->size() == frame.size() + 4);
            FUZZ_CHECK(crc_ok(hex_to_bytes(*text)));
        }
    } catch (const WizardInputError &) {
    }
    return 0;
}
