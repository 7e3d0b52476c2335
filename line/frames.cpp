/*
 * Builds the request frames of the controller line and decodes their answers. Each builder writes
 * the address, the function code and 16-bit fields high byte first, then hands the frame to
 * append_crc. The parsers turn answer bytes into identify fields, 32-bit register pairs, a 34-byte
 * setup block and the mode-register bits. Evaluate_channel scales a raw code with a setup into a
 * display value and point position, then sets both alarm flags from the setup's nu, vu, gis_nu and
 * gis_vu. Nothing is kept between calls.
 */
#include "line/frames.h"

#include "base/hex_crc.h"
#include "line/comport.h"

#include <cmath>
#include <cstdint>

namespace qlx {

namespace {

// Keeps only the low 8 bits, so byteOf(0x1234) is 0x34; callers pass v >> 8 for the high byte.
char byteOf(int v)
{
    return static_cast<char>(static_cast<quint8>(v & 0xFF));
}

// Gives the byte as 0..255 so that comparisons and shifts do not sign-extend bytes above 0x7F;
// callers check the size first.
quint8 at(const QByteArray &b, int i)
{
    return static_cast<quint8>(b[i]);
}

// Rounds half to even and wraps into 32 bits, as the controller's own firmware does.
std::int32_t roundToInt32(double x)
{
    // For example, 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(x); // default rounding mode: to nearest, ties to even
    if (!std::isfinite(r))
        return 0;
    // fmod keeps the sign, so -1 stays -1 and becomes 0xFFFFFFFF, i.e. -1 again; 4294967297 wraps
    // to 1 and 2147483648 to -2147483648.
    const long double clamped = std::fmod(static_cast<long double>(r), 4294967296.0L);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(clamped)));
}

} // namespace

QByteArray Build_identify(int address)
{
    QByteArray f;
    f.append(byteOf(address)).append(char(0x11));
    return append_crc(f);
}

QByteArray Build_read_request(int address, int first, int count)
{
    QByteArray f;
    f.append(byteOf(address)).append(char(0x03));
    // First register and count go high byte first: register 204 becomes 0x00 0xCC.
    f.append(byteOf(first >> 8)).append(byteOf(first));
    f.append(byteOf(count >> 8)).append(byteOf(count));
    return append_crc(f);
}

QByteArray Build_write_request(int address, int first, int count, std::int32_t value)
{
    // The data bytes of a negative value are its 32-bit two's complement, formed by the
    // digit-wise subtraction 100000000h - magnitude.
    QString hex;
    if (value < 0) {
        // Widening before negating keeps the magnitude of the lowest int32 (80000000h)
        // representable.
        const qint64 magnitude = -static_cast<qint64>(value);
        hex = hex_sub(QStringLiteral("100000000"), QString::number(magnitude, 16).toUpper());
    } else {
        // Pads to eight hex digits: 300 gives "0000012C".
        hex = QStringLiteral("%1").arg(static_cast<uint>(value), 8, 16, QLatin1Char('0')).toUpper();
    }
    const QByteArray v = hex_to_bytes(hex); // high half first: H1 H0 L1 L0
    QByteArray f;
    f.append(byteOf(address)).append(char(0x10));
    f.append(byteOf(first >> 8)).append(byteOf(first));
    f.append(byteOf(count >> 8)).append(byteOf(count));
    f.append(char(0x04));
    // For 300, v is 00 00 01 2C and the frame carries 01 2C 00 00, the layout regs_to_int32 reads
    // back.
    f.append(v.mid(2, 2)).append(v.mid(0, 2)); // low 16 bits first, each high byte first
    return append_crc(f);
}

QByteArray Build_diag_request(int address, int subfunction, int data)
{
    QByteArray f;
    f.append(byteOf(address)).append(char(0x08));
    f.append(byteOf(subfunction >> 8)).append(byteOf(subfunction));
    f.append(byteOf(data >> 8)).append(byteOf(data));
    return append_crc(f);
}

int speed_code(const QString &speedText)
{
    return static_cast<int>(line_speeds().indexOf(speedText));
}

QByteArray Build_set_baud(const QString &speedText)
{
    QByteArray f;
    f.append(char(0x00)).append(char(0x13));
    // Any other text gets no code byte, so the frame is just 00 13 and the checksum.
    if (const int code = speed_code(speedText); code >= 0)
        f.append(byteOf(code));
    return append_crc(f);
}

TAnswer_11H Parse_identify(int address, const QByteArray &answer, QString &word, TAnswer_11H into)
{
    TAnswer_11H r = std::move(into);
    word.clear();
    // The address is checked before the function code, and an empty answer counts as a wrong
    // address.
    if (answer.isEmpty() || at(answer, 0) != (address & 0xFF)) {
        word = word::BadNomer;
        return r;
    }
    if (answer.size() < 2 || at(answer, 1) != 0x11) {
        word = word::BadCommand;
        return r;
    }
    // With 2 or 3 bytes the word stays empty and every field keeps its value from `into`.
    if (answer.size() < 4) // nothing more to decode
        return r;
    const int n = at(answer, 2);
    const quint8 identity = at(answer, 3);
    const int high = identity >> 4;
    const int low = identity & 0xF;
    // The identity digits are decimal digits; a digit A..F ends the decoding there.
    if (high > 9) {
        r.details.clear();
        return r;
    }
    r.device_type = high;
    if (low > 9) {
        r.details.clear();
        return r;
    }
    r.device_number = low;
    if (answer.size() >= 5)
        r.run_status = at(answer, 4);
    // The count byte n covers the bytes from index 3, so details take n - 2 bytes from index 5;
    // with n = 5 that is 3 bytes, fewer if the answer is shorter.
    r.details = n >= 3 ? answer.mid(5, n - 2) : QByteArray();
    return r;
}

std::int32_t regs_to_int32(const QByteArray &bytes)
{
    if (bytes.size() < 4) {
        if (bytes.size() < 2)
            return 0;
        // Two or three bytes give the first two as an unsigned 16-bit value.
        return (at(bytes, 0) << 8) | at(bytes, 1);
    }
    // Bytes 01 2C 00 00 give 300; FF FF FF FF gives -1.
    const std::uint32_t v = (std::uint32_t(at(bytes, 2)) << 24) | (std::uint32_t(at(bytes, 3)) << 16) |
                            (std::uint32_t(at(bytes, 0)) << 8) | std::uint32_t(at(bytes, 1));
    return static_cast<std::int32_t>(v);
}

Tarr_setup Parse_setup_block(const QByteArray &block, const Tarr_setup &previous, QString *word)
{
    if (word)
        word->clear();
    // 34 bytes are 32 of setup registers and the 2 of the raw code.
    if (block.size() < 34) {
        // The registers did not all arrive, so the offsets of the rest are unknown:
        // keep every field as it was and mark the block.
        Tarr_setup s = previous;
        s.conv_error = 999;
        if (word)
            *word = word::ErrorConvert;
        return s;
    }
    // Unsigned 16-bit, with no sign extension: FF FF gives 65535.
    auto u16 = [&](int offset) { return std::int32_t((at(block, offset) << 8) | at(block, offset + 1)); };
    auto i32 = [&](int offset) { return regs_to_int32(block.mid(offset, 4)); };
    Tarr_setup s;
    s.gain = i32(0);
    s.zero = u16(4);
    s.point_pos = u16(6);
    s.range_min = i32(8);
    s.range_max = i32(12);
    s.nu = i32(16);
    s.vu = i32(20);
    s.gis_nu = i32(24);
    s.gis_vu = i32(28);
    s.raw = u16(32);
    s.conv_error = 0;
    return s;
}

std::int32_t units_display_value(qint64 rounded)
{
    // At most four characters fit the controller's display.
    const QString t = QString::number(rounded);
    // For 12345678 the start is 2, so "2345" is taken; for 1234 the start is 1 and the whole text
    // is kept.
    const qsizetype start = std::max<qsizetype>(1, t.size() - 6);
    return t.mid(start - 1, 4).toInt();
}

void Evaluate_channel(Tarr_channel &ch, const Tarr_setup &s, int raw)
{
    // gain 65536, zero 100, raw 1100 and range_min 0 give h = 1.0; with point_pos 0 the value is
    // 1000 and the point 1.
    const double h = (s.gain / 65536.0 * (double(raw) - double(s.zero)) + s.range_min) / 1000.0;
    switch (s.point_pos) {
    case 0:
        ch.value = roundToInt32(h * 1000);
        ch.point = 1;
        break;
    case 1:
        ch.value = roundToInt32(h * 100);
        ch.point = 2;
        break;
    case 2:
        ch.value = roundToInt32(h * 10);
        ch.point = 3;
        break;
    case 3: {
        const double r = std::nearbyint(h);
        ch.value = units_display_value(static_cast<qint64>(std::isfinite(r) ? r : 0));
        ch.point = 4;
        break;
    }
    default:
        break; // value and point keep what they were
    }

    // The flags are cleared first, so a value inside the limits drops earlier alarms; a point_pos
    // outside 0..3 still evaluates them with the kept value and point.
    ch.alarm_nu = 0;
    ch.alarm_vu = 0;
    std::int32_t m = 1;
    for (int i = 1; i < ch.point; ++i)
        m *= 10;
    // q is value × 10^(point-1), multiplied unsigned so that it wraps instead of overflowing;
    // point 2 and value 100 give 1000.
    const auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(ch.value));
    // The limit sums are formed in 64 bits, so they cannot overflow.
    const qint64 nu = s.nu, vu = s.vu, gnu = s.gis_nu, gvu = s.gis_vu;
    if (q < nu - gnu)
        ch.alarm_nu = 1;
    if (q < nu + gvu)
        ch.alarm_nu = 1;
    if (q > vu - gnu)
        ch.alarm_vu = 1;
    if (q > vu + gvu)
        ch.alarm_vu = 1;
}

Tarr_state decode_state(const QByteArray &two)
{
    Tarr_state st;
    // Missing bytes read as 0, so an empty input gives an all-zero state.
    const quint8 hi = two.size() > 0 ? at(two, 0) : 0;
    const quint8 lo = two.size() > 1 ? at(two, 1) : 0;
    st.mode_bit7 = (hi >> 7) & 1;
    st.prog_mode = (hi >> 6) & 1;
    st.settings_changed = (hi >> 5) & 1;
    st.display_quantity = hi & 0x07;
    st.display_channel = lo;
    return st;
}

} // namespace qlx
