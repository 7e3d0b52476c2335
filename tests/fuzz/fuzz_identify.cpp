// The identify answer (function 11h) against the request it answers: the address
// in the first byte, the answer after it.
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "line/transaction.h"
#include "line/frames.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int address = in.byte();
    const QByteArray answer = in.rest();

    TAnswer_11H kept;
    kept.device_type = 77;
    kept.device_number = 78;
    kept.run_status = 79;
    kept.details = "earlier";
    QString word;
    const TAnswer_11H r = Parse_identify(address, answer, word, kept);

    // The word names the first check that failed, and only that one.
    const bool ours = !answer.isEmpty() && quint8(answer[0]) == address;
    FUZZ_CHECK((word == word::BadNomer) == !ours);
    if (ours)
        FUZZ_CHECK((word == word::BadCommand) == (answer.size() < 2 || quint8(answer[1]) != 0x11));
    if (!word.isEmpty()) {
        FUZZ_CHECK(r.device_type == 77 && r.device_number == 78 && r.run_status == 79 && r.details == "earlier");
        return 0;
    }
    // No decoded value comes from outside the frame.
    if (answer.size() < 4) {
        FUZZ_CHECK(r.device_type == 77 && r.details == "earlier");
        return 0;
    }
    const quint8 identity = quint8(answer[3]);
    FUZZ_CHECK(r.device_type == 77 || r.device_type == identity >> 4);
    FUZZ_CHECK(r.device_number == 78 || r.device_number == (identity & 0xF));
    FUZZ_CHECK(r.device_type <= 9 || r.device_type == 77);
    FUZZ_CHECK(r.device_number <= 9 || r.device_number == 78);
    if (answer.size() >= 5 && (identity >> 4) <= 9 && (identity & 0xF) <= 9)
        FUZZ_CHECK(r.run_status == quint8(answer[4]));
    if (!r.details.isEmpty() && r.details != "earlier")
        FUZZ_CHECK(answer.mid(5, r.details.size()) == r.details);

    // A frame that decodes re-encodes to the same bytes: the byte count, the identity
    // digits, the run status and the details are all that an answer holds.
    const int n = quint8(answer[2]);
    if ((identity >> 4) <= 9 && (identity & 0xF) <= 9 && n >= 3 && answer.size() >= 3 + n + 2) {
        QByteArray frame;
        frame.append(char(address)).append(char(0x11)).append(char(n));
        frame.append(char((r.device_type << 4) | r.device_number)).append(char(r.run_status));
        frame.append(r.details);
        FUZZ_CHECK(frame == answer.left(3 + n));
    }

    // The frame the transaction layer picks out of these bytes decodes without a fault.
    if (const auto span = find_answer(Build_identify(address), answer)) {
        const QByteArray frame = answer.mid(span->at, span->length);
        QString w;
        Parse_identify(address, frame, w);
        FUZZ_CHECK(w.isEmpty() || quint8(frame[1]) == 0x91);
        FUZZ_CHECK(crc_ok(frame));
    }
    return 0;
}
