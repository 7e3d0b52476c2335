#include "line/node_reads.h"

#include "line/answer_checks.h"
#include "line/comport.h"

#include "base/logging.h"
#include "base/event_turn.h"
#include "line/transaction.h"
#include "base/hex_crc.h"

#include <QPointer>

#include <cmath>
#include <cstdint>
#include <exception>

namespace qlx {

QCoro::Task<RegisterRead> Read_registers(Transaction &line, int address, int first, int count, const QObject *owner)
{
    RegisterRead r;
    const QByteArray answer =
        co_await line.Timed_exchange(Build_read_request(address, first, count), kAnswerCap, owner);
    // A valid frame carrying fewer data bytes than asked is no reading: the missing
    // registers would read as zeros.
    if (const std::optional<QByteArray> data = check_register_answer(answer, address, count, &r.word))
        r.data = *data;
    co_return r;
}

QCoro::Task<ModeRead> ReadFieldMode(Transaction &line, int address, const QObject *owner)
{
    ModeRead m;
    const RegisterRead data = co_await Read_registers(line, address, kModeRegister, 1, owner);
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
        data = co_await Read_registers(line, address, first, count, control.owner);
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
            state = co_await ReadFieldMode(line, node.address, control.owner);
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
