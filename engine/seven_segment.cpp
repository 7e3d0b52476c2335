/*
 * Turns values into seven-segment masks for the device window's readouts. split_digits breaks a
 * number into four places, and red_value writes them into a Readout, blanking leading zeros and
 * placing the minus, the point and the overflow marks by point code. shown_value picks the number
 * by the node's displayed quantity, and the last two functions step and set that quantity.
 */
#include "engine/seven_segment.h"

#include <QByteArray>

#include <cstdlib>

namespace qlx {

SplitDigits split_digits(std::int32_t n)
{
    const QByteArray text = QByteArray::number(n);
    // Counts from the end of the text, so a leading '-' is never read as a digit: -42 gives d1=2,
    // d2=4, d3=0, d4=kNegativeMarker.
    const auto fromEnd = [&](qsizetype k) { return text.at(text.size() - k) - '0'; };
    SplitDigits d;
    d.d1 = fromEnd(1);
    if (n >= 10)
        d.d2 = fromEnd(2);
    if (n >= 100)
        d.d3 = fromEnd(3);
    if (n >= 1000)
        d.d4 = fromEnd(4);
    // Negatives fail every check above, so their places are filled here; the marker is overwritten
    // once the text has four digits.
    if (n < 0) {
        d.d4 = kNegativeMarker;
        if (n <= -10)
            d.d2 = fromEnd(2);
        if (n <= -100)
            d.d3 = fromEnd(3);
        if (n <= -1000)
            d.d4 = fromEnd(4);
    }
    return d;
}

namespace {

// The readout's digits by place, place 4 leftmost. Writing a number 0..9 shows
// its mask; any other number (the negative marker) leaves the digit as it was.
struct Readout {
    // Index 0 is unused so that places 1..4 index the array directly.
    std::array<quint8, 5> mask{};

    quint8 &at(int place) { return mask[static_cast<std::size_t>(place)]; }
    void write(int place, int digit)
    {
        if (digit >= 0 && digit <= 9)
            at(place) = kDigitMasks[static_cast<std::size_t>(digit)];
    }
    void writeOrBlank(int place, bool blank, int digit)
    {
        if (blank)
            at(place) = segment::kBlank;
        else
            write(place, digit);
    }
};

} // namespace

std::array<quint8, 4> red_value(std::int32_t n, int p)
{
    Readout r;
    // Every place starts at the 0 mask, which a marker passed to write then leaves in place.
    for (int place = 1; place <= 4; ++place)
        r.write(place, 0);
    const SplitDigits d = split_digits(n);
    const bool negative = n < 0;
    switch (p) {
    case 1: // x.xxx
        r.write(4, d.d4);
        r.write(3, d.d3);
        r.write(2, d.d2);
        r.write(1, d.d1);
        if (negative)
            r.at(4) = segment::kMinus;
        r.at(4) |= segment::kPoint;
        break;
    case 2: // xx.xx
        r.writeOrBlank(4, d.d4 == 0, d.d4);
        if (negative)
            r.at(4) = segment::kMinus;
        r.write(3, d.d3);
        r.write(2, d.d2);
        r.write(1, d.d1);
        r.at(3) |= segment::kPoint;
        break;
    case 3: // xxx.x
        r.writeOrBlank(4, d.d4 == 0, d.d4);
        // Place 3 is blanked only when the place left of it is blank or holds the sign: -5 at p=3
        // shows minus, blank, 0., 5.
        r.writeOrBlank(3, d.d3 == 0 && (d.d4 == 0 || d.d4 == kNegativeMarker), d.d3);
        r.write(2, d.d2);
        r.write(1, d.d1);
        if (negative)
            r.at(4) = segment::kMinus;
        r.at(2) |= segment::kPoint;
        break;
    case 4: // xxxx
        r.writeOrBlank(4, d.d4 == 0, d.d4);
        // Blanking cascades from the left: 42 gives blank, blank, 4, 2.
        r.writeOrBlank(3, r.at(4) == segment::kBlank && d.d3 == 0, d.d3);
        r.writeOrBlank(2, r.at(3) == segment::kBlank && d.d2 == 0, d.d2);
        r.write(1, d.d1);
        if (negative)
            r.at(4) = segment::kMinus;
        break;
    default:
        break;
    }
    // d4 is the thousands digit here: a 1 fits the joined minus-one, anything larger does not fit.
    if (n < -999) {
        r.at(4) = d.d4 == 1 ? segment::kMinusOne : segment::kThreeBars;
        if (p == 1)
            r.at(4) |= segment::kPoint;
    }
    return {r.at(4), r.at(3), r.at(2), r.at(1)};
}

std::array<quint8, 2> green_value(int c)
{
    const SplitDigits d = split_digits(c);
    const quint8 tens = d.d2 == 0 ? segment::kBlank : kDigitMasks[1];
    const quint8 units = d.d1 >= 0 && d.d1 <= 9 ? kDigitMasks[static_cast<std::size_t>(d.d1)] : kDigitMasks[0];
    return {tens, units};
}

std::int64_t divided_even(std::int64_t a, std::int64_t b)
{
    // Division truncates toward zero and the remainder keeps a's sign; comparing twice its size
    // with b finds halves: 3500/1000 gives 4, 2500/1000 stays 2, -3500/1000 gives -4.
    std::int64_t q = a / b;
    const std::int64_t r = a % b;
    const std::int64_t twice = 2 * std::llabs(r);
    if (twice > b || (twice == b && (q % 2) != 0))
        q += (a < 0) ? -1 : 1;
    return q;
}

std::optional<std::int32_t> shown_value(const Tarr_node &node, int c)
{
    const Tarr_channel &channel = node.channels[c];
    const Tarr_setup &s = node.setup[c];
    const std::int64_t place = thousandths_per_place(channel.point);
    const auto inPlace = [place](std::int32_t thousandths) {
        return static_cast<std::int32_t>(divided_even(thousandths, place));
    };
    switch (node.state.display_quantity) {
    // The reading is already in units of the last place, so it passes unchanged.
    case kShowReading:
    case kShowP:
        return channel.value;
    case kShowLower:
        return inPlace(s.nu);
    case kShowUpper:
        return inPlace(s.vu);
    case kShowMin:
        return inPlace(s.range_min);
    case kShowMax:
        return inPlace(s.range_max);
    default:
        return std::nullopt;
    }
}

int next_display_quantity(int q)
{
    // Any other q steps up by one.
    return q == kShowMax ? kShowReading : q + 1;
}

void set_display_quantity(int slot, int q)
{
    if (slot >= 1 && slot <= kSlots)
        arr_nodes[slot].state.display_quantity = q;
}

} // namespace qlx
