// The answer of the restart diagnostic (function 08h): the echo of its request.
// Input: address, sub-function, data, then the answer.
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "line/answer_checks.h"
#include "line/transaction.h"
#include "line/frames.h"

using namespace qlx;

// Drives one fuzz case: the echo check must accept an answer exactly when it equals the request
// byte for byte, and any frame found in the answer must carry the address and a valid checksum.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int address = in.byte();
    const int subfunction = in.word();
    const int value = in.word();
    const QByteArray answer = in.rest();
    const QByteArray request = Build_diag_request(address, subfunction, value);
    // Address, function, two words and a two-byte checksum make eight bytes.
    FUZZ_CHECK(request.size() == 8 && crc_ok(request));

    FUZZ_CHECK(diag_echo_ok(request, answer) == (answer == request));
    FUZZ_CHECK(!diag_echo_ok(request, QByteArray()));

    if (const auto span = find_answer(request, answer)) {
        const QByteArray frame = answer.mid(span->at, span->length);
        FUZZ_CHECK(crc_ok(frame) && quint8(frame[0]) == address);
        // Any other length is only acceptable as the exception form of function 08h.
        FUZZ_CHECK(frame.size() == 8 || exception_code(frame, address, 0x08));
        if (frame.size() == 8)
            FUZZ_CHECK(quint8(frame[1]) == 0x08);
    }
    return 0;
}
