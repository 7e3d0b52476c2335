#include "line/unit_protocol.h"

#include "line/answer_checks.h"
#include "line/comport.h"

#include "base/logging.h"
#include "base/unit_procedure.h"
#include "line/transaction.h"
#include "base/unit_crc.h"

#include <QPointer>

#include <cmath>
#include <cstdint>
#include <exception>

namespace qlx {

namespace {

char byteOf(int v)
{
    return static_cast<char>(static_cast<quint8>(v & 0xFF));
}

quint8 at(const QByteArray &b, int i)
{
    return static_cast<quint8>(b[i]);
}

// Rounds half to even and wraps into 32 bits, as the controller's own firmware does.
std::int32_t roundToInt32(double x)
{
    const double r = std::nearbyint(x); // default rounding mode: to nearest, ties to even
    if (!std::isfinite(r))
        return 0;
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
        const qint64 magnitude = -static_cast<qint64>(value);
        hex = hex_sub(QStringLiteral("100000000"), QString::number(magnitude, 16).toUpper());
    } else {
        hex = QStringLiteral("%1").arg(static_cast<uint>(value), 8, 16, QLatin1Char('0')).toUpper();
    }
    const QByteArray v = hex_to_bytes(hex); // high half first: H1 H0 L1 L0
    QByteArray f;
    f.append(byteOf(address)).append(char(0x10));
    f.append(byteOf(first >> 8)).append(byteOf(first));
    f.append(byteOf(count >> 8)).append(byteOf(count));
    f.append(char(0x04));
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
    if (const int code = speed_code(speedText); code >= 0)
        f.append(byteOf(code));
    return append_crc(f);
}

TAnswer_11H Parse_identify(int address, const QByteArray &answer, QString &word, TAnswer_11H into)
{
    TAnswer_11H r = std::move(into);
    word.clear();
    if (answer.isEmpty() || at(answer, 0) != (address & 0xFF)) {
        word = word::BadNomer;
        return r;
    }
    if (answer.size() < 2 || at(answer, 1) != 0x11) {
        word = word::BadCommand;
        return r;
    }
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
    r.details = n >= 3 ? answer.mid(5, n - 2) : QByteArray();
    return r;
}

std::int32_t regs_to_int32(const QByteArray &bytes)
{
    if (bytes.size() < 4) {
        if (bytes.size() < 2)
            return 0;
        return (at(bytes, 0) << 8) | at(bytes, 1);
    }
    const std::uint32_t v = (std::uint32_t(at(bytes, 2)) << 24) | (std::uint32_t(at(bytes, 3)) << 16) |
                            (std::uint32_t(at(bytes, 0)) << 8) | std::uint32_t(at(bytes, 1));
    return static_cast<std::int32_t>(v);
}

Tarr_setup Parse_setup_block(const QByteArray &block, const Tarr_setup &previous, QString *word)
{
    if (word)
        word->clear();
    if (block.size() < 34) {
        // The registers did not all arrive, so the offsets of the rest are unknown:
        // keep every field as it was and mark the block.
        Tarr_setup s = previous;
        s.conv_error = 999;
        if (word)
            *word = word::ErrorConvert;
        return s;
    }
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
    const qsizetype start = std::max<qsizetype>(1, t.size() - 6);
    return t.mid(start - 1, 4).toInt();
}

void Evaluate_channel(Tarr_channel &ch, const Tarr_setup &s, int raw)
{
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

    ch.alarm_nu = 0;
    ch.alarm_vu = 0;
    std::int32_t m = 1;
    for (int i = 1; i < ch.point; ++i)
        m *= 10;
    const auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(ch.value));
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
    const quint8 hi = two.size() > 0 ? at(two, 0) : 0;
    const quint8 lo = two.size() > 1 ? at(two, 1) : 0;
    st.mode_bit7 = (hi >> 7) & 1;
    st.prog_mode = (hi >> 6) & 1;
    st.settings_changed = (hi >> 5) & 1;
    st.display_quantity = hi & 0x07;
    st.display_channel = lo;
    return st;
}

QCoro::Task<RegisterRead> Read_registers(Transaction &line, int address, int first, int count)
{
    RegisterRead r;
    const QByteArray answer = co_await line.Timed_exchange(Build_read_request(address, first, count), kAnswerCap);
    // A valid frame carrying fewer data bytes than asked is no reading: the missing
    // registers would read as zeros.
    if (const std::optional<QByteArray> data = check_register_answer(answer, address, count, &r.word))
        r.data = *data;
    co_return r;
}

QCoro::Task<ModeRead> ReadFieldMode(Transaction &line, int address)
{
    ModeRead m;
    const RegisterRead data = co_await Read_registers(line, address, kModeRegister, 1);
    if (!data || data->size() < 2)
        m.word = word::BadAnswerReadFieldMode;
    else
        m.state = decode_state(*data);
    co_return m;
}

QList<int> NodeRead::missingChannels() const
{
    QList<int> missing;
    for (int c = 1; c <= kChannels; ++c)
        if (!channelRead(c))
            missing << c;
    return missing;
}

namespace {

// The per-channel steps of a multi-channel read; false (and the outcome marked
// stopped or torn) when the read is to stop. A stop request is used up by the read
// that honours it.
QCoro::Task<bool> beginChannel(const Transaction &line, int c, NodeRead *outcome, const ReadControl &control)
{
    const auto stopNow = [outcome, &control] {
        control.stop->clear();
        abort_read = 0;
        if (outcome)
            outcome->stopped = true;
        return false;
    };
    const auto unbound = [outcome] {
        if (outcome)
            outcome->torn = true;
        return false;
    };
    if (control.stop && control.stop->requested())
        co_return stopNow();
    if (control.stillBound && !control.stillBound())
        co_return unbound();
    if (control.lateSeen && control.lateSeen()) {
        if (outcome)
            outcome->lateAnswers = true;
        co_return false;
    }
    co_await service_events(0, &line); // a line destroyed meanwhile ends the read here, for good
    if (control.stop && control.stop->requested()) // the caller asked the read to stop while events ran
        co_return stopNow();
    if (control.stillBound && !control.stillBound())
        co_return unbound();
    if (control.progress)
        control.progress(c);
    co_return true;
}

void markRead(NodeRead *outcome, int c)
{
    if (outcome)
        outcome->channelsRead |= std::uint16_t(1u << (c - 1));
}

// One register read of a node read, sent again while it fails, at most kReadAttempts
// sends; none once the node has left its slot.
QCoro::Task<RegisterRead> readRegistersRetried(Transaction &line, int address, int first, int count,
                                               const ReadControl &control, NodeRead *outcome)
{
    RegisterRead data;
    data.word = word::TimeOut;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if ((control.stillBound && !control.stillBound()) || (control.lateSeen && control.lateSeen()))
            break;
        data = co_await Read_registers(line, address, first, count);
        if (data)
            break;
        if (outcome)
            ++outcome->failedExchanges;
        if (attempt == kReadAttempts) // the next register read would fit this one's late answer
            line.holdQuiet(address, 0x03);
    }
    co_return data;
}

} // namespace

QCoro::Task<QString> Read_full(Transaction &line, Tarr_node &node, NodeRead *outcome, ReadControl control)
{
    QString result;
    static constexpr std::pair<int, int> kBlockReads[] = {{0, 2},  {2, 1},  {3, 1},  {4, 2}, {6, 2},
                                                          {8, 2},  {10, 2}, {12, 2}, {14, 2}};
    const int address = node.address;
    // A channel whose block the node does not hold cannot be scaled without reading it.
    const std::uint16_t due = control.setupsDue | std::uint16_t(~node.setups_read & kAllChannels);
    if (outcome)
        outcome->setupsDue = due;
    const auto bound = [&control] { return !control.stillBound || control.stillBound(); };
    for (int c = 1; c <= kChannels; ++c) {
        if (!co_await beginChannel(line, c, outcome, control))
            break;
        const std::uint16_t bit = std::uint16_t(1u << (c - 1));
        if (!(due & bit)) {
            // Its block arrived in an earlier attempt of this full read: only the raw code now.
            const RegisterRead data = co_await readRegistersRetried(line, address, kRawRegister + c - 1, 1, control, outcome);
            if (!bound()) {
                if (outcome)
                    outcome->torn = true;
                break;
            }
            if (!data) {
                result = data.word;
                continue;
            }
            Evaluate_channel(node.channels[c], node.setup[c], regs_to_int32(*data));
            markRead(outcome, c);
            continue;
        }
        const int b = 16 * (c - 1);
        QByteArray block;
        bool whole = true;
        for (const auto &[offset, count] : kBlockReads) {
            if (!bound())
                break; // the node left its slot: no further request for it
            const RegisterRead data = co_await readRegistersRetried(line, address, b + offset, count, control, outcome);
            if (!data) {
                // A gap would shift every later field: the rest of the block is not asked for.
                whole = false;
                break;
            }
            block += *data;
        }
        if (whole && bound())
            if (const RegisterRead data = co_await readRegistersRetried(line, address, kRawRegister + c - 1, 1, control, outcome))
                block += *data;
        if (!bound()) {
            if (outcome)
                outcome->torn = true;
            break;
        }
        if (block.isEmpty())
            continue; // the channel keeps its old data
        QString blockWord;
        const Tarr_setup s = Parse_setup_block(block, node.setup[c], &blockWord);
        node.setup[c] = s;
        if (outcome)
            outcome->setupsRead |= bit;
        if (s.conv_error != 0) {
            result = word::BadCRC;
        } else {
            node.setups_read |= bit;
            Evaluate_channel(node.channels[c], s, s.raw);
            markRead(outcome, c);
            if (outcome)
                outcome->setupsDue &= std::uint16_t(~bit);
            result.clear();
        }
    }
    co_return result;
}

QCoro::Task<QString> Read_values(Transaction &line, Tarr_node &node, NodeRead *outcome, ReadControl control)
{
    QString result;
    const int address = node.address;
    for (int c = 1; c <= kChannels; ++c) {
        if (!co_await beginChannel(line, c, outcome, control))
            break;
        const RegisterRead data = co_await readRegistersRetried(line, address, kRawRegister + c - 1, 1, control, outcome);
        if (!data)
            continue;
        // Without its setup block the raw code cannot be scaled.
        if (!(node.setups_read & (1u << (c - 1))))
            continue;
        Evaluate_channel(node.channels[c], node.setup[c], regs_to_int32(*data));
        markRead(outcome, c);
        result.clear();
    }
    co_return result;
}

QCoro::Task<NodeRead> Read_node(Transaction &line, Tarr_node node, QString mode, ReadControl control)
{
    NodeRead read;
    try {
        if (node.address < 1 || node.address > 255) {
            // Address 0 would reach every controller at once: no read goes there.
            read.refused = true;
            read.node = std::move(node);
            co_return read;
        }
        // Answers of this node that come after their wait make the read worthless: they may
        // have been taken for other requests of the same function and length.
        const quint64 lateBefore = line.lateEvidence(node.address, 0x03);
        const int address = node.address;
        control.lateSeen = [&line, address, lateBefore] { return line.lateEvidence(address, 0x03) != lateBefore; };
        ModeRead state;
        for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
            if (attempt > 1 && control.stillBound && !control.stillBound())
                break;
            state = co_await ReadFieldMode(line, node.address);
            if (state)
                break;
            ++read.failedExchanges;
            if (attempt == kReadAttempts)
                line.holdQuiet(node.address, 0x03);
        }
        // Without an answer from the mode register the node keeps its previous state and the
        // read goes on as if no mode bit were set; the failure word stays visible unless the
        // channel reads report a failure of their own.
        read.modeAnswered = bool(state);
        if (state) {
            node.state = *state;
            if (state->prog_mode == 1) {
                read.programming = true;
                read.node = std::move(node);
                co_return read;
            }
        }
        // A channel whose setup block never arrived makes the read a full one, until all are in.
        read.full = (state && state->settings_changed == 1) || mode == QStringLiteral("F")
                    || node.setups_read != kAllChannels;
        if (state && state->settings_changed == 1)
            control.setupsDue = kAllChannels; // every block may have changed
        // Two statements, not a conditional expression: GCC 12 mishandles the argument
        // temporaries of a co_await inside one.
        QString w;
        if (read.full)
            w = co_await Read_full(line, node, &read, control);
        else
            w = co_await Read_values(line, node, &read, control);
        read.word = w.isEmpty() ? state.word : w;
        // After a failed exchange the answer to it may still come, and show that a later
        // answer was not the one it seemed: the read waits for it before its values count.
        if (read.failedExchanges > 0 || line.lateness(node.address) > 0)
            co_await line.settle(node.address);
        if (line.lateEvidence(node.address, 0x03) != lateBefore) {
            read.lateAnswers = true;
            read.modeAnswered = false;
            read.setupsDue |= read.setupsRead;
            read.channelsRead = 0;
            read.setupsRead = 0;
            read.word = word::TimeOut;
        }
    } catch (const std::exception &e) {
        read.failed = true;
        qCWarning(lcProtocol) << "node read of address" << node.address << "ended:" << e.what();
    }
    read.node = std::move(node);
    co_return read;
}

QCoro::Task<NodeRead> Read_slot(Transaction &line, int slot, QString mode, ReadControl control)
{
    const NodeBinding binding = arr_nodes.bind(slot);
    if (binding.address == 0) {
        NodeRead none;
        none.refused = true;
        co_return none;
    }
    // A line closed under the read (its station closing) gets no further request.
    const QPointer<Transaction> alive(&line);
    const LineClaim claim = co_await line.claimRead();
    if (!alive || !arr_nodes.holds(binding)) {
        NodeRead torn;
        torn.torn = true;
        co_return torn;
    }
    const auto bound = control.stillBound;
    control.stillBound = [binding, bound, alive] {
        return alive && arr_nodes.holds(binding) && (!bound || bound());
    };
    NodeRead read = co_await Read_node(line, arr_nodes[slot], std::move(mode), control);
    if (!arr_nodes.holds(binding)) {
        read.torn = true;
        co_return read;
    }
    // Only what this read got goes into the slot: a setpoint stored meanwhile by a
    // confirmed write, or a channel this read missed, keeps its value.
    Tarr_node &n = arr_nodes[slot];
    if (read.modeAnswered)
        n.state = read.node.state;
    for (int c = 1; c <= kChannels; ++c) {
        const std::uint16_t bit = std::uint16_t(1u << (c - 1));
        if (read.setupsRead & bit)
            n.setup[c] = read.node.setup[c];
        if (read.channelsRead & bit)
            n.channels[c] = read.node.channels[c];
    }
    n.setups_read |= read.node.setups_read & read.setupsRead;
    if (!read.failed)
        last_result = read.word;
    co_return read;
}

QCoro::Task<QString> Write_value(Transaction &line, int address, int first, int count, std::int32_t value)
{
    const QByteArray answer =
        co_await line.Timed_exchange(Build_write_request(address, first, count, value), kAnswerCap);
    if (answer.isEmpty())
        co_return word::TimeOut;
    co_return bytes_to_hex(answer);
}

QCoro::Task<QString> Set_baud(Transaction &line, QString speedText)
{
    co_await line.Send_and_wait(Build_set_baud(speedText));
    co_return word::Ok;
}

QCoro::Task<QString> Diag_restart(Transaction &line, int address)
{
    const QByteArray request = Build_diag_request(address, 0x0001, 0x0000);
    const QByteArray answer = co_await line.SendReadCom(request);
    if (diag_echo_ok(request, answer))
        co_return word::Ok;
    last_result = word::BadAnswerOrInListening;
    co_return QString();
}

} // namespace qlx
