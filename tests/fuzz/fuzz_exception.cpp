// The exception form (address, function | 80h, code, checksum) of every function the
// station sends: recognised as an exception, and never taken for a good answer.
// Input: address, function, then the answer.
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
    static const int functions[] = {0x03, 0x08, 0x10, 0x11};
    const int function = functions[in.byte() % 4];
    const QByteArray answer = in.rest();

    const std::optional<int> code = exception_code(answer, address, function);
    if (code) {
        QByteArray frame;
        frame.append(char(address)).append(char(function | 0x80)).append(char(*code));
        FUZZ_CHECK(append_crc(frame) == answer);
        // No check of a good answer takes it.
        QString word;
        FUZZ_CHECK(!check_register_answer(answer, address, 1, &word) && word == word::BadCommand);
        Parse_identify(address, answer, word);
        FUZZ_CHECK(word == word::BadCommand);
        FUZZ_CHECK(!setpoint_confirmed(bytes_to_hex(answer), address, 8));
        FUZZ_CHECK(!diag_echo_ok(Build_diag_request(address, 1, 0), answer));
    }

    QByteArray request;
    switch (function) {
    case 0x03: request = Build_read_request(address, 192, 1); break;
    case 0x08: request = Build_diag_request(address, 1, 0); break;
    case 0x10: request = Build_write_request(address, 8, 2, 0); break;
    default: request = Build_identify(address); break;
    }
    // An exception frame in the stream is found whole: five bytes.
    if (const auto span = find_answer(request, answer)) {
        const QByteArray frame = answer.mid(span->at, span->length);
        if (quint8(frame[1]) == (function | 0x80))
            FUZZ_CHECK(frame.size() == 5 && exception_code(frame, address, function));
        else
            FUZZ_CHECK(!exception_code(frame, address, function));
    }
    return 0;
}
