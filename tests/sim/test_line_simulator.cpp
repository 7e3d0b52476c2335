// The line simulator seen from the station's side: a plain QSerialPort on the
// pty slave sends frames and reads the raw answers.
#include "tools/sim/line_simulator.h"

#include "base/hex_crc.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <unistd.h>

using namespace qlx;
using namespace qlx::sim;

// Q_DECLARE_METATYPE lets NodeFaults travel as a QTest data column, as the rows of answers_data,
// servedOnlyIntact_data, goesSilent_data and modeRegister_data need.
Q_DECLARE_METATYPE(qlx::sim::NodeFaults)

namespace {

constexpr int kWaitMs = 30000;   // only ever reached when something is broken

// Turns a hex string into bytes and appends the checksum from append_crc, so rows can be written
// as plain hex; frame("0511") yields the same bytes as identifyRequest(5).
QByteArray frame(const char *hex)
{
    return append_crc(QByteArray::fromHex(hex));
}

// The identify answer of a node with the default identity and details.
QByteArray identifyAnswer(int address)
{
    // Builds the expected answer byte by byte: the address, four fixed bytes and the five ASCII
    // details, then two checksum bytes, 12 bytes in all; callers use its size as the byte count to
    // wait for.
    QByteArray body;
    body.append(static_cast<char>(address));
    body.append(QByteArray::fromHex("110721FF"));
    body.append("QLX12");
    return append_crc(body);
}

// The request is only the address and 0x11 plus the checksum, four bytes on the wire, the figure
// wireTime counts as the request's characters.
QByteArray identifyRequest(int address)
{
    QByteArray body;
    body.append(static_cast<char>(address));
    body.append('\x11');
    return append_crc(body);
}

// Reads the 16-bit word at byte offset i, high byte first: bytes 12 34 give 0x1234. In a raw
// answer the data starts at offset 3, after address, function and byte count, hence modeRegister's
// calls with 3.
quint16 wordAt(const QByteArray &answer, int i)
{
    return static_cast<quint16>(static_cast<quint8>(answer.at(i)) << 8 | static_cast<quint8>(answer.at(i + 1)));
}

// The station's end of the line: one QSerialPort on the pty slave path plus a buffer of bytes read
// but not yet returned. TestLineSimulator::cleanup destroys it before the simulator.
class Station {
public:
    // Only speed and stop bits vary; data bits, parity and flow control are fixed at 8N with no
    // flow control, matching what wireTime_data can vary on a pty. Returns false when open fails,
    // with the reason in errorString.
    bool open(const QString &path, int baud, QSerialPort::StopBits stop = QSerialPort::OneStop)
    {
        m_port.setPortName(path);
        m_port.setBaudRate(baud);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(stop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        return m_port.open(QIODevice::ReadWrite);
    }
    QString errorString() const { return m_port.errorString(); }
    // Changes the speed of the already open port; speedBroadcast uses it to follow node 5 to its
    // new speed.
    bool setBaud(int baud) { return m_port.setBaudRate(baud); }

    // flush writes the buffered bytes out without waiting for the event loop, so the simulator can
    // take the frame while the caller then waits.
    void send(const QByteArray &bytes)
    {
        m_port.write(bytes);
        m_port.flush();
    }

    // Everything received until at least `count` bytes are in, or what came
    // before giving up (the caller's comparison then fails).
    QByteArray receive(int count)
    {
        // qWaitFor spins the event loop and polls; each pass appends whatever readAll returns. Its
        // result is ignored: on timeout the short buffer is returned and the caller's comparison
        // reports it.
        static_cast<void>(QTest::qWaitFor([&] {
            m_got += m_port.readAll();
            return m_got.size() >= count;
        }, kWaitMs));
        // One last read picks up bytes that came after the count was reached, so trailing bytes go
        // to this caller and not to the next receive.
        m_got += m_port.readAll();
        // std::exchange hands back the collected bytes and leaves m_got empty, so each receive
        // starts from nothing.
        return std::exchange(m_got, {});
    }

    // For reads, answerBytes is 5 plus two per register (address, function, byte count, two
    // checksum bytes): 125 registers give 5 + 250.
    QByteArray ask(const QByteArray &request, int answerBytes)
    {
        send(request);
        return receive(answerBytes);
    }

private:
    QSerialPort m_port;
    // Bytes gathered by the receive in progress; emptied whenever receive returns.
    QByteArray m_got;
};

} // namespace

// Every slot runs against a fresh LineSimulator made by init and, where it calls openStation, a
// fresh Station; cleanup drops both after each test function and data row.
class TestLineSimulator : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LineSimulator> m_sim;
    std::unique_ptr<Station> m_station;

    // Replaces any earlier station, then opens the new one on the path the simulator reports, at
    // the given speed and stop bits.
    void openStation(int baud = 9600, QSerialPort::StopBits stop = QSerialPort::OneStop)
    {
        m_station = std::make_unique<Station>();
        QVERIFY2(m_station->open(m_sim->stationPath(), baud, stop), qPrintable(m_station->errorString()));
    }

    // Sends a frame nobody should answer and waits until the simulator has
    // taken it off the line.
    bool sendUnanswered(const QByteArray &request)
    {
        // Counting frames rather than bytes works for frames that get no answer at all: frames()
        // grows once the simulator has taken the frame off the line, whether or not a node heard
        // it.
        const qsizetype before = m_sim->frames().size();
        m_station->send(request);
        return QTest::qWaitFor([&] { return m_sim->frames().size() > before; }, kWaitMs);
    }

    // With equal timing for all nodes, an answer to an earlier frame would
    // come before the answer to this later one: receiving exactly the other
    // node's identify answer proves the line stayed quiet meanwhile.
    void expectQuietLine(int otherAddress)
    {
        QCOMPARE(m_station->ask(identifyRequest(otherAddress), identifyAnswer(otherAddress).size()),
                 identifyAnswer(otherAddress));
    }

    // Starts from defaultNode's configuration and overrides speed, motion, diagnostic word and
    // faults; moving = false keeps the raw codes fixed, and 0x0042 is the word the "diagnostic
    // register" row expects back.
    Node *addStillNode(int address, int baud = 9600, const NodeFaults &faults = {})
    {
        NodeConfig config = defaultNode(address);
        config.baud = baud;
        config.moving = false;
        config.diagnostic = 0x0042;
        config.faults = faults;
        return m_sim->addNode(config);
    }

private slots:
    void init()
    {
        m_sim = std::make_unique<LineSimulator>();
        QString error;
        // openPty creates the pty pair; the slave path must exist as a file before any Station can
        // open it, which the next check makes sure of.
        QVERIFY2(m_sim->openPty(&error), qPrintable(error));
        QVERIFY(QFileInfo::exists(m_sim->stationPath()));
        // Equal answer timing for every frame size keeps answers in request order.
        m_sim->setWireTime(false);
    }

    void cleanup()
    {
        // The station's port on the pty slave is closed before the simulator that made the pty is
        // destroyed.
        m_station.reset();
        m_sim.reset();
    }

    void answers_data()
    {
        // Each row: node 5's faults, the station's request, the exact answer expected, and whether
        // that answer should carry a valid checksum.
        QTest::addColumn<NodeFaults>("faults");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("crcGood");

        const NodeFaults healthy;
        // The rows show the pattern: a read answers with a byte count and data, and a refusal
        // answers with the function's top bit set plus a code, e.g. 03 becomes 83, 10 becomes 90,
        // 11 becomes 91.
        QTest::newRow("identify") << healthy << frame("0511") << identifyAnswer(5) << true;
        QTest::newRow("read first registers")
            << healthy << frame("050300000002") << frame("0503041234ABCD") << true;
        // Register 0x0010 holds channel 2's gain, stored low word first: 0x12345678 reads back as
        // 5678 then 1234.
        QTest::newRow("32-bit gain low word first")
            << healthy << frame("050300100002") << frame("05030456781234") << true;
        // Channel 12's raw code set in answers() sits at 0x00CB and the mode register follows at
        // 0x00CC, the last address of the map, so a two-register read from 0x00CC runs past it.
        QTest::newRow("last raw code and mode register")
            << healthy << frame("050300CB0002") << frame("0503040FA08001") << true;
        QTest::newRow("read past the map") << healthy << frame("050300CC0002") << frame("058302") << true;
        // Counts of 0 and 126 both get code 03, while defaultNodeOverTheLine reads 125 registers
        // (0x7D) in one request.
        QTest::newRow("read zero registers") << healthy << frame("050300000000") << frame("058303") << true;
        QTest::newRow("read 126 registers") << healthy << frame("05030000007E") << frame("058303") << true;
        // Writing into the raw code area is refused with code 02; a byte count that does not cover
        // two registers gets code 03.
        QTest::newRow("write a raw code") << healthy << frame("051000C000010200FF") << frame("059002") << true;
        QTest::newRow("write with a short byte count")
            << healthy << frame("0510000000020200FF") << frame("059003") << true;
        QTest::newRow("diagnostic echo") << healthy << frame("05080000A55A") << frame("05080000A55A") << true;
        QTest::newRow("diagnostic register") << healthy << frame("050800020000") << frame("050800020042") << true;
        QTest::newRow("unknown diagnostic") << healthy << frame("050800030000") << frame("058801") << true;
        QTest::newRow("unknown function") << healthy << frame("052B") << frame("05AB01") << true;
        // Function 0x13 is taken only as a broadcast to address 0, as in speedBroadcast; addressed
        // to a node it gets code 01.
        QTest::newRow("line speed addressed to a node") << healthy << frame("051303") << frame("059301") << true;

        NodeFaults foreign;
        foreign.foreignAddress = 7;
        // The expected answer is node 5's identify answer with only its first byte changed to 7
        // and the checksum recomputed.
        QByteArray fromSeven = identifyAnswer(5).chopped(2);
        fromSeven[0] = 7;
        QTest::newRow("answers from another address") << foreign << frame("0511") << append_crc(fromSeven) << true;
        NodeFaults extra;
        extra.extraByte = true;
        QTest::newRow("extra byte after the CRC")
            << extra << frame("050300000001") << frame("0503021234") + QByteArray(1, '\0') << true;
        NodeFaults leading;
        leading.leading = QByteArray::fromHex("FF0007");
        QTest::newRow("noise ahead of the answer")
            << leading << frame("050300000001") << QByteArray::fromHex("FF0007") + frame("0503021234") << true;
        NodeFaults exception;
        exception.exception = 4;
        QTest::newRow("exception to everything") << exception << frame("0511") << frame("059104") << true;
        NodeFaults badCrc;
        badCrc.badCrc = 1;
        // Only the body of a corrupted answer is predictable, so the row is checked without its
        // last two bytes and crc_ok must fail.
        QTest::newRow("bad CRC") << badCrc << frame("050300000001") << frame("0503021234") << false;
        NodeFaults shortAnswer;
        shortAnswer.shortAnswer = true;
        // One register is dropped and the byte count adjusted, but the checksum is recomputed, so
        // only the length betrays the fault.
        QTest::newRow("one register fewer, checksum valid")
            << shortAnswer << frame("050300000002") << frame("0503021234") << true;
        NodeFaults readsOnly;
        readsOnly.badCrc = 1;
        // faultFunction = 3 limits the faults to function 03 requests, so the identify answer
        // comes through whole despite badCrc = 1.
        readsOnly.faultFunction = 3;
        QTest::newRow("faults on reads only spare the identify answer")
            << readsOnly << frame("0511") << identifyAnswer(5) << true;
    }

    void answers()
    {
        QFETCH(NodeFaults, faults);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(bool, crcGood);

        // These values are the ones the rows read back: registers 0 and 1, channel 2's gain and
        // channel 12's raw code. Node 6 exists only for the quiet-line check at the end.
        Node *node = addStillNode(5, 9600, faults);
        node->setReg(0, 0x1234);
        node->setReg(1, 0xABCD);
        node->setReg32(setupRegister(2, kGain), 0x12345678);
        node->setRaw(12, 0x0FA0);
        addStillNode(6);
        openStation();

        // Waits for exactly the expected length; trailing bytes beyond it still end up in got and
        // fail the comparison.
        const QByteArray got = m_station->ask(request, answer.size());
        if (crcGood) {
            QCOMPARE(got, answer);
        } else {
            QCOMPARE(got.chopped(2), answer.chopped(2));
            QVERIFY(!crc_ok(got));
        }
        // The simulator's last frame record must be this request, taken at 9600 and marked as
        // heard.
        const FrameRecord &record = m_sim->frames().last();
        QCOMPARE(record.bytes, request);
        QCOMPARE(record.lineBaud, 9600);
        QVERIFY(record.heard);
        expectQuietLine(6);
    }

    // A default node read over the line as the station reads it: the raw
    // codes answered are the node's ground truth, the scaling is sane, and
    // exactly one channel is above its upper setpoint.
    void defaultNodeOverTheLine_data()
    {
        QTest::addColumn<int>("address");
        // The same checks must hold for a default node at each of these addresses.
        for (const int address : {1, 5, 17, 200})
            QTest::addRow("node %d", address) << address;
    }

    void defaultNodeOverTheLine()
    {
        QFETCH(int, address);
        // defaultNode, unlike addStillNode, leaves the codes moving, which the second half of the
        // test relies on.
        Node *node = m_sim->addNode(defaultNode(address));
        openStation();

        QByteArray request;
        request.append(static_cast<char>(address));
        request.append(QByteArray::fromHex("030000007D"));
        // Two reads cover the whole map: 125 registers from 0 and 80 from 0x007D, 205 in all and
        // ending at 0x00CC, with answers of 5 + 250 and 5 + 160 bytes.
        const QByteArray setup = m_station->ask(append_crc(request), 5 + 250);
        request = QByteArray(1, static_cast<char>(address)) + QByteArray::fromHex("03007D0050");
        const QByteArray rest = m_station->ask(append_crc(request), 5 + 160);
        QVERIFY(crc_ok(setup) && crc_ok(rest));
        // mid(3, n) strips address, function, byte count and the trailing checksum, leaving data
        // in which register r sits at byte offset 2r.
        const QByteArray data = setup.mid(3, 250) + rest.mid(3, 160);
        const auto regAt = [&](int r) { return wordAt(data, 2 * r); };
        // 32-bit values are stored low word first: register r holds bits 0..15 and r + 1 bits
        // 16..31.
        const auto reg32At = [&](int r) { return static_cast<qint32>(quint32(regAt(r + 1)) << 16 | regAt(r)); };

        // Each raw code and the mode register must equal what the node holds; a default node's
        // mode word is 0x8001.
        for (int r = kRawRegister; r <= kModeRegister; ++r)
            QCOMPARE(regAt(r), node->reg(r));
        QCOMPARE(regAt(kModeRegister), quint16(0x8001));

        int inAlarm = 0;
        for (int c = 1; c <= kChannelCount; ++c) {
            const int b = setupRegister(c, 0);
            // The scaled value: gain is fixed point with 16 fractional bits, applied to raw minus
            // zero, offset by range_min, with thousandths divided out. For the scenarioApplies
            // channel (gain -65536, zero 100, raw 1234, range_min -5000) that is (-1134 - 5000) /
            // 1000 = -6.134.
            const double h = (reg32At(b + kGain) / 65536.0 * (regAt(kRawRegister + c - 1) - regAt(b + kZero))
                              + reg32At(b + kRangeMin)) / 1000.0;
            // point_pos must be 0..3, the values defaultChannelKinds maps to decimals; each value
            // must lie in its range and above nu, and exactly one channel may exceed vu.
            QVERIFY(regAt(b + kPointPos) <= 3);
            QVERIFY(h >= reg32At(b + kRangeMin) / 1000.0 && h <= reg32At(b + kRangeMax) / 1000.0);
            QVERIFY(h > reg32At(b + kNu) / 1000.0);
            if (h > reg32At(b + kVu) / 1000.0)
                ++inAlarm;
            QCOMPARE(h, node->value(c));
        }
        QCOMPARE(inAlarm, 1);

        // The codes move with time, unless frozen.
        const QByteArray rawRead = append_crc(QByteArray(1, static_cast<char>(address)) + QByteArray::fromHex("0300C0000C"));
        // The following read fetches the twelve raw codes from 0x00C0, compared with the
        // kRawRegister block of the first read; times are taken on the simulator's clock, not the
        // wall clock.
        const qint64 readAtMs = m_sim->elapsedMs();
        // Repeats the read until the codes differ from the first full read, giving up after
        // kWaitMs.
        QTRY_VERIFY_WITH_TIMEOUT(m_station->ask(rawRead, 5 + 24).mid(3, 24) != data.mid(2 * kRawRegister, 24), kWaitMs);
        // How long motion took to show; the frozen check waits at least as long, so a slowly
        // moving node still gets a fair chance to change.
        const qint64 movedAfterMs = m_sim->elapsedMs() - readAtMs;
        // Freezes the codes at their current values; the next read captures them for the
        // comparison.
        node->setMoving(false);
        const QByteArray frozen = m_station->ask(rawRead, 5 + 24);
        // As long again on the simulator's clock as the moving codes took to change, and
        // at least half a second: frozen codes stay.
        const qint64 frozenAtMs = m_sim->elapsedMs();
        // Waits on the simulator's clock for max(500 ms, movedAfterMs), with the wall-clock
        // timeout stretched by the same amount.
        QVERIFY(QTest::qWaitFor([&] { return m_sim->elapsedMs() >= frozenAtMs + qMax<qint64>(500, movedAfterMs); },
                                kWaitMs + movedAfterMs));
        QCOMPARE(m_station->ask(rawRead, 5 + 24), frozen);
    }

    void writeTakesEffect()
    {
        Node *node = addStillNode(5);
        openStation();
        // Fields in ChannelSetup order: gain, zero, point_pos, range_min, range_max, nu, vu,
        // gis_nu, gis_vu, the same order as the scenario's channel keys.
        const ChannelSetup setup{-655360, 120, 2, -40000, 85000, -20000, 60000, 500, 750};

        // Channel 3's block starts at register 32: 16 registers, 32 bytes.
        QByteArray request = QByteArray::fromHex("05100020001020");
        // Appends a 32-bit value as two registers, low word first and each word high byte first:
        // 0x12345678 becomes 56 78 12 34.
        const auto add32 = [&](qint32 v) {
            const auto u = static_cast<quint32>(v);
            request.append(static_cast<char>(u >> 8 & 0xFF)).append(static_cast<char>(u & 0xFF));
            request.append(static_cast<char>(u >> 24)).append(static_cast<char>(u >> 16 & 0xFF));
        };
        const auto add16 = [&](quint16 v) { request.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xFF)); };
        // Gain (2 registers), zero and point_pos (1 each), then six 32-bit values (12 registers):
        // 16 registers, the count in the header.
        add32(setup.gain);
        add16(setup.zero);
        add16(setup.point_pos);
        for (const qint32 v : {setup.range_min, setup.range_max, setup.nu, setup.vu, setup.gis_nu, setup.gis_vu})
            add32(v);

        // A write is answered by echoing address, function, start and count plus checksum, 8
        // bytes.
        QCOMPARE(m_station->ask(append_crc(request), 8), frame("051000200010"));
        QCOMPARE(node->channel(3), setup);
        QCOMPARE(node->reg32(setupRegister(3, kGain)), setup.gain);
        const QByteArray readBack = m_station->ask(frame("050300200010"), 5 + 32);
        // request.mid(7, 32) skips address, function, start, count and byte count, so the
        // read-back data must equal what was written.
        QCOMPARE(readBack.mid(3, 32), request.mid(7, 32));
    }

    // What a node answered a raw-code read with is kept as ground truth; an
    // answer the station cannot take (a bad check) is not.
    void servedValues()
    {
        Node *node = addStillNode(5);
        NodeFaults badCheck;
        badCheck.badCrc = 1;
        Node *corrupt = addStillNode(6, 9600, badCheck);
        openStation();
        // Only the last two served values are kept, whatever the number served.
        m_sim->setRecordLimit(2);
        // Builds a raw-code read for channels firstChannel .. firstChannel + count - 1; channel
        // c's code is register kRawRegister + c - 1.
        const auto rawRead = [](int address, int firstChannel, int count) {
            QByteArray request;
            request.append(char(address)).append(char(0x03));
            const int first = kRawRegister + firstChannel - 1;
            request.append(char(first >> 8)).append(char(first & 0xFF)).append(char(0)).append(char(count));
            return append_crc(request);
        };

        // Node 5 serves channels 2, 3 and 4 (5 + 6 bytes); node 6 answers its one register, but
        // with a broken checksum.
        QCOMPARE(m_station->ask(rawRead(5, 2, 3), 5 + 6).size(), 5 + 6);
        QCOMPARE(m_station->ask(rawRead(6, 1, 1), 5 + 2).size(), 5 + 2);

        // Channels 2..4 of node 5 were served; the limit keeps the last two, node 6 none.
        const QList<ServedValue> &served = m_sim->servedValues();
        QCOMPARE(served.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(served.at(i).address, 5);
            QCOMPARE(served.at(i).channel, 3 + i);
            QCOMPARE(served.at(i).value, node->value(3 + i));
        }
        // Node 6 did answer, so the absence of its value comes from the bad checksum, not from
        // silence.
        QCOMPARE(corrupt->framesAnswered(), 1);
    }

    // Served values are the ground truth of every soak: a value counts only when the node
    // sent it in the intact answer to a raw-code read. An exception frame, an answer it
    // never sent, and an answer a fault altered serve nothing; bytes around an intact
    // answer, or its lateness, leave it served.
    void servedOnlyIntact_data()
    {
        // Rows: node 5's faults, whether the simulator is closed while the answer is pending, and
        // whether channels 1 and 2 end up served.
        QTest::addColumn<NodeFaults>("faults");
        QTest::addColumn<bool>("closeBeforeAnswer");
        QTest::addColumn<bool>("served");
        // Builds a NodeFaults with the fields set by the given setter, keeping each row to one
        // line.
        const auto with = [](const std::function<void(NodeFaults &)> &set) {
            NodeFaults f;
            set(f);
            return f;
        };
        QTest::newRow("intact") << NodeFaults{} << false << true;
        QTest::newRow("late") << with([](NodeFaults &f) { f.lateMs = 30; }) << false << true;
        QTest::newRow("extra byte") << with([](NodeFaults &f) { f.extraByte = true; }) << false << true;
        QTest::newRow("noise ahead") << with([](NodeFaults &f) { f.leading = "\x33\x44"; }) << false << true;
        QTest::newRow("exception") << with([](NodeFaults &f) { f.exception = 4; }) << false << false;
        QTest::newRow("silent") << with([](NodeFaults &f) { f.silent = true; }) << false << false;
        QTest::newRow("listen only") << with([](NodeFaults &f) { f.listenOnly = true; }) << false << false;
        QTest::newRow("bad crc") << with([](NodeFaults &f) { f.badCrc = 1; }) << false << false;
        QTest::newRow("foreign address") << with([](NodeFaults &f) { f.foreignAddress = 9; }) << false << false;
        QTest::newRow("short") << with([](NodeFaults &f) { f.shortAnswer = true; }) << false << false;
        // lateMs 200 holds the answer long enough for the test to close the simulator first; the
        // plain "late" row's 30 ms answer still arrives.
        QTest::newRow("line closed before the answer") << with([](NodeFaults &f) { f.lateMs = 200; }) << true << false;
    }

    void servedOnlyIntact()
    {
        QFETCH(NodeFaults, faults);
        QFETCH(bool, closeBeforeAnswer);
        QFETCH(bool, served);
        Node *node = addStillNode(5, 9600, faults);
        openStation();
        const qsizetype before = m_sim->frames().size();
        QByteArray sent;
        // Keeps the last answer the simulator sent, printed in hex when a row that should serve
        // nothing did.
        connect(m_sim.get(), &LineSimulator::answerSent, this, [&](const QByteArray &a) { sent = a; });
        m_station->send(frame("050300C00002")); // channels 1 and 2
        // Waits until the request is taken off the line, which comes before the answer the node
        // still owes.
        QVERIFY(QTest::qWaitFor([&] { return m_sim->frames().size() > before; }, kWaitMs));
        if (closeBeforeAnswer) {
            // The node must still hold its answer here, or closing would not come before it.
            QVERIFY(node->busy());
            m_sim->close();
        }
        // Waiting for the node to be idle rather than for bytes covers silent rows and the closed
        // line alike.
        QVERIFY(QTest::qWaitFor([&] { return !node->busy(); }, kWaitMs));
        if (!served) {
            QVERIFY2(m_sim->servedValues().isEmpty(), qPrintable(QString::fromLatin1(sent.toHex())));
            return;
        }
        QVERIFY(!sent.isEmpty());
        const QList<ServedValue> &values = m_sim->servedValues();
        // Both values must be node 5's channels 1 and 2, in request order.
        QCOMPARE(values.size(), 2);
        for (int c = 1; c <= 2; ++c) {
            QCOMPARE(values.at(c - 1).address, 5);
            QCOMPARE(values.at(c - 1).channel, c);
            QCOMPARE(values.at(c - 1).value, node->value(c));
        }
    }

    // Random faults: every kind turns up, and a value counts as served only when its
    // frame went out intact (a late answer, or bytes after it, leave it intact).
    void randomFaults()
    {
        NodeFaults faults;
        faults.randomFaults = 1;
        faults.randomLateMs = 1;
        faults.seed = 11;
        Node *node = addStillNode(5, 9600, faults);
        openStation();
        // The intact answer to a read of channels 1 and 2: header 05 03 04, both raw codes high
        // byte first, checksum. Every answer seen is classified against it.
        QByteArray body = QByteArray::fromHex("050304");
        body.append(char(node->raw(1) >> 8)).append(char(node->raw(1) & 0xFF));
        body.append(char(node->raw(2) >> 8)).append(char(node->raw(2) & 0xFF));
        const QByteArray intact = append_crc(body);

        QByteArray last;
        connect(m_sim.get(), &LineSimulator::answerSent, this, [&](const QByteArray &a) { last = a; });
        QMap<QString, int> kinds;
        // Each of the 120 requests is waited on until the frame is taken and the node idle, so
        // last holds this request's answer or stays empty.
        for (int i = 0; i < 120; ++i) {
            last.clear();
            const qsizetype before = m_sim->frames().size();
            m_station->send(frame("050300C00002")); // channels 1 and 2
            QVERIFY(QTest::qWaitFor([&] { return m_sim->frames().size() > before && !node->busy(); }, kWaitMs));
            QString kind;
            // Order matters: an exact intact answer counts as late, intact plus 5A A5 as extra
            // bytes, and only checksum-valid answers reach the address and short checks.
            if (last.isEmpty())
                kind = QStringLiteral("silence");
            else if (last == intact)
                kind = QStringLiteral("late");
            else if (last == intact + QByteArray::fromHex("5AA5"))
                kind = QStringLiteral("extra bytes");
            else if (!crc_ok(last))
                kind = QStringLiteral("bad crc");
            else if (last.at(0) != 5 && last.mid(1) == intact.mid(1, intact.size() - 3).append(last.right(2)))
                kind = QStringLiteral("foreign address");
            else if (last == append_crc(body.left(3 + 2).replace(2, 1, "\x02")))
                kind = QStringLiteral("short");
            else
                QFAIL(qPrintable(QStringLiteral("unexpected answer ") + QString::fromLatin1(last.toHex())));
            // Anything that fits none of the kinds ends the test through QFAIL before it is
            // counted.
            ++kinds[kind];
        }
        // All six kinds must have turned up, and nothing else.
        QCOMPARE(kinds.keys(), (QStringList{"bad crc", "extra bytes", "foreign address", "late", "short", "silence"}));
        // Only late and extra-byte answers are intact, each serving two values.
        QCOMPARE(m_sim->servedValues().size(), 2 * (kinds["late"] + kinds["extra bytes"]));
    }

    void listenOnly_data()
    {
        // forced: node 5 starts normal and a request puts it in listen-only; otherwise its faults
        // start it that way.
        QTest::addColumn<bool>("forced");
        QTest::newRow("forced by request") << true;
        QTest::newRow("started so") << false;
    }

    void listenOnly()
    {
        QFETCH(bool, forced);
        NodeFaults faults;
        faults.listenOnly = !forced;
        Node *node = addStillNode(5, 9600, faults);
        addStillNode(6);
        openStation();

        if (forced) {
            QVERIFY(!node->listenOnly());
            // Sub-function 4 of function 08 puts the node in listen-only without an answer; the
            // quiet check confirms nothing followed.
            QVERIFY(sendUnanswered(frame("050800040000")));
            expectQuietLine(6);
        }
        QVERIFY(node->listenOnly());
        // Deaf to everything but a restart of communications.
        QVERIFY(sendUnanswered(frame("0511")));
        // A listen-only node's identify frame is recorded as not heard.
        QVERIFY(!m_sim->frames().last().heard);
        // Even a diagnostic echo, sub-function 0, gets no answer.
        QVERIFY(sendUnanswered(frame("050800000000")));
        expectQuietLine(6);
        QVERIFY(node->listenOnly());

        // The restart itself gets no answer, but the node is back.
        QVERIFY(sendUnanswered(frame("050800010000")));
        QVERIFY(m_sim->frames().last().heard);
        QVERIFY(!node->listenOnly());
        expectQuietLine(6);
        QCOMPARE(m_station->ask(frame("0511"), identifyAnswer(5).size()), identifyAnswer(5));
    }

    void speedBroadcast_data()
    {
        // Rows pair a broadcast (address 0, function 13, one code byte) with the speed node 5
        // should end at: codes 00..04 give 1200..19200, a missing or unknown code leaves 9600.
        QTest::addColumn<QByteArray>("broadcast");
        QTest::addColumn<int>("baud");
        QTest::newRow("1200") << frame("001300") << 1200;
        QTest::newRow("2400") << frame("001301") << 2400;
        QTest::newRow("4800") << frame("001302") << 4800;
        QTest::newRow("9600") << frame("001303") << 9600;
        QTest::newRow("19200") << frame("001304") << 19200;
        QTest::newRow("without a code") << frame("0013") << 9600;
        QTest::newRow("unknown code") << frame("001307") << 9600;
    }

    void speedBroadcast()
    {
        QFETCH(QByteArray, broadcast);
        QFETCH(int, baud);
        Node *five = addStillNode(5, 9600);
        // Node 6 listens at 19200 while the line runs at 9600, so it neither hears frames nor
        // changes speed.
        Node *six = addStillNode(6, 19200);
        openStation(9600);

        // A node at another speed hears nothing of the line.
        QVERIFY(sendUnanswered(identifyRequest(6)));
        // The frame is recorded at the line's 9600 but not heard, since the only node at that
        // address listens at 19200.
        QCOMPARE(m_sim->frames().last().lineBaud, 9600);
        QVERIFY(!m_sim->frames().last().heard);
        expectQuietLine(5);

        QVERIFY(sendUnanswered(broadcast));
        QCOMPARE(five->baud(), baud);
        QCOMPARE(six->baud(), 19200);

        // The station follows: node 5 now answers at the new speed.
        QVERIFY(m_station->setBaud(baud));
        QCOMPARE(m_station->ask(identifyRequest(5), identifyAnswer(5).size()), identifyAnswer(5));
        QCOMPARE(m_sim->frames().last().lineBaud, baud);
    }

    void goesSilent_data()
    {
        QTest::addColumn<NodeFaults>("faults");
        QTest::addColumn<int>("waitMs");
        // waitMs is simulator time to wait before the reads; answered is how many of the three
        // blocks get answers.
        QTest::addColumn<int>("answered");

        NodeFaults silent;
        silent.silent = true;
        QTest::newRow("always") << silent << 0 << 0;
        NodeFaults afterFrames;
        afterFrames.silentAfterFrames = 2;
        QTest::newRow("after two frames") << afterFrames << 0 << 2;
        NodeFaults fromTime;
        // silentFromS counts on the simulator's clock, hence the 300 ms wait before reading.
        fromTime.silentFromS = 0.3;
        QTest::newRow("from 0.3 s on") << fromTime << 300 << 0;
    }

    // The node stops in the middle of a read of the whole map, three blocks long.
    void goesSilent()
    {
        QFETCH(NodeFaults, faults);
        QFETCH(int, waitMs);
        QFETCH(int, answered);
        addStillNode(5, 9600, faults);
        addStillNode(6);
        openStation();
        QVERIFY(QTest::qWaitFor([&] { return m_sim->elapsedMs() >= waitMs; }, kWaitMs));

        // The three reads cover registers 0..0x7C, 0x7D..0xBC and 0xBD..0xCC, 125, 64 and 16
        // registers, answered with 5 + 250, 5 + 128 and 5 + 32 bytes.
        const QList<QByteArray> blocks{frame("05030000007D"), frame("0503007D0040"), frame("050300BD0010")};
        const QList<int> sizes{5 + 250, 5 + 128, 5 + 32};
        for (int i = 0; i < blocks.size(); ++i) {
            if (i < answered) {
                const QByteArray got = m_station->ask(blocks[i], sizes[i]);
                QCOMPARE(got.size(), sizes[i]);
                QVERIFY(crc_ok(got));
            } else {
                // From the answered count on, each block must go unanswered, shown by a clean
                // identify from node 6.
                QVERIFY(sendUnanswered(blocks[i]));
                expectQuietLine(6);
            }
        }
        QCOMPARE(m_sim->node(5)->framesAnswered(), answered);
    }

    // A Linux pty keeps the stop bits of the terminal settings but forces 8
    // data bits without parity, so only the stop bits vary the character here.
    void wireTime_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QSerialPort::StopBits>("stop");
        // bits is the characters' length on the wire: start bit, 8 data bits and 1 or 2 stop bits,
        // so 10 or 11.
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("wire");
        QTest::addColumn<double>("lateMs");

        QTest::newRow("1200 8N1") << 1200 << QSerialPort::OneStop << 10 << true << 0.0;
        QTest::newRow("2400 8N2") << 2400 << QSerialPort::TwoStop << 11 << true << 0.0;
        QTest::newRow("9600 8N1 late") << 9600 << QSerialPort::OneStop << 10 << true << 150.0;
        QTest::newRow("no wire time, late") << 9600 << QSerialPort::OneStop << 10 << false << 150.0;
    }

    void wireTime()
    {
        QFETCH(int, baud);
        QFETCH(QSerialPort::StopBits, stop);
        QFETCH(int, bits);
        QFETCH(bool, wire);
        QFETCH(double, lateMs);
        NodeFaults faults;
        faults.lateMs = lateMs;
        addStillNode(5, baud, faults);
        // Wire time and a 2 ms latency are set before the station opens, so the first exchange is
        // already timed.
        m_sim->setWireTime(wire);
        m_sim->setLatencyMs(2);
        openStation(baud, stop);
        QCOMPARE(m_sim->lineBaud(), baud);
        QCOMPARE(m_sim->bitsPerChar(), bits);

        const QByteArray answer = identifyAnswer(5);
        // At 1200 baud with 10 bits a character takes 8.33 ms.
        const double charMs = 1000.0 * bits / baud;
        // Request on the wire, 3.5 characters of silence, latency, answer on the wire.
        const double atLeastMs = wire ? (4 + 3.5 + answer.size()) * charMs + 2 + lateMs : 1 + 2 + lateMs;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(m_station->ask(identifyRequest(5), answer.size()), answer);
        // nsecsElapsed over 1e6 gives fractional milliseconds, so the bound is compared without
        // rounding.
        const double tookMs = clock.nsecsElapsed() / 1e6;
        QVERIFY2(tookMs >= atLeastMs, qPrintable(QStringLiteral("%1 ms < %2 ms").arg(tookMs).arg(atLeastMs)));
        QCOMPARE(m_sim->frames().last().lineBaud, baud);
    }

    // The adapter's latency timer: what the nodes send reaches the station only when the
    // timer, started by the first bytes of a batch, expires; everything sent meanwhile
    // comes in the same batch.
    void deliveryDelay_data()
    {
        QTest::addColumn<double>("delayMs");
        // delayMs goes to setDeliveryDelayMs; 0 delivers each answer as soon as it is sent.
        QTest::newRow("at once") << 0.0;
        QTest::newRow("16 ms, as an FTDI adapter") << 16.0;
        QTest::newRow("40 ms") << 40.0;
    }

    void deliveryDelay()
    {
        QFETCH(double, delayMs);
        addStillNode(5);
        addStillNode(6);
        m_sim->setDeliveryDelayMs(delayMs);
        openStation();
        QList<std::pair<QByteArray, qint64>> sent;
        QList<std::pair<QByteArray, qint64>> delivered;
        // Both handlers stamp with the simulator's nanosecond clock, so delivery minus send is the
        // time the answer was held.
        connect(m_sim.get(), &LineSimulator::answerSent, this,
                [&](const QByteArray &answer) { sent.append({answer, m_sim->elapsedNs()}); });
        connect(m_sim.get(), &LineSimulator::delivered, this,
                [&](const QByteArray &bytes) { delivered.append({bytes, m_sim->elapsedNs()}); });

        QCOMPARE(m_station->ask(identifyRequest(5), identifyAnswer(5).size()), identifyAnswer(5));
        QCOMPARE(delivered.size(), 1);
        // The single answer must have been held at least delayMs, converted to nanoseconds.
        QVERIFY(delivered[0].second - sent[0].second >= qint64(delayMs * 1e6));

        if (delayMs > 0) {
            // A second answer sent while the first is held travels with it.
            sent.clear();
            // Slots run in connection order, so when this one runs for the first answer, sent
            // already has one entry and node 6 is asked while node 5's answer is held; the second
            // answer finds two entries and sends nothing.
            connect(m_sim.get(), &LineSimulator::answerSent, this, [&] {
                if (sent.size() == 1)
                    m_station->send(identifyRequest(6));
            });
            // The spy catches the next delivered batch; batches.first().first() is that batch's
            // bytes.
            QSignalSpy batches(m_sim.get(), &LineSimulator::delivered);
            m_station->send(identifyRequest(5));
            QVERIFY(batches.wait(kWaitMs));
            const QByteArray both = identifyAnswer(5) + identifyAnswer(6);
            // (A loaded machine may send the second answer too late to join the first.)
            if (sent.size() == 2 && sent[1].second < sent[0].second + qint64(delayMs * 1e6))
                QCOMPARE(batches.first().first().toByteArray(), both);
            // However they were batched, both answers must reach the station in order.
            QCOMPARE(m_station->receive(both.size()), both);
        }
    }

    // A line that takes nothing holds the station's frames back; when it takes bytes
    // again the frame comes through and is answered.
    void notReceiving()
    {
        addStillNode(5);
        openStation();
        // With receiving off the simulator takes nothing from the pty, so the request stays
        // pending there.
        m_sim->setReceiving(false);
        m_station->send(identifyRequest(5));
        // Long enough on the simulator's clock for the frame to have been taken and answered.
        const qint64 fromMs = m_sim->elapsedMs();
        QVERIFY(QTest::qWaitFor([&] { return m_sim->elapsedMs() >= fromMs + 50; }, kWaitMs));
        QVERIFY(m_sim->frames().isEmpty());
        m_sim->setReceiving(true);
        // Once receiving resumes the held frame comes through and is answered without being sent
        // again: exactly one frame recorded.
        QCOMPARE(m_station->receive(identifyAnswer(5).size()), identifyAnswer(5));
        QCOMPARE(m_sim->frames().size(), 1);
    }

    void modeRegister_data()
    {
        QTest::addColumn<NodeFaults>("faults");
        // first and second: the mode word read twice in a row.
        QTest::addColumn<quint16>("first");
        QTest::addColumn<quint16>("second");

        // Normal reads 0x8001 both times; programming mode reads 0xC001 both times; a periodic
        // settings change raises a bit, 0xA001, that the first read clears.
        QTest::newRow("normal") << NodeFaults{} << quint16(0x8001) << quint16(0x8001);
        NodeFaults prog;
        prog.progMode = true;
        QTest::newRow("programming mode") << prog << quint16(0xC001) << quint16(0xC001);
        NodeFaults changed;
        changed.settingsChangedEveryS = 0.4;
        QTest::newRow("settings changed, cleared by a read") << changed << quint16(0xA001) << quint16(0x8001);
    }

    void modeRegister()
    {
        QFETCH(NodeFaults, faults);
        QFETCH(quint16, first);
        QFETCH(quint16, second);
        // The period counts from the node's creation, somewhere between these two readings.
        const qint64 beforeMs = m_sim->elapsedMs();
        addStillNode(5, 9600, faults);
        const qint64 afterMs = m_sim->elapsedMs();
        openStation();
        // Zero for rows without the periodic change, so their wait ends at once.
        const qint64 periodMs = qRound64(faults.settingsChangedEveryS * 1000);
        // Waits past one full period after the node's creation, so the change bit has been raised
        // at least once.
        QVERIFY(QTest::qWaitFor([&] { return m_sim->elapsedMs() > afterMs + periodMs; }, kWaitMs));

        const QByteArray readMode = frame("050300CC0001");
        // One register at 0x00CC: a 7-byte answer with the data word at offset 3.
        QCOMPARE(wordAt(m_station->ask(readMode, 7), 3), first);
        const quint16 again = wordAt(m_station->ask(readMode, 7), 3);
        // A second period may have passed on a slow machine and raised the bit anew.
        if (periodMs == 0 || m_sim->elapsedMs() < beforeMs + 2 * periodMs)
            QCOMPARE(again, second);
    }

    void scenarioApplies()
    {
        // The scenario sets each simulator-wide option and, for node 5, node fields and fault
        // keys; node 9 gives only its address.
        const QByteArray json = R"({ "latency_ms": 7.5, "wire_time": true, "delivery_delay_ms": 16,
          "nodes": [ { "address": 5, "baud": 4800, "identity": "3A", "run_status": 7, "details": "AB",
             "moving": false, "mode": 33027,
             "channels": [ {"channel": 2, "gain": -65536, "zero": 100, "point_pos": 3, "range_min": -5000,
                            "range_max": 100000, "nu": 1000, "vu": 2000, "gis_nu": 10, "gis_vu": 20, "raw": 1234 } ],
             "faults": { "silent_from_s": 180, "silent_after_frames": 51, "bad_crc": 0.1, "seed": 99,
                         "late_ms": 150, "foreign_address": 7, "extra_byte": true, "leading": "ff00", "exception": 4,
                         "settings_changed_every_s": 30, "prog_mode": true, "listen_only": true } },
             { "address": 9 } ] })";
        QString error;
        QVERIFY2(m_sim->applyScenario(json, &error), qPrintable(error));
        QCOMPARE(m_sim->addresses(), (QList<int>{5, 9}));
        QCOMPARE(m_sim->latencyMs(), 7.5);
        QVERIFY(m_sim->wireTime());
        QCOMPARE(m_sim->deliveryDelayMs(), 16.0);

        const Node *node = m_sim->node(5);
        QCOMPARE(node->baud(), 4800);
        QCOMPARE(node->identity(), quint8(0x3A));
        QCOMPARE(node->runStatus(), quint8(7));
        QCOMPARE(node->details(), QByteArray("AB"));
        QVERIFY(!node->moving());
        // mode 33027 combined with kProgModeBit, since prog_mode is true.
        QCOMPARE(node->mode(), quint16(33027 | kProgModeBit));
        QCOMPARE(node->channel(2), (ChannelSetup{-65536, 100, 3, -5000, 100000, 1000, 2000, 10, 20}));
        QCOMPARE(node->raw(2), quint16(1234));
        // Channels not listed keep the defaults of the address.
        QCOMPARE(node->channel(1), defaultNode(5).channels[0]);
        QCOMPARE(m_sim->node(9)->channel(2), defaultNode(9).channels[1]);

        const NodeFaults &f = node->faults();
        // silent stays false: the scenario gives only silent_from_s and silent_after_frames.
        QVERIFY(!f.silent);
        QCOMPARE(f.silentFromS, std::optional<double>(180));
        QCOMPARE(f.silentAfterFrames, std::optional<int>(51));
        QCOMPARE(f.badCrc, 0.1);
        QCOMPARE(f.seed, std::optional<quint32>(99));
        QCOMPARE(f.lateMs, 150.0);
        QCOMPARE(f.foreignAddress, std::optional<int>(7));
        QVERIFY(f.extraByte);
        QCOMPARE(f.leading, QByteArray::fromHex("FF00"));
        QCOMPARE(f.exception, 4);
        QCOMPARE(f.settingsChangedEveryS, 30.0);
        QVERIFY(node->listenOnly());
    }

    void scenarioErrors_data()
    {
        // Each bad scenario with a word its error message must contain.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("not JSON") << QByteArray(R"({"nodes": [)") << QString("offset");
        QTest::newRow("misspelt fault")
            << QByteArray(R"({"nodes": [{"address": 5, "faults": {"silnet": true}}]})") << QString("silnet");
        QTest::newRow("no address") << QByteArray(R"({"nodes": [{"baud": 9600}]})") << QString("address");
        QTest::newRow("address 0") << QByteArray(R"({"nodes": [{"address": 0}]})") << QString("address");
        QTest::newRow("long details")
            << QByteArray(R"({"nodes": [{"address": 5, "details": "QLX12345"}]})") << QString("details");
        QTest::newRow("identity not hex") << QByteArray(R"({"nodes": [{"address": 5, "identity": "2G"}]})")
                                          << QString("identity");
        QTest::newRow("channel 13")
            << QByteArray(R"({"nodes": [{"address": 5, "channels": [{"channel": 13}]}]})") << QString("channel");
        QTest::newRow("probability above 1")
            << QByteArray(R"({"nodes": [{"address": 5, "faults": {"bad_crc": 1.5}}]})") << QString("bad_crc");
        QTest::newRow("leading not hex")
            << QByteArray(R"({"nodes": [{"address": 5, "faults": {"leading": "F0G1"}}]})") << QString("leading");
        QTest::newRow("leading odd digits")
            << QByteArray(R"({"nodes": [{"address": 5, "faults": {"leading": "F01"}}]})") << QString("leading");
        QTest::newRow("node twice") << QByteArray(R"({"nodes": [{"address": 5}, {"address": 5}]})") << QString("twice");
    }

    void scenarioErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mentions);
        // Existing state: node 3 and 2 ms latency, both of which a failed applyScenario must leave
        // untouched.
        m_sim->addNode(defaultNode(3));
        m_sim->setLatencyMs(2);
        // Replaces each row's opening brace with a latency of 40, so a scenario that changed
        // anything before failing would show 40 afterwards.
        const QByteArray withLatency = QByteArray(R"({"latency_ms": 40, )") + json.mid(1);

        QString error;
        QVERIFY(!m_sim->applyScenario(withLatency, &error));
        QVERIFY2(error.contains(mentions), qPrintable(error));
        QCOMPARE(m_sim->addresses(), QList<int>{3});
        // Only node 3 and the 2 ms latency remain: a scenario applies entirely or not at all.
        QCOMPARE(m_sim->latencyMs(), 2.0);
    }

    // The four kinds of channel a default node has, as tools/sim/README.md gives
    // them: the scale and the decimals a station shows. The station's rule: point
    // position 0 shows three decimals, 1 two, 2 one, 3 none.
    void defaultChannelKinds_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("rangeMin");
        QTest::addColumn<int>("rangeMax");
        QTest::addColumn<int>("decimals");
        // rangeMin and rangeMax are in thousandths: -50000..150000 is -50.0..150.0.
        QTest::newRow("temperature -50.0..150.0") << 1 << -50000 << 150000 << 1;
        QTest::newRow("pressure 0.000..10.000") << 2 << 0 << 10000 << 3;
        QTest::newRow("level 0.00..100.00") << 3 << 0 << 100000 << 2;
        QTest::newRow("flow 0.00..25.00") << 4 << 0 << 25000 << 2;
        QTest::newRow("temperature again on channel 9") << 9 << -50000 << 150000 << 1;
        QTest::newRow("pressure again on channel 10") << 10 << 0 << 10000 << 3;
    }
    void defaultChannelKinds()
    {
        QFETCH(int, channel);
        QFETCH(int, decimals);
        // The same kinds must hold for addresses 1, 8 and 200; QTEST compares with the named row
        // columns, and point_pos 2 means one decimal.
        for (const int address : {1, 8, 200}) {
            const ChannelSetup s = defaultNode(address).channels[static_cast<std::size_t>(channel - 1)];
            QTEST(int(s.range_min), "rangeMin");
            QTEST(int(s.range_max), "rangeMax");
            QCOMPARE(3 - int(s.point_pos), decimals);
        }
    }

    // A mistyped command line ends the simulator with status 2 and a message, as it
    // does the station and quorlex-ctl; --help with 0.
    void commandLineMistakes_data()
    {
        // Each row's arguments and the exit status expected.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--nodez"), QStringLiteral("5")} << 2;
        QTest::newRow("option without its value") << QStringList{QStringLiteral("--latency")} << 2;
        QTest::newRow("unexpected argument") << QStringList{QStringLiteral("five")} << 2;
        QTest::newRow("bad address") << QStringList{QStringLiteral("--nodes"), QStringLiteral("256")} << 2;
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
    }
    void commandLineMistakes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QProcess sim;
        // QLX_SIM_EXE names the simulator executable; waitForFinished lets the process end by
        // itself.
        sim.start(QStringLiteral(QLX_SIM_EXE), args);
        QVERIFY(sim.waitForFinished(kWaitMs));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), status);
        if (status == 0) {
            const QByteArray help = sim.readAllStandardOutput();
            // The help text must name each of these options.
            for (const char *option : {"--delivery-delay", "--served", "--demo", "--device"})
                QVERIFY2(help.contains(option), option);
        } else {
            // Errors go to stderr with the program's prefix; stdout stays empty because it is
            // where a running simulator prints its pty path first.
            QVERIFY(sim.readAllStandardError().startsWith("quorlex-sim: "));
            QVERIFY(sim.readAllStandardOutput().isEmpty()); // no pty path: nothing was served
        }
    }

    // The command: first line is the path, the link works and is replaced
    // when stale, SIGTERM ends it cleanly and takes the link away.
    void commandLine()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("line"));
        // A dangling symlink at the link path; the simulator must replace it with one to its pty.
        QVERIFY(symlink("/nonexistent/pts/99", QFile::encodeName(link).constData()) == 0);

        QProcess sim;
        // ForwardedErrorChannel passes the simulator's stderr to the test's own, so only the path
        // line is read from stdout.
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(QStringLiteral(QLX_SIM_EXE), {QStringLiteral("--nodes"), QStringLiteral("7,9"), QStringLiteral("--link"),
                                               link, QStringLiteral("--no-wire-time"),
                                               QStringLiteral("--delivery-delay"), QStringLiteral("16")});
        // Stops waiting once a line is readable or the process has already exited.
        QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine() || sim.state() == QProcess::NotRunning; }, kWaitMs));
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY(path.startsWith(QStringLiteral("/dev/pts/")));
        QCOMPARE(QFileInfo(link).symLinkTarget(), path);

        Station station;
        // Opens the link, not the path, proving it leads to the pty; node 9, one of --nodes, must
        // answer.
        QVERIFY2(station.open(link, 9600), qPrintable(station.errorString()));
        QCOMPARE(station.ask(identifyRequest(9), identifyAnswer(9).size()), identifyAnswer(9));

        QSignalSpy finished(&sim, &QProcess::finished);
        // terminate sends SIGTERM on Unix; the simulator must exit normally with status 0 and
        // remove the link.
        sim.terminate();
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, enough for serial ports, timers and
// processes.
QTEST_GUILESS_MAIN(TestLineSimulator)
#include "test_line_simulator.moc"
