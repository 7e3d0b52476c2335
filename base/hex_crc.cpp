/*
 * Converts between numbers, hex text and digit strings, and computes the CRC-16 that frames carry.
 * The CRC table is built at compile time from the reflected polynomial. crc16 folds each byte
 * through that table, and append_crc puts the result after the frame, low byte first. crc_ok
 * recomputes the CRC over all but the last two bytes and compares. Conversions raise ConvertError
 * on negative numbers, bad digits or text that is too short.
 */
#include "base/hex_crc.h"

#include <array>
#include <cstdint>

namespace qlx {

ConvertError::ConvertError(const QString &offending)
    : std::runtime_error(QStringLiteral("'%1' is not a valid number").arg(offending).toStdString()),
      m_text(offending)
{
}

namespace {

// Value of one hexadecimal digit, either case; -1 for anything else.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is the register after shifting byte i through eight rounds: each round shifts
        // right and XORs in the polynomial when the bit falling out was 1.
        quint16 reg = static_cast<quint16>(i);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? static_cast<quint16>((reg >> 1) ^ 0xA001u) : static_cast<quint16>(reg >> 1);
        table[i] = reg;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

} // namespace

QString byte_to_hex(int n)
{
    if (n < 0)
        throw ConvertError(QString::number(n));
    // Only the low byte is kept: 300 gives 44, written "2C".
    const int b = n % 256;
    return QString(kHexAlphabet[b >> 4]) + kHexAlphabet[b & 0xF];
}

int hex_to_byte(const QString &text)
{
    // A single digit is padded, so "A" reads as 10; longer text uses only its first two
    // characters.
    const QString t = text.size() == 1 ? QStringLiteral("0") + text : text;
    if (t.size() < 2)
        throw ConvertError(text);
    const int hi = hexDigit(t[0]);
    const int lo = hexDigit(t[1]);
    if (hi < 0 || lo < 0)
        throw ConvertError(text);
    return hi * 16 + lo;
}

int digits_to_int(const QString &text, const QString &alphabet)
{
    const int base = static_cast<int>(alphabet.size());
    const qsizetype used = text.size() % 256;
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < used; ++i) {
        const int digit = static_cast<int>(alphabet.indexOf(text[i])); // -1 when absent
        // Example with kHexAlphabet: "1F" gives 0*16+1 = 1, then 1*16+15 = 31.
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(value);
}

QString int_to_digits(int n, const QString &alphabet)
{
    if (n < 0)
        throw ConvertError(QString::number(n));
    const int base = static_cast<int>(alphabet.size());
    if (base < 2)
        throw ConvertError(alphabet);
    if (n == 0)
        return QString(alphabet[0]);
    QString out;
    while (n > 0) {
        out.prepend(alphabet[n % base]);
        n /= base;
    }
    return out;
}

QString hex_sub(const QString &a, const QString &b)
{
    auto digits9 = [](QString s) {
        // Each operand is left-padded with zeros to nine digits so the two line up digit by digit.
        while (s.size() < 9)
            s.prepend(QLatin1Char('0'));
        std::array<int, 9> d{};
        for (int i = 0; i < 9; ++i) {
            d[i] = hexDigit(s[i]);
            if (d[i] < 0)
                throw ConvertError(s);
        }
        return d;
    };
    const auto x = digits9(a);
    const auto y = digits9(b);
    std::array<int, 9> r{};
    int borrow = 0;
    // Works from the least significant digit up, carrying a borrow of 1 into the next digit
    // whenever a difference went negative.
    for (int i = 8; i >= 0; --i) {
        int d = x[i] - y[i] - borrow;
        borrow = d < 0 ? 1 : 0;
        if (d < 0)
            d += 16;
        r[i] = d;
    }
    QString out;
    // Digit 0 is dropped to leave eight digits: "100000000" minus "1" is "0FFFFFFFF", returned as
    // "FFFFFFFF".
    for (int i = 1; i < 9; ++i)
        out += kHexAlphabet[r[i]];
    return out;
}

quint16 crc16(const QByteArray &bytes)
{
    quint16 reg = 0xFFFF;
    for (const char c : bytes)
        reg = static_cast<quint16>((reg >> 8) ^ kCrcTable[(reg ^ static_cast<quint8>(c)) & 0xFFu]);
    return reg;
}

QByteArray append_crc(const QByteArray &frame)
{
    const quint16 crc = crc16(frame);
    QByteArray out = frame;
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}

bool crc_ok(const QByteArray &frame)
{
    if (frame.size() < 2)
        return false;
    // Rebuilds the frame from its payload and compares it whole, so both CRC bytes and their order
    // must match.
    return append_crc(frame.left(frame.size() - 2)) == frame;
}

QString bytes_to_hex(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        out += byte_to_hex(static_cast<quint8>(c));
    return out;
}

QByteArray hex_to_bytes(const QString &hex)
{
    QByteArray out;
    // The loop stops before a lone last character, so "ABC" yields the single byte 0xAB.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        out.append(static_cast<char>(hex_to_byte(hex.mid(i, 2))));
    return out;
}

} // namespace qlx
