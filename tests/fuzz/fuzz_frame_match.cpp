// The transaction layer's answer matching: the bytes of one exchange arrive in
// pieces, and after each piece the exchange looks for its answer in all it has.
// Input: the request's kind and fields, the number of pieces and where they end,
// then the byte stream.
//
// Properties: the answer found is the same however the stream is split; it lies
// inside the stream, carries the request's address and function (or the exception
// form), has the length the request implies and a valid checksum; and it is the
// answer a plain search of the whole stream finds: the frame that is complete first
// (a register read's byte count agreeing with its length).
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "line/transaction.h"
#include "line/frames.h"

#include <algorithm>
#include <vector>

using namespace qlx;

namespace {

QByteArray requestOf(fuzz::Input &in)
{
    const int address = in.byte();
    switch (in.byte() % 6) {
    case 0: return Build_identify(address);
    case 1: return Build_read_request(address, in.word(), 1 + in.byte() % 125);
    case 2: return Build_write_request(address, in.word(), 2, static_cast<std::int32_t>(in.dword()));
    case 3: return Build_diag_request(address, in.word(), in.word());
    case 4: return Build_read_request(address, in.word(), in.word()); // a hand-made read of any count
    default: return in.take(in.byte() % 12); // a raw frame of the wizard
    }
}

// Every frame of the stream that answers the request, as the plain reading of the rule.
std::optional<AnswerSpan> reference(const QByteArray &request, const QByteArray &stream)
{
    if (request.size() < 2)
        return std::nullopt;
    const quint8 address = quint8(request[0]);
    const quint8 function = quint8(request[1]);
    std::optional<AnswerSpan> best;
    for (int at = 0; at + 1 < stream.size(); ++at) {
        if (quint8(stream[at]) != address)
            continue;
        const quint8 f = quint8(stream[at + 1]);
        int length = -1;
        if (f == (function | 0x80)) {
            length = 5;
        } else if (f == function) {
            if (function == 0x03 && request.size() >= 6)
                length = 5 + 2 * ((quint8(request[4]) << 8) | quint8(request[5]));
            else if (function == 0x08 || function == 0x10)
                length = 8;
            else if (function == 0x11 && at + 2 < stream.size())
                length = quint8(stream[at + 2]) + 5;
        }
        if (length < 4 || at + length > stream.size() || !crc_ok(stream.mid(at, length)))
            continue;
        if (f == 0x03 && function == 0x03 && quint8(stream[at + 2]) != quint8(length - 5))
            continue; // a byte count that contradicts the length

        // The frame complete first; of two complete at once, the one that began first.
        if (!best || at + length < best->at + best->length)
            best = AnswerSpan{at, length};
    }
    return best;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray request = requestOf(in);
    const int pieces = in.byte() % 16;
    std::vector<int> cuts;
    for (int i = 0; i < pieces; ++i)
        cuts.push_back(in.word());
    const QByteArray stream = in.rest();
    for (int &cut : cuts)
        cut = stream.isEmpty() ? 0 : cut % (stream.size() + 1);
    cuts.push_back(int(stream.size()));
    std::sort(cuts.begin(), cuts.end());

    const std::optional<AnswerSpan> whole = find_answer(request, stream);
    const std::optional<AnswerSpan> expected = reference(request, stream);
    FUZZ_CHECK(whole.has_value() == expected.has_value());
    if (whole)
        FUZZ_CHECK(whole->at == expected->at && whole->length == expected->length);

    // As the exchange does: look after every arrival, keep the first answer found.
    QByteArray received;
    std::optional<AnswerSpan> found;
    int taken = 0;
    for (const int cut : cuts) {
        received += stream.mid(taken, cut - taken);
        taken = cut;
        if (!found)
            found = find_answer(request, received);
    }
    FUZZ_CHECK(found.has_value() == whole.has_value());
    if (!found)
        return 0;
    FUZZ_CHECK(found->at == whole->at && found->length == whole->length);

    FUZZ_CHECK(found->at >= 0 && found->length > 0 && found->at + found->length <= stream.size());
    const QByteArray frame = stream.mid(found->at, found->length);
    FUZZ_CHECK(frame[0] == request[0]);
    const quint8 f = quint8(frame[1]);
    FUZZ_CHECK(f == quint8(request[1]) || f == (quint8(request[1]) | 0x80));
    FUZZ_CHECK(found->length == Transaction::expected_answer_length(request, frame));
    FUZZ_CHECK(crc_ok(frame));
    return 0;
}
