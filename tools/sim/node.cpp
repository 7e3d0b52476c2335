// One simulated node: its register map, the requests it serves and the
// faults it can be told to show.
#include "tools/sim/line_simulator.h"

#include "base/hex_crc.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qlx::sim {

namespace {

// Function codes read from the second byte of a request. kLineSpeed is acted on only when it
// arrives as a broadcast (see takeFrame).
constexpr quint8 kIdentify = 0x11;
constexpr quint8 kReadHolding = 0x03;
constexpr quint8 kWriteMultiple = 0x10;
constexpr quint8 kDiagnostics = 0x08;
constexpr quint8 kLineSpeed = 0x13;

// Exception codes placed in the third byte of an answer built by exceptionAnswer.
constexpr quint8 kIllegalFunction = 0x01;
constexpr quint8 kIllegalAddress = 0x02;
constexpr quint8 kIllegalValue = 0x03;

// Limits on the register count of one request. A count outside 1..limit gets an illegal-value
// exception. At these limits the byte count 2 * count is 250 or 246, so it still fits in one byte.
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// Reads the byte as unsigned so 0x80..0xFF do not turn negative. The index i must exist in the
// frame.
quint8 byteAt(const QByteArray &frame, int i) { return static_cast<quint8>(frame.at(i)); }
// Big-endian word at i and i + 1: bytes 0x01 0x2C give 300.
int wordAt(const QByteArray &frame, int i) { return byteAt(frame, i) << 8 | byteAt(frame, i + 1); }

// Writes the high byte first, matching wordAt, so 300 appends 0x01 then 0x2C.
void appendWord(QByteArray &out, quint16 value)
{
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

// Four kinds of measurement, cycled over the channels: span of the scale in
// thousandths, its start, and the decimal point position (0: three decimals,
// 1: two, 2: one, 3: none). A raw code of 0..10000 covers the scale, so
// gain = span * 65536 / 10000 (spans are multiples of 625 to keep it whole).
struct ScaleKind {
    qint32 rangeMin;
    qint32 span;
    quint16 pointPos;
};
constexpr std::array<ScaleKind, 4> kScaleKinds{{
    {-50000, 200000, 2},   // temperature, -50.0 .. 150.0
    {0, 10000, 0},         // pressure, 0.000 .. 10.000
    {0, 100000, 1},        // level, 0.00 .. 100.00
    {0, 25000, 1},         // flow, 0.00 .. 25.00
}};
constexpr int kFullScaleRaw = 10000;

// Raw code to scaled thousandths. The product is taken in 64 bits because span * raw overflows 32
// bits for large raw codes. Temperature at raw 1500 gives -50000 + 200000 * 1500 / 10000 = -20000,
// that is -20.0.
qint32 scaledAt(const ScaleKind &kind, int raw)
{
    return kind.rangeMin + static_cast<qint32>(static_cast<qint64>(kind.span) * raw / kFullScaleRaw);
}

// Which setpoint a channel's readings stay beyond.
enum class Alarm { None, Upper, Lower };

// Setup of a channel whose raw code stays within 2350..7500: the setpoints sit
// well outside that band, or, for a channel in alarm, the upper one well below
// it (Upper) or the lower one well above it (Lower).
ChannelSetup scaledChannel(int channel, Alarm alarm)
{
    // The index (channel - 1) % 4 gives channels 1, 5, 9 the temperature scale, channels 2, 6 the
    // pressure scale, and so on.
    const ScaleKind &kind = kScaleKinds[static_cast<std::size_t>((channel - 1) % 4)];
    ChannelSetup s;
    // Temperature gives 200000 * 65536 / 10000 = 1310720, which is 20.0 in 16.16 form. Pressure
    // gives 65536.
    s.gain = static_cast<qint32>(static_cast<qint64>(kind.span) * 65536 / kFullScaleRaw);
    s.zero = 0;
    s.point_pos = kind.pointPos;
    s.range_min = kind.rangeMin;
    s.range_max = kind.rangeMin + kind.span;
    // nu and vu are the scaled values at raw 1500 and 9000 normally, 500 and 1800 for Upper, and
    // 8000 and 9500 for Lower. For pressure in Upper alarm that is nu = 500 and vu = 1800.
    s.nu = scaledAt(kind, alarm == Alarm::Upper ? 500 : alarm == Alarm::Lower ? 8000 : 1500);
    s.vu = scaledAt(kind, alarm == Alarm::Upper ? 1800 : alarm == Alarm::Lower ? 9500 : 9000);
    // One hundredth of the span is raw 100, the hysteresis the comment in defaultNode relies on.
    // For temperature this is 2000.
    s.gis_nu = kind.span / 100;
    s.gis_vu = kind.span / 100;
    return s;
}

} // namespace

// Speed codes 0..4 give 1200..19200 baud. Any other code gives 0, and takeFrame then leaves the
// node's speed unchanged.
int baudOfSpeedCode(int code)
{
    static constexpr std::array<int, 5> kBauds{1200, 2400, 4800, 9600, 19200};
    return code >= 0 && code < static_cast<int>(kBauds.size()) ? kBauds[static_cast<std::size_t>(code)] : 0;
}

NodeConfig defaultNode(int address)
{
    NodeConfig config;
    config.address = address;
    // Raw codes swing within 2350..7350, clear of the normal setpoints at raw
    // 1500 and 9000 (hysteresis 100) and above the alarm channel's upper
    // setpoint at raw 1800.
    const int alarmChannel = 1 + address % kChannelCount;
    for (int c = 1; c <= kChannelCount; ++c) {
        const auto i = static_cast<std::size_t>(c - 1);
        config.channels[i] = scaledChannel(c, c == alarmChannel ? Alarm::Upper : Alarm::None);
        ChannelMotion &m = config.motion[i];
        // Centres fall in 3500..6200 and amplitudes in 800..1150, which is where the 2350..7350
        // band comes from. Address 1, channel 1 gets centre 3500, amplitude 1000, period 76 s and
        // phase 48 degrees.
        m.center = 3500 + 300 * ((address * 7 + c * 13) % 10);
        m.amplitude = 800 + 50 * ((address + 3 * c) % 8);
        m.periodS = 60 + (address * 5 + c * 11) % 121;
        m.phase = 2 * std::numbers::pi * ((address * 31 + c * 17) % 360) / 360.0;
    }
    return config;
}

// Builds eight nodes from defaultNode, then replaces every channel setup. Only node 8 channel 3
// (Upper) and node 13 channel 6 (Lower) stay in alarm, because defaultNode's per-address alarm
// channel is overwritten. Phases are kept from defaultNode.
QList<NodeConfig> demoLine()
{
    QList<NodeConfig> line;
    for (const int address : {1, 2, 3, 5, 8, 13, 21, 34}) {
        NodeConfig config = defaultNode(address);
        for (int c = 1; c <= kChannelCount; ++c) {
            const auto i = static_cast<std::size_t>(c - 1);
            const Alarm alarm = address == 8 && c == 3 ? Alarm::Upper : address == 13 && c == 6 ? Alarm::Lower : Alarm::None;
            config.channels[i] = scaledChannel(c, alarm);
            // Faster and wider swings than the default, still within 2500..7500.
            ChannelMotion &m = config.motion[i];
            m.center = 5000;
            // Amplitudes of 1500..2500 around 5000 stay below the Lower alarm's lower setpoint at
            // raw 8000. Periods run from 15 to 45 s.
            m.amplitude = 1500 + 100 * ((address + c) % 11);
            m.periodS = 15 + (address * 7 + c * 5) % 31;
        }
        if (address == 21)
            config.faults.silentFromS = 180;
        line.append(config);
    }
    return line;
}

Node::Node(LineSimulator *line, const NodeConfig &config)
    : m_line(line),
      m_address(config.address),
      m_baud(config.baud),
      m_identity(config.identity),
      m_runStatus(config.runStatus),
      m_details(config.details.left(kMaxDetailBytes)),
      m_diagnostic(config.diagnostic),
      m_motion(config.motion),
      m_moving(true),
      m_listenOnly(config.faults.listenOnly),
      m_faults(config.faults),
      m_random(config.faults.seed.value_or(0x514C5800u ^ static_cast<quint32>(config.address)))
{
    for (int c = 1; c <= kChannelCount; ++c) {
        setChannel(c, config.channels[static_cast<std::size_t>(c - 1)]);
        // m_moving is still true at this point, so every raw register gets its starting value from
        // the motion, even when the node is configured as not moving.
        updateRaw(c, m_line->elapsedNs());
    }
    m_moving = config.moving;
    m_regs[kModeRegister] = config.mode;
    // With a nonzero period, this first call only records the period and the base time, so the
    // first rise comes one full period after construction.
    updateSettingsChanged(m_line->elapsedNs());

    m_answerTimer.setSingleShot(true);
    m_answerTimer.setTimerType(Qt::PreciseTimer);
    // The timer is the connection's context, so the connection goes away with the timer the node
    // owns.
    QObject::connect(&m_answerTimer, &QTimer::timeout, &m_answerTimer, [this] { sendPending(); });
}

Node::~Node() = default;

// Out-of-range indexes read as 0 in release builds. The prog-mode bit is ORed into the value read
// and never stored, so clearing the fault clears the bit at once.
quint16 Node::reg(int r) const
{
    Q_ASSERT(r >= 0 && r < kRegisterCount);
    if (r < 0 || r >= kRegisterCount)
        return 0;
    const quint16 value = m_regs[static_cast<std::size_t>(r)];
    return r == kModeRegister && m_faults.progMode ? value | kProgModeBit : value;
}

void Node::setReg(int r, quint16 value)
{
    Q_ASSERT(r >= 0 && r < kRegisterCount);
    if (r >= 0 && r < kRegisterCount)
        m_regs[static_cast<std::size_t>(r)] = value;
}

qint32 Node::reg32(int r) const
{
    // The low word is at r and the high word at r + 1. -50000 is stored as 0x3CB0 at r and 0xFFFF
    // at r + 1.
    return static_cast<qint32>(static_cast<quint32>(reg(r + 1)) << 16 | reg(r));
}

void Node::setReg32(int r, qint32 value)
{
    setReg(r, static_cast<quint16>(static_cast<quint32>(value) & 0xFFFF));
    setReg(r + 1, static_cast<quint16>(static_cast<quint32>(value) >> 16));
}

// Reads the setup back from the register map, so register writes received over the line change
// what value() computes.
ChannelSetup Node::channel(int channel) const
{
    ChannelSetup s;
    s.gain = reg32(setupRegister(channel, kGain));
    s.zero = reg(setupRegister(channel, kZero));
    s.point_pos = reg(setupRegister(channel, kPointPos));
    s.range_min = reg32(setupRegister(channel, kRangeMin));
    s.range_max = reg32(setupRegister(channel, kRangeMax));
    s.nu = reg32(setupRegister(channel, kNu));
    s.vu = reg32(setupRegister(channel, kVu));
    s.gis_nu = reg32(setupRegister(channel, kGisNu));
    s.gis_vu = reg32(setupRegister(channel, kGisVu));
    return s;
}

void Node::setChannel(int channel, const ChannelSetup &s)
{
    setReg32(setupRegister(channel, kGain), s.gain);
    setReg(setupRegister(channel, kZero), s.zero);
    setReg(setupRegister(channel, kPointPos), s.point_pos);
    setReg32(setupRegister(channel, kRangeMin), s.range_min);
    setReg32(setupRegister(channel, kRangeMax), s.range_max);
    setReg32(setupRegister(channel, kNu), s.nu);
    setReg32(setupRegister(channel, kVu), s.vu);
    setReg32(setupRegister(channel, kGisNu), s.gis_nu);
    setReg32(setupRegister(channel, kGisVu), s.gis_vu);
}

// A zero amplitude makes later updateRaw calls keep the code fixed. The register is written
// directly so the new code shows even while the node is not moving.
void Node::setRaw(int channel, quint16 raw)
{
    ChannelMotion &m = m_motion.at(static_cast<std::size_t>(channel - 1));
    m.center = raw;
    m.amplitude = 0;
    setReg(kRawRegister + channel - 1, raw);
}

ChannelMotion Node::motion(int channel) const
{
    return m_motion.at(static_cast<std::size_t>(channel - 1));
}

void Node::setMotion(int channel, const ChannelMotion &motion)
{
    m_motion.at(static_cast<std::size_t>(channel - 1)) = motion;
    // The new motion takes effect in the register at once, but only while the node is moving.
    updateRaw(channel, m_line->elapsedNs());
}

double Node::value(int c) const
{
    const ChannelSetup s = channel(c);
    // Temperature with gain 1310720, zero 0 and raw 5000 gives (20 * 5000 - 50000) / 1000 = 50.0.
    return (s.gain / 65536.0 * (raw(c) - s.zero) + s.range_min) / 1000.0;
}

void Node::setMoving(bool moving)
{
    // A stopped node keeps its raw registers at their last computed codes until setRaw or moving
    // again.
    m_moving = moving;
}

void Node::setDisplay(int quantity, int channel)
{
    quint16 &mode = m_regs[kModeRegister];
    // Keeps the top five bits and puts the quantity in bits 8..10 and the channel in the low byte.
    // Quantity 2, channel 5 gives (mode & 0xF800) | 0x0205.
    mode = static_cast<quint16>((mode & 0xF800) | (quantity & 0x07) << 8 | (channel & 0xFF));
}

void Node::setSettingsChanged(bool on)
{
    quint16 &mode = m_regs[kModeRegister];
    mode = on ? mode | kSettingsChangedBit : mode & ~kSettingsChangedBit;
}

bool Node::silentAt(qint64 elapsedNs) const
{
    // silentFromS is in seconds and is compared in nanoseconds. m_answered counts answers built,
    // faulted ones included, so silent_after_frames 3 answers three requests and then goes quiet.
    return m_faults.silent
        || (m_faults.silentFromS && elapsedNs >= *m_faults.silentFromS * 1e9)
        || (m_faults.silentAfterFrames && m_answered >= *m_faults.silentAfterFrames);
}

void Node::updateRaw(int channel, qint64 nowNs)
{
    // When not moving the register is left untouched, not recomputed.
    if (!m_moving)
        return;
    const ChannelMotion &m = m_motion.at(static_cast<std::size_t>(channel - 1));
    double raw = m.center;
    if (m.amplitude != 0 && m.periodS > 0)
        raw += m.amplitude * std::sin(2 * std::numbers::pi * (nowNs / 1e9) / m.periodS + m.phase);
    // Centre 5000, amplitude 1500, period 20 s and phase 0 give 6500 at 5 s. Results are clamped
    // to 0..65535.
    setReg(kRawRegister + channel - 1, static_cast<quint16>(std::clamp(std::lround(raw), 0L, 65535L)));
}

// The settings-changed bit goes up every N seconds, counted from the moment
// the period was first seen; a read of the mode register takes it down.
void Node::updateSettingsChanged(qint64 nowNs)
{
    const double every = m_faults.settingsChangedEveryS;
    if (every <= 0) {
        m_settingsEveryS = 0;
        return;
    }
    // A changed period restarts the count from now. This also covers the first call after the
    // period is set.
    if (every != m_settingsEveryS) {
        m_settingsEveryS = every;
        m_settingsBaseNs = nowNs;
        m_settingsEpoch = 0;
        return;
    }
    // With a 10 s period and base 0, a call at 25 s gives epoch 2 and raises the bit. A call at 27
    // s gives 2 again and changes nothing. The bit rises at the first call after a boundary, not
    // at the boundary itself.
    const auto epoch = static_cast<qint64>(std::floor((nowNs - m_settingsBaseNs) / 1e9 / every));
    if (epoch > m_settingsEpoch) {
        m_settingsEpoch = epoch;
        setSettingsChanged(true);
    }
}

// Frames include their two CRC bytes, which the size checks count. The result is false when the
// node acts as if absent: wrong speed, silent, busy, or another address. It is true when the frame
// was taken, answered or not.
bool Node::takeFrame(const QByteArray &frame, int lineBaud, double charNs, qint64 frameEndNs)
{
    if (lineBaud != m_baud || silentAt(frameEndNs) || busy())
        return false;
    const int address = byteAt(frame, 0);
    const quint8 function = byteAt(frame, 1);
    if (address != 0 && address != m_address)
        return false;

    // The restart is recognised before the listen-only check because it is the only request that
    // ends listen-only mode.
    const bool restart = function == kDiagnostics && frame.size() == 8 && wordAt(frame, 2) == 0x0001;
    if (m_listenOnly) {
        // Only a restart of communications gets through, and it is not answered.
        if (!restart)
            return false;
        m_listenOnly = false;
        return true;
    }

    if (address == 0) {
        // Broadcasts are never answered; the only one acted on sets the line speed.
        if (function == kLineSpeed && frame.size() == 5) {
            if (const int baud = baudOfSpeedCode(byteAt(frame, 2)))
                m_baud = baud;
        }
        return true;
    }

    // The bit is refreshed before respond, so a read of the mode register in this same request
    // shows a freshly raised bit and then clears it.
    updateSettingsChanged(frameEndNs);
    // Counting before nthOf makes the first request number 1, so silent_every 3 drops the answers
    // to requests 3, 6, 9 and so on.
    ++m_requests;
    const auto nthOf = [this](int every) { return every > 0 && m_requests % every == 0; };
    const QByteArray body = respond(frame, frameEndNs);
    if (body.isEmpty())
        return true;

    // The random draw happens before the counted silence, so the random sequence advances either
    // way. A silenced answer does not add to m_answered.
    AnswerFault fault = drawFault(function);
    if (fault == AnswerFault::Silence || nthOf(m_faults.silentEvery))
        return true;
    if (nthOf(m_faults.badCrcEvery))
        fault = AnswerFault::BadCrc;
    const QByteArray answer = withFaults(body, function, fault);
    ++m_answered;
    // The values a register read answers with, noted as served only when the answer goes
    // out, and only when it is the intact read answer (bytes around it leave it intact):
    // an exception frame, a fault's altered frame or an answer never sent serves nothing.
    m_pendingServed.clear();
    if (function == kReadHolding && frame.size() == 8 && body.size() >= 3 && quint8(body.at(1)) == kReadHolding
        && answer.contains(append_crc(body))) {
        const int first = wordAt(frame, 2);
        const int count = wordAt(frame, 4);
        // Only the raw registers inside the read range are noted. A read from kRawRegister + 2
        // with count 3 notes channels 3..5, stamped with the frame end in milliseconds.
        for (int r = qMax(first, kRawRegister); r < qMin(first + count, kRawRegister + kChannelCount); ++r) {
            const int channel = r - kRawRegister + 1;
            m_pendingServed.append({m_address, channel, value(channel), frameEndNs / 1000000});
        }
    }
    const double lateMs = !m_faults.lateFunction || *m_faults.lateFunction == function ? m_faults.lateMs : 0;
    // With a 5 ms latency, no lateness, an 8-byte answer and charNs 1e6, the delay is 5e6 + 8e6 =
    // 13e6 ns when wire time is on.
    double delayNs = (m_line->latencyMs() + lateMs + (fault == AnswerFault::Late ? m_faults.randomLateMs : 0)) * 1e6;
    if (m_line->wireTime())
        delayNs += answer.size() * charNs;
    m_pending = answer;
    m_pendingDueNs = frameEndNs + std::llround(delayNs);
    m_line->armAt(m_answerTimer, m_pendingDueNs);
    return true;
}

QByteArray Node::respond(const QByteArray &frame, qint64 nowNs)
{
    const quint8 function = byteAt(frame, 1);
    // A configured exception answers every addressed request, unknown function codes too, and
    // writes are then not applied.
    if (m_faults.exception != 0)
        return exceptionAnswer(function, static_cast<quint8>(m_faults.exception));

    switch (function) {
    case kIdentify: {
        if (frame.size() != 4)
            return exceptionAnswer(function, kIllegalValue);
        QByteArray body;
        body.append(static_cast<char>(m_address));
        body.append(static_cast<char>(kIdentify));
        // The byte count covers identity, run status and details: details "AB" give 4.
        body.append(static_cast<char>(2 + m_details.size()));
        body.append(static_cast<char>(m_identity));
        body.append(static_cast<char>(m_runStatus));
        body.append(m_details);
        return body;
    }
    case kReadHolding:
        return readRegisters(frame, nowNs);
    case kWriteMultiple:
        return writeRegisters(frame);
    case kDiagnostics:
        return diagnostics(frame);
    default:
        // The line-speed function is served only as a broadcast.
        return exceptionAnswer(function, kIllegalFunction);
    }
}

QByteArray Node::readRegisters(const QByteArray &frame, qint64 nowNs)
{
    if (frame.size() != 8)
        return exceptionAnswer(kReadHolding, kIllegalValue);
    const int first = wordAt(frame, 2);
    const int count = wordAt(frame, 4);
    // Count is checked before the address, so a count of 0 is an illegal value even at a valid
    // address.
    if (count < 1 || count > kMaxReadCount)
        return exceptionAnswer(kReadHolding, kIllegalValue);
    if (first + count > kRegisterCount)
        return exceptionAnswer(kReadHolding, kIllegalAddress);

    QByteArray body;
    body.append(static_cast<char>(m_address));
    body.append(static_cast<char>(kReadHolding));
    body.append(static_cast<char>(2 * count));
    for (int r = first; r < first + count; ++r) {
        // Raw registers are recomputed as they are read, so the answer carries their codes at the
        // end of the request frame.
        if (r >= kRawRegister && r < kRawRegister + kChannelCount)
            updateRaw(r - kRawRegister + 1, nowNs);
        appendWord(body, reg(r));
    }
    // Any read whose range ends past kModeRegister clears the bit after the value has been
    // appended, so that answer still shows it set.
    if (first + count > kModeRegister)
        setSettingsChanged(false);
    return body;
}

QByteArray Node::writeRegisters(const QByteArray &frame)
{
    if (frame.size() < 9)
        return exceptionAnswer(kWriteMultiple, kIllegalValue);
    const int first = wordAt(frame, 2);
    const int count = wordAt(frame, 4);
    const int byteCount = byteAt(frame, 6);
    // The frame holds address, function, first, count, byte count, data and CRC, so a count of 2
    // needs a byte count of 4 and a 13-byte frame.
    if (count < 1 || count > kMaxWriteCount || byteCount != 2 * count || frame.size() != 9 + byteCount)
        return exceptionAnswer(kWriteMultiple, kIllegalValue);
    if (first + count > kSetupRegisters)
        return exceptionAnswer(kWriteMultiple, kIllegalAddress);

    for (int i = 0; i < count; ++i)
        setReg(first + i, static_cast<quint16>(wordAt(frame, 7 + 2 * i)));
    // The answer echoes address, function, first register and count.
    return frame.left(6);
}

QByteArray Node::diagnostics(const QByteArray &frame)
{
    if (frame.size() != 8)
        return exceptionAnswer(kDiagnostics, kIllegalValue);
    switch (wordAt(frame, 2)) {
    // Echo and restart both answer with the request minus its CRC. A restart is answered only when
    // the node is not in listen-only mode.
    case 0x0000:   // echo
    case 0x0001:   // restart communications
        return frame.left(6);
    // Answers with the node's diagnostic word in place of the request data.
    case 0x0002: {
        QByteArray body = frame.left(4);
        appendWord(body, m_diagnostic);
        return body;
    }
    case 0x0004:   // force listen-only: silent from now on
        // The empty body makes takeFrame send nothing. Only a later restart request clears
        // listen-only mode.
        m_listenOnly = true;
        return {};
    default:
        return exceptionAnswer(kDiagnostics, kIllegalFunction);
    }
}

QByteArray Node::exceptionAnswer(quint8 function, quint8 code) const
{
    QByteArray body;
    body.append(static_cast<char>(m_address));
    // Setting the top bit marks the exception: read 0x03 becomes 0x83.
    body.append(static_cast<char>(function | 0x80));
    body.append(static_cast<char>(code));
    return body;
}

AnswerFault Node::drawFault(quint8 function)
{
    // Each answer is faulted with probability randomFaults, optionally only for faultFunction. A
    // fault costs two draws: one for whether, one for which kind.
    if (m_faults.randomFaults <= 0 || (m_faults.faultFunction && *m_faults.faultFunction != function))
        return AnswerFault::None;
    if (m_random.generateDouble() >= m_faults.randomFaults)
        return AnswerFault::None;
    static constexpr AnswerFault kinds[] = {AnswerFault::BadCrc,         AnswerFault::Late,
                                            AnswerFault::Silence,        AnswerFault::ForeignAddress,
                                            AnswerFault::ExtraBytes,     AnswerFault::Short};
    return kinds[m_random.bounded(int(std::size(kinds)))];
}

QByteArray Node::withFaults(QByteArray body, quint8 function, AnswerFault fault)
{
    const bool answerFaults = !m_faults.faultFunction || *m_faults.faultFunction == function;
    const bool isRead = function == kReadHolding && body.size() >= 5 && quint8(body.at(1)) == kReadHolding;
    // A 3-register read body of 9 bytes becomes 7 bytes with byte count 4. A 1-register read ends
    // with no data and a count of 0.
    if ((answerFaults && m_faults.shortAnswer && isRead) || (fault == AnswerFault::Short && isRead)) {
        // One register fewer, the byte count saying so: a frame valid in itself.
        body.chop(2);
        body[2] = static_cast<char>(quint8(body.at(2)) - 2);
    } else if (fault == AnswerFault::Short) {
        // Other functions cannot be shortened, so they get a bad CRC instead.
        fault = AnswerFault::BadCrc;
    }
    if (m_faults.foreignAddress)
        body[0] = static_cast<char>(*m_faults.foreignAddress);
    if (fault == AnswerFault::ForeignAddress)
        body[0] = static_cast<char>(m_address % 255 + 1);
    QByteArray answer = append_crc(body);
    // badCrc of 1 or more always corrupts. Values between 0 and 1 draw a random number on each
    // answer, and 0 never does.
    const bool corrupt = fault == AnswerFault::BadCrc
        || (answerFaults
            && (m_faults.badCrc >= 1 || (m_faults.badCrc > 0 && m_random.generateDouble() < m_faults.badCrc)));
    if (corrupt) {
        // Inverting both CRC bytes after append_crc leaves the body intact but makes the check
        // fail.
        answer[answer.size() - 2] = static_cast<char>(answer.at(answer.size() - 2) ^ 0xFF);
        answer[answer.size() - 1] = static_cast<char>(answer.at(answer.size() - 1) ^ 0xFF);
    }
    // Bytes appended after the CRC and the leading bytes prepended are not covered by it.
    if (m_faults.extraByte)
        answer.append('\0');
    if (fault == AnswerFault::ExtraBytes)
        answer.append("\x5A\xA5", 2);
    return m_faults.leading + answer;
}

void Node::sendPending()
{
    if (!m_pending)
        return;
    // A timer that fires before the due time is armed again rather than sending early.
    if (m_line->elapsedNs() < m_pendingDueNs) {
        m_line->armAt(m_answerTimer, m_pendingDueNs);
        return;
    }
    const QByteArray answer = *m_pending;
    // The answer is cleared before the open check, so a closed line drops it instead of holding
    // it.
    m_pending.reset();
    const QList<ServedValue> served = std::exchange(m_pendingServed, {});
    if (!m_line->isOpen())
        return; // the line is closed: nothing goes out
    for (const ServedValue &v : served)
        m_line->noteServed(v);
    m_line->sendAnswer(answer);
}

} // namespace qlx::sim
