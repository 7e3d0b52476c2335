// The register-read answer (function 03h) against its request, and what the station
// decodes from the data: a 32-bit value, the mode register, a channel's setup block.
// Input: address, first register (2 bytes), register count (1 byte), the answer.
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "line/answer_checks.h"
#include "line/transaction.h"
#include "line/frames.h"

using namespace qlx;

namespace {

QByteArray u16(std::int32_t v)
{
    QByteArray b;
    b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
    return b;
}

QByteArray i32(std::int32_t v)
{
    // The first register holds the low half.
    return u16(v & 0xFFFF) + u16((v >> 16) & 0xFFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int address = in.byte();
    const int first = in.word();
    const int count = 1 + in.byte() % 125; // a read asks for 1..125 registers
    const QByteArray answer = in.rest();

    QString word;
    const std::optional<QByteArray> read = check_register_answer(answer, address, count, &word);
    FUZZ_CHECK(read.has_value() == word.isEmpty());
    if (read) {
        // Only a whole valid frame of exactly this read passes, and it re-encodes to itself.
        FUZZ_CHECK(read->size() == 2 * count);
        QByteArray frame;
        frame.append(char(address)).append(char(0x03)).append(char(2 * count)).append(*read);
        FUZZ_CHECK(append_crc(frame) == answer);
    } else {
        static const QStringList words = {word::TimeOut, word::BadCRC, word::BadNomer, word::BadCommand,
                                          word::ErrorConvert};
        FUZZ_CHECK(words.contains(word));
    }

    // The frame the transaction layer finds is one these checks accept (or the exception form).
    const QByteArray request = Build_read_request(address, first, count);
    if (const auto span = find_answer(request, answer)) {
        const QByteArray frame = answer.mid(span->at, span->length);
        QString w;
        const auto data = check_register_answer(frame, address, count, &w);
        FUZZ_CHECK(data.has_value() || (w == word::BadCommand && exception_code(frame, address, 0x03)));
    }

    // What the data decodes to re-encodes to the same bytes.
    const QByteArray bytes = read ? *read : answer;
    if (bytes.size() >= 4)
        FUZZ_CHECK(i32(regs_to_int32(bytes)) == bytes.left(4));
    else if (bytes.size() >= 2)
        FUZZ_CHECK(u16(regs_to_int32(bytes)) == bytes.left(2));
    const Tarr_state st = decode_state(bytes);
    if (bytes.size() >= 2) {
        const int hi = (st.mode_bit7 << 7) | (st.prog_mode << 6) | (st.settings_changed << 5) | st.display_quantity;
        FUZZ_CHECK(hi == (quint8(bytes[0]) & 0xE7));
        FUZZ_CHECK(st.display_channel == quint8(bytes[1]));
    }

    Tarr_setup previous;
    previous.gain = 11;
    previous.zero = 12;
    previous.point_pos = 13;
    previous.raw = 14;
    QString blockWord;
    const Tarr_setup s = Parse_setup_block(bytes, previous, &blockWord);
    if (bytes.size() < 34) {
        FUZZ_CHECK(s.conv_error == 999 && blockWord == word::ErrorConvert);
        FUZZ_CHECK(s.gain == 11 && s.zero == 12 && s.point_pos == 13 && s.raw == 14);
    } else {
        FUZZ_CHECK(s.conv_error == 0);
        const QByteArray block = i32(s.gain) + u16(s.zero) + u16(s.point_pos) + i32(s.range_min) + i32(s.range_max)
                                 + i32(s.nu) + i32(s.vu) + i32(s.gis_nu) + i32(s.gis_vu) + u16(s.raw);
        FUZZ_CHECK(block == bytes.left(34));
    }
    return 0;
}
