// Node reads of the controller line: register and mode reads, the multi-channel
// reads that fill the node table, value writing, the restart diagnostic and the
// line-speed broadcast.
#pragma once

#include "line/frames.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace qlx {

class Transaction;

// A register read: the data bytes, or the result word of its failure.
struct RegisterRead {
    QByteArray data;
    QString word; // empty = success
    bool ok() const { return word.isEmpty(); }
    explicit operator bool() const { return ok(); }
    const QByteArray &operator*() const { return data; }
    const QByteArray *operator->() const { return &data; }
};
// The mode register's read: the decoded state, or the word of its failure.
struct ModeRead {
    Tarr_state state;
    QString word; // empty = success
    explicit operator bool() const { return word.isEmpty(); }
    const Tarr_state &operator*() const { return state; }
    const Tarr_state *operator->() const { return &state; }
};

// With an owner, a request still queued behind another exchange when the owner is
// destroyed is never sent, and the read never finishes (see the transaction layer).
QCoro::Task<RegisterRead> Read_registers(Transaction &line, int address, int first, int count,
                                         const QObject *owner = nullptr);
QCoro::Task<ModeRead> ReadFieldMode(Transaction &line, int address, const QObject *owner = nullptr);

// A request to stop the multi-channel reads of one caller (the polling run, a
// device window): its reads look at it before every channel. Closing one window
// stops the reads that window started, never another's. `abort_read` shows the
// latest request the station made.
class ReadStop {
public:
    void request()
    {
        m_requested = true;
        abort_read = 1;
    }
    bool requested() const { return m_requested; }
    void clear() { m_requested = false; }

private:
    bool m_requested = false;
};

// What a multi-channel read looks at and tells as it goes.
struct ReadControl {
    ReadStop *stop = nullptr;
    // False once the node the read is bound to has left its slot (a rescan): the read
    // stops before its next request and nothing of it is kept.
    std::function<bool()> stillBound;
    // The channel about to be read (1..12), for a progress display.
    std::function<void(int channel)> progress;
    // True once an answer of the node came after its wait: the read ends, nothing of it counts.
    std::function<bool()> lateSeen = {};
    // Channels whose setup block a full read is to read (bit c - 1). A full read that
    // failed part-way keeps the blocks it got: the next attempt reads only the missing
    // ones, and the raw codes of the others, scaled by the blocks the node holds. A
    // node that reports changed settings has all its blocks read again.
    std::uint16_t setupsDue = kAllChannels;
    // Who the read is for (a device window's refresh): its requests still queued when
    // it is destroyed are never sent. None: the read always runs to its end.
    const QObject *owner = nullptr;
};

// Sends of one register read inside a node read: a failed exchange (no answer, a bad
// checksum, a short or foreign frame) is tried again, up to this many sends in all.
inline constexpr int kReadAttempts = 3;

// How a node read went, for its caller to decide what to record: only channels
// read in this read carry this read's values.
struct NodeRead {
    Tarr_node node;            // the node as this read left it (a copy; the table is the caller's)
    QString word;              // result word of the read; empty = success
    bool stopped = false;      // a stop request ended the channel read before its last channel
    bool torn = false;         // the node left its slot under the read: nothing of it counts
    bool modeAnswered = false; // the mode register answered
    bool programming = false;  // the node is in programming mode: no channel was read
    bool full = false;         // the setup blocks were read
    bool failed = false;       // the read ended on an error (the port)
    bool refused = false;      // the line was not to be had (a scan runs): nothing was sent
    std::uint16_t channelsRead = 0; // bit c - 1: channel c was read and evaluated in this read
    std::uint16_t setupsRead = 0;   // bit c - 1: channel c's setup block arrived in this read
    // A full read: the setup blocks still due after it (those of its due channels that did
    // not arrive whole), for the caller's next attempt.
    std::uint16_t setupsDue = 0;
    int failedExchanges = 0;   // register reads of this read that got no valid answer (retried or not)
    // An answer of this node came after its wait during the read: any answer the read took
    // may have been another request's, so nothing of it counts.
    bool lateAnswers = false;

    bool channelRead(int c) const { return (channelsRead >> (c - 1)) & 1u; }
    // Channels that this read did not get (1-based), in order.
    QList<int> missingChannels() const;
    // Every channel was read in this read: the node holds this read's values only.
    bool complete() const
    {
        return !stopped && !torn && !failed && !refused && !programming && !lateAnswers
               && channelsRead == kAllChannels;
    }
    // A full read that got every channel: the setpoints are this read's, so the
    // setpoint row may be written.
    bool setpointsRead() const { return full && complete(); }
};

// Multi-channel reads of `node` (bound to its address for their whole length). Each
// channel read and evaluated is marked in `outcome`; the control's stop and binding are
// looked at before every channel. A channel whose setup block was never read is not
// evaluated by a short read. They return the result word.
QCoro::Task<QString> Read_full(Transaction &line, Tarr_node &node, NodeRead *outcome = nullptr, ReadControl control = {});
QCoro::Task<QString> Read_values(Transaction &line, Tarr_node &node, NodeRead *outcome = nullptr, ReadControl control = {});

// Reads the state, then a full read (mode "F", changed settings, or a channel whose setup
// block was never read) or a short read of a copy of `node`. Never raises: an error ends
// the read with `failed` set.
QCoro::Task<NodeRead> Read_node(Transaction &line, Tarr_node node, QString mode, ReadControl control = {});

// The station's read of the node in table slot n: claims the line for a read (waiting
// while a scan runs), reads a copy of the slot's node bound to its address and the slot's
// generation, and puts what it read into the slot (with its word in last_result) only
// while the slot still holds that node; otherwise `torn` is set and nothing is kept.
// A slot without a node gives a refused read; nothing is sent.
QCoro::Task<NodeRead> Read_slot(Transaction &line, int slot, QString mode, ReadControl control = {});

// Writes a 32-bit value into two registers; "Time Out" or the hex text of the answer.
QCoro::Task<QString> Write_value(Transaction &line, int address, int first, int count, std::int32_t value);
// Broadcasts the line speed; always "Ok".
QCoro::Task<QString> Set_baud(Transaction &line, QString speedText);
// Restart-communications diagnostic; "Ok", or empty with last_result "Bad Answer or in listening".
QCoro::Task<QString> Diag_restart(Transaction &line, int address);

} // namespace qlx
