// The echo of a setpoint write (function 10h): only the exact echo of the write, with
// a valid checksum, confirms it. Input: address, channel, quantity, then the answer;
// the answer is tried as the bytes that came and as a text (it travels as hex text).
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "engine/setpoint.h"
#include "line/answer_checks.h"
#include "line/transaction.h"
#include "line/frames.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int address = in.byte();
    const int channel = 1 + in.byte() % 12;
    const int quantity = in.byte() % 4;
    const std::int32_t value = static_cast<std::int32_t>(in.dword());
    const QByteArray answer = in.rest();
    const int first = setpoint_register(channel, quantity);

    const QByteArray request = Build_write_request(address, first, 2, value);
    FUZZ_CHECK(crc_ok(request) && request.size() == 13);
    const QByteArray echo = append_crc(request.left(6));

    FUZZ_CHECK(setpoint_confirmed(bytes_to_hex(answer), address, first) == (answer == echo));
    // A text that is not the echo's hex text confirms nothing.
    const QString text = QString::fromLatin1(answer);
    if (setpoint_confirmed(text, address, first))
        FUZZ_CHECK(text.compare(bytes_to_hex(echo), Qt::CaseInsensitive) == 0);

    if (const auto span = find_answer(request, answer)) {
        const QByteArray frame = answer.mid(span->at, span->length);
        FUZZ_CHECK(frame.size() == 8 || exception_code(frame, address, 0x10));
        FUZZ_CHECK(crc_ok(frame) && quint8(frame[0]) == address);
    }
    return 0;
}
