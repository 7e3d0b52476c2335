/*
 * Decides whether a node's answer can be believed, each check a pure function of the request and
 * the answer bytes. answer_word tries the faults in a fixed order (silence, checksum, address,
 * function) and reports the first one found. check_register_answer builds on it for a function-3
 * read and also requires the exact length. diag_echo_ok and exception_code judge echoes and
 * exception frames on their own.
 */
#include "line/answer_checks.h"

#include "base/hex_crc.h"
#include "line/frames.h"

namespace qlx {

QString answer_word(const QByteArray &answer, int address, int function)
{
    if (answer.isEmpty())
        return word::TimeOut;
    if (!crc_ok(answer))
        return word::BadCRC;
    if (static_cast<quint8>(answer[0]) != (address & 0xFF))
        return word::BadNomer;
    // The size test keeps answer[1] in range for a one-byte answer whose address already matched.
    if (answer.size() < 2 || static_cast<quint8>(answer[1]) != (function & 0xFF))
        return word::BadCommand;
    return {};
}

std::optional<QByteArray> check_register_answer(const QByteArray &answer, int address, int count, QString *word)
{
    const auto fail = [word](const QString &w) -> std::optional<QByteArray> {
        *word = w;
        return std::nullopt;
    };
    *word = answer_word(answer, address, 0x03);
    if (!word->isEmpty())
        return std::nullopt;
    // A valid frame carrying fewer data bytes than asked is no reading: the missing
    // registers would read as zeros.
    if (count < 1 || answer.size() != 5 + 2 * count || static_cast<quint8>(answer[2]) != 2 * count)
        return fail(word::ErrorConvert);
    // For count 2 the frame is 9 bytes: address, function, byte count 4, four data bytes and two
    // check bytes, so the data start at offset 3.
    return answer.mid(3, 2 * count);
}

bool diag_echo_ok(const QByteArray &request, const QByteArray &answer)
{
    // An empty answer never confirms, even against an empty request.
    return !answer.isEmpty() && answer == request;
}

std::optional<int> exception_code(const QByteArray &answer, int address, int function)
{
    // An exception frame is always exactly 5 bytes, so any other length is rejected before its
    // bytes are read.
    if (answer.size() != 5 || !crc_ok(answer))
        return std::nullopt;
    if (static_cast<quint8>(answer[0]) != (address & 0xFF) || static_cast<quint8>(answer[1]) != ((function | 0x80) & 0xFF))
        return std::nullopt;
    return static_cast<quint8>(answer[2]);
}

} // namespace qlx
