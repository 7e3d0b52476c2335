// The built quorlex-ctl end to end against a simulated line on a real pty.
#include "tests/ctl/ctl_fixture.h"
#include "tests/fixtures/denied_port.h"
#include "tests/fixtures/run_elsewhere.h"

#include "base/hex_crc.h"
#include "line/frames.h"
#include "tools/sim/line_simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace qlx;
using namespace qlx::ctltest;

namespace {

// Node 17 is the one init gives a set mode and setpoints, and most commands below address it.
constexpr int kNode = 17;       // a healthy node
constexpr int kRefusing = 18;   // answers every request with an exception
constexpr int kFirstNode = 1;   // answers the identify probe `raw 0111 --crc`
// Address 99 is never added by init, so requests to it go unanswered.
constexpr int kSilent = 99;     // no node there
// Every node gets this word in init, and the diag register command must return it.
constexpr quint16 kDiagnosticWord = 0x1234;

// A 32-bit register pair of the node: the low 16 bits are in the first register.
qint32 pair(const sim::Node *node, int r)
{
    // The second register is shifted up 16 bits. The signed cast lets a negative pair, such as the
    // -70000 setpoint set in init, compare equal to the signed value in the JSON.
    return static_cast<qint32>(static_cast<quint32>(node->reg(r)) | (static_cast<quint32>(node->reg(r + 1)) << 16));
}

// One field of a channel's setup, named by its key in the "setup" object of a JSON read.
struct SetupField {
    const char *name;
    int offset; // inside the channel's 16-register block
    bool wide;  // two registers
};

// Offsets lie inside a 16-register block, and channel c's block starts at 16 × (c - 1). The twelve
// blocks fill registers 0 to 191, and raw codes follow from 192.
const SetupField kSetupFields[] = {{"gain", 0, true},      {"zero", 2, false},    {"point_pos", 3, false},
                                   {"range_min", 4, true}, {"range_max", 6, true}, {"nu", 8, true},
                                   {"vu", 10, true},       {"gis_nu", 12, true},   {"gis_vu", 14, true}};

// A parse failure only logs a warning. doc.object() is then empty, so the caller's checks fail on
// missing keys instead of the test crashing.
QJsonObject parseObject(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning() << "not a JSON object:" << line << error.errorString();
    return doc.object();
}

} // namespace

// One simulator on a pty serves every slot. Each test runs the built ctl as a separate process
// pointed at the simulator's station path. It then checks the output against the simulator's nodes
// and recorded frames.
class TestCtlLine : public QObject {
    Q_OBJECT

    sim::LineSimulator m_sim;

    QStringList withPort(QStringList args) const
    {
        // Prepending the path first and --port second puts "--port <path>" ahead of the given
        // arguments.
        args.prepend(m_sim.stationPath());
        args.prepend(QStringLiteral("--port"));
        return args;
    }

    // Frames the simulator received, as hex.
    QStringList framesHex() const
    {
        QStringList hex;
        for (const sim::FrameRecord &f : m_sim.frames())
            hex << bytes_to_hex(f.bytes);
        return hex;
    }

private slots:
    void initTestCase()
    {
        QString error;
        // The pty is opened once for all slots, and its error text becomes the failure message.
        QVERIFY2(m_sim.openPty(&error), qPrintable(error));
    }

    // Every test starts from the same still nodes and an empty frame record.
    void init()
    {
        QLX_SKIP_IF_RUN_ELSEWHERE();
        // Every node is removed, so faults, writes or listen-only mode left by an earlier test do
        // not carry over.
        for (const int address : m_sim.addresses())
            m_sim.removeNode(address);
        // Nodes 1, 17 and 18 are rebuilt from defaults with still values and the shared diagnostic
        // word. Only node 18 gets the exception fault.
        for (const int address : {kFirstNode, kNode, kRefusing}) {
            sim::NodeConfig config = sim::defaultNode(address);
            config.moving = false;
            config.diagnostic = kDiagnosticWord;
            if (address == kRefusing)
                config.faults.exception = 2;
            m_sim.addNode(config);
        }
        sim::Node *node = m_sim.node(kNode);
        // Display quantity 2, channel 7; a negative 32-bit setpoint and a large gain.
        node->setMode(0x8207);
        node->setReg32(sim::setupRegister(3, sim::kVu), -70000);
        node->setReg32(sim::setupRegister(5, sim::kGain), 0x00123456);
        // Clears the record so that each test sees only the frames its own commands send.
        m_sim.clearFrames();
    }

    void readJsonMatchesTheRegisters()
    {
        // With --json the whole result is printed as a single line.
        const ProcessResult r = runCtl(withPort({"--fast", "--wait", "1000", "--json", "read", "17"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outLines().size(), 1);
        const QJsonObject o = parseObject(r.out);
        QCOMPARE(o.value("address").toInt(), kNode);
        // An empty result string marks success.
        QCOMPARE(o.value("result").toString(), QString());

        const sim::Node *node = m_sim.node(kNode);
        const quint16 mode = node->mode();
        const QJsonObject state = o.value("state").toObject();
        // Bits 15, 14 and 13 of the mode register map to these three flags.
        QCOMPARE(state.value("mode_bit7").toInt(), (mode >> 15) & 1);
        QCOMPARE(state.value("prog_mode").toInt(), (mode >> 14) & 1);
        QCOMPARE(state.value("settings_changed").toInt(), (mode >> 13) & 1);
        // These must match the 0x8207 mode set in init.
        QCOMPARE(state.value("display_quantity").toInt(), 2);
        QCOMPARE(state.value("display_channel").toInt(), 7);

        const QJsonArray channels = o.value("channels").toArray();
        QCOMPARE(channels.size(), 12);
        for (int c = 1; c <= 12; ++c) {
            const QJsonObject ch = channels.at(c - 1).toObject();
            QCOMPARE(ch.value("channel").toInt(), c);
            const QJsonObject setup = ch.value("setup").toObject();
            const int base = 16 * (c - 1);
            for (const SetupField &f : kSetupFields) {
                // Wide fields compare as signed 32-bit pairs and narrow ones as a single unsigned
                // 16-bit register. Channel 3's vu must therefore read -70000.
                const qint64 expected = f.wide ? pair(node, base + f.offset) : node->reg(base + f.offset);
                // QFAIL with a built message names the channel and field that differ, which a bare
                // QCOMPARE inside this loop would not.
                if (setup.value(f.name).toInteger() != expected)
                    QFAIL(qPrintable(QStringLiteral("channel %1 %2: %3, registers hold %4")
                                         .arg(c)
                                         .arg(f.name)
                                         .arg(setup.value(f.name).toInteger())
                                         .arg(expected)));
            }
            // Channel c's raw code is at register 191 + c: 192 for channel 1 and 203 for channel
            // 12.
            QCOMPARE(setup.value("raw").toInt(), int(node->reg(192 + c - 1)));
            QCOMPARE(setup.value("conv_error").toInt(), 0);

            // The reading is the node's value rounded to the channel's decimals.
            const int pointPos = node->reg(base + 3);
            QCOMPARE(ch.value("point").toInt(), pointPos + 1);
            // A point position p gives 3 - p decimals, and "point" is p + 1. With p = 1 the
            // reading has two decimals and engineering equals value / 100. It may then differ from
            // the node's value by at most 0.005, plus 1e-9 for floating-point slack.
            const int decimals = 3 - pointPos;
            const double engineering = ch.value("engineering").toDouble();
            QCOMPARE(engineering, ch.value("value").toInt() / std::pow(10.0, decimals));
            QVERIFY2(std::abs(engineering - node->value(c)) <= 0.5 * std::pow(10.0, -decimals) + 1e-9,
                     qPrintable(QStringLiteral("channel %1: %2 read, node holds %3")
                                    .arg(c)
                                    .arg(engineering)
                                    .arg(node->value(c))));

            // Clear-cut alarms only: far above the upper or below the lower setpoint.
            const double thousandths = node->value(c) * 1000;
            const qint32 nu = pair(node, base + 8), vu = pair(node, base + 10);
            const qint32 gisNu = pair(node, base + 12), gisVu = pair(node, base + 14);
            // Each check runs only when the value lies beyond the setpoint by more than gis_vu +
            // gis_nu + 1000 thousandths. Values near a setpoint, where the bit could go either
            // way, are left unchecked.
            if (thousandths > vu + gisVu + gisNu + 1000)
                QCOMPARE(ch.value("alarm_vu").toInt(), 1);
            if (thousandths < vu - gisVu - gisNu - 1000)
                QCOMPARE(ch.value("alarm_vu").toInt(), 0);
            // Well above nu, alarm_nu must be clear.
            if (thousandths > nu + gisVu + gisNu + 1000)
                QCOMPARE(ch.value("alarm_nu").toInt(), 0);
        }
    }

    void readTableShowsTheChannels()
    {
        // Without --json the same read prints a text table.
        const ProcessResult r = runCtl(withPort({"--fast", "--wait", "1000", "read", "17"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        QVERIFY(lines.size() >= 14);
        QVERIFY(lines.first().contains("Ok"));
        // One row per channel, starting with its number and its value with the channel's decimals.
        const sim::Node *node = m_sim.node(kNode);
        for (int c = 1; c <= 12; ++c) {
            // For c = 1 the row is at size - 12 and for c = 12 at size - 1, so the last twelve
            // lines are the channel rows in order.
            const QStringList cells = lines.at(lines.size() - 13 + c).split(' ', Qt::SkipEmptyParts);
            QCOMPARE(cells.value(0), QString::number(c));
            const int decimals = 3 - node->reg(16 * (c - 1) + 3);
            // section('.', 1) keeps the digits after the first dot, so "12.50" gives "50" for two
            // decimals. With zero decimals there is no dot, and the empty section matches size 0.
            QCOMPARE(cells.value(1).section('.', 1).size(), decimals);
        }
    }

    // offset is the quantity's place in the channel block, as in kSetupFields, and expected is the
    // stored value in thousandths.
    void writeChangesTheRegisters_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("nu") << 3 << "nu" << 8 << "12.5" << 12500;
        QTest::newRow("vu, comma, negative") << 12 << "vu" << 10 << "-7,25" << -7250;
        // 2.0005 is 2000.5 thousandths, and the tie rounds to the even 2000. In the next row
        // 2.0015 gives 2001.5, which rounds to 2002.
        QTest::newRow("gis_nu, tie to even") << 1 << "gis_nu" << 12 << "2.0005" << 2000;
        QTest::newRow("gis_vu, tie to even") << 6 << "gis_vu" << 14 << "2.0015" << 2002;
        // 123456789 exceeds 65535, so the pair's second register must change too.
        QTest::newRow("vu needing the high word") << 7 << "vu" << 10 << "123456.789" << 123456789;
    }

    void writeChangesTheRegisters()
    {
        QFETCH(int, channel);
        QFETCH(QString, quantity);
        QFETCH(int, offset);
        QFETCH(QString, value);
        QFETCH(int, expected);
        const sim::Node *node = m_sim.node(kNode);
        const int base = 16 * (channel - 1);
        QList<quint16> before;
        // Takes a snapshot of all twelve setup blocks before the write.
        for (int r = 0; r < 192; ++r)
            before << node->reg(r);

        const ProcessResult r = runCtl(withPort({"--fast", "--wait", "1000", "write", "17",
                                                 QString::number(channel), quantity, value}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.outLines().value(0).endsWith("Ok"));
        // pair reads the stored value back as signed, so the negative vu row compares as -7250.
        QCOMPARE(pair(node, base + offset), expected);
        // Every register outside the written pair must be unchanged. For nu on channel 3, only
        // registers 40 and 41 may differ.
        for (int reg = 0; reg < 192; ++reg)
            if (reg != base + offset && reg != base + offset + 1)
                QCOMPARE(node->reg(reg), before.at(reg));
    }

    // Bad input leaves with 2 and one line on stderr, and sends nothing: the identify
    // that follows is the only frame on the line.
    void badInputSendsNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("bad hex") << QStringList{"raw", "01G1", "--crc"};
        QTest::newRow("odd hex") << QStringList{"raw", "011"};
        QTest::newRow("address 0") << QStringList{"read", "0"};
        QTest::newRow("address 256") << QStringList{"identify", "256"};
        QTest::newRow("unknown parameter") << QStringList{"read", "17", "--verbose"};
        QTest::newRow("channel 13") << QStringList{"write", "17", "13", "nu", "1"};
        QTest::newRow("bad number") << QStringList{"write", "17", "1", "nu", "1.2.3"};
        QTest::newRow("unknown command") << QStringList{"reboot", "17"};
        QTest::newRow("unknown line speed") << QStringList{"baud", "14400"};
    }

    void badInputSendsNothing()
    {
        QFETCH(QStringList, args);
        const ProcessResult r = runCtl(withPort(args));
        QVERIFY(r.finished);
        // Exit status 2 marks bad usage, as opposed to 1 for the device failures below.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY(r.out.isEmpty());

        // init cleared the frame record, so anything the bad command had sent would show up ahead
        // of this identify frame.
        const ProcessResult probe = runCtl(withPort({"--fast", "--wait", "1000", "identify", "17"}));
        QCOMPARE(probe.exitCode, 0);
        QCOMPARE(framesHex(), QStringList{bytes_to_hex(Build_identify(kNode))});
    }

    void deviceFailureExitsOne_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // A short wait keeps the runs against the silent address 99 quick.
        QTest::newRow("read, silent address") << QStringList{"--wait", "50", "read", "99"} << "Time Out";
        QTest::newRow("identify, silent address") << QStringList{"--wait", "50", "identify", "99"} << "Time Out";
        // 6311 is a request to address 99 (0x63) with the same function byte as the identify probe
        // 0111.
        QTest::newRow("raw, silent address") << QStringList{"--wait", "50", "raw", "6311", "--crc"} << "Time Out";
        // Node 18 refuses every request, so a read reports "Bad command" and a write reports
        // "write failed".
        QTest::newRow("read refused") << QStringList{"--fast", "--wait", "1000", "read", "18"} << "Bad command";
        QTest::newRow("write refused") << QStringList{"--fast", "--wait", "1000", "write", "18", "1", "nu", "5"}
                                       << "write failed";
        QTest::newRow("diag echo, silent address") << QStringList{"--wait", "50", "diag", "99", "echo"}
                                                   << "Time Out";
    }

    void deviceFailureExitsOne()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const ProcessResult r = runCtl(withPort(args));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        // The message may appear on either stream, and both are printed if the check fails.
        QVERIFY2((r.out + r.err).contains(message.toUtf8()), (r.out + r.err).constData());
        QVERIFY(!m_sim.frames().isEmpty()); // it did try
    }

    void portThatCannotBeOpenedExitsOne()
    {
        // A port that does not exist counts as a line failure (exit 1), not bad usage, and is
        // reported in one stderr line.
        const ProcessResult r = runCtl({"--port", "/nonexistent/tty", "read", "17"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.errLines().size(), 1);
    }

    // The port is there but this user may not open it: one line naming the dialout group.
    void portWithoutPermissionNamesDialout()
    {
        // DeniedPort is held for the whole test. The ctl runs through the program and arguments
        // that DeniedPort::command returns, not through runCtl.
        qlx::testing::DeniedPort denied(m_sim.stationPath());
        const auto [program, arguments] =
            qlx::testing::DeniedPort::command(QStringLiteral(QLX_CTL_PATH), withPort({QStringLiteral("read"), QStringLiteral("17")}));
        const ProcessResult r = runProgram(program, arguments);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.errLines().size(), 1);
        // The single stderr line must contain the quoted wording that names the dialout group.
        QVERIFY2(r.errLines().first().contains(QStringLiteral("группа dialout")), r.err.constData());
        // The open was refused, so no frame reached the simulator.
        QVERIFY(m_sim.frames().isEmpty());
    }

    void rawIdentifyProbe_data()
    {
        QTest::addColumn<QStringList>("options");
        // The output must be the same with and without --fast.
        QTest::newRow("full answer wait") << QStringList{"--wait", "1000"};
        QTest::newRow("fast") << QStringList{"--fast", "--wait", "1000"};
    }

    void rawIdentifyProbe()
    {
        QFETCH(QStringList, options);
        const ProcessResult r = runCtl(withPort(options + QStringList{"raw", "0111", "--crc"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const sim::Node *node = m_sim.node(kFirstNode);
        QByteArray answer;
        // The expected answer is built from node 1's state: address, function 0x11, and a byte
        // count of 2 plus the details length. Then come the identity and run-status bytes, the
        // details, and finally the CRC from append_crc.
        answer.append(char(kFirstNode)).append(char(0x11)).append(char(2 + node->details().size()));
        answer.append(char(node->identity())).append(char(node->runStatus())).append(node->details());
        QCOMPARE(r.outLines(), QStringList{bytes_to_hex(append_crc(answer))});
        // The request must be exactly the identify frame of node 1 from the codec tests, 0111
        // followed by C02C, sent once.
        QCOMPARE(framesHex(), QStringList{"0111C02C"});
    }

    void scanListsEveryAnsweringAddress()
    {
        // 16 and 19 stay silent; 18 answers with an exception, which still counts.
        const ProcessResult r = runCtl(withPort({"--fast", "--wait", "500", "--json", "scan", "16", "19"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const QJsonObject o = parseObject(r.out);
        const QJsonArray nodes = o.value("nodes").toArray();
        // Only 17 and 18 are listed, in address order.
        QCOMPARE(nodes.size(), 2);
        const QJsonObject n17 = nodes.at(0).toObject();
        QCOMPARE(n17.value("address").toInt(), kNode);
        QCOMPARE(n17.value("result").toString(), QString());
        const sim::Node *node = m_sim.node(kNode);
        // The identity's high four bits are the device type and its low four bits the device
        // number.
        QCOMPARE(n17.value("device_type").toInt(), node->identity() >> 4);
        QCOMPARE(n17.value("device_number").toInt(), node->identity() & 0xF);
        QCOMPARE(n17.value("run_status").toInt(), int(node->runStatus()));
        QCOMPARE(n17.value("details").toString().toLatin1(), node->details());
        QCOMPARE(nodes.at(1).toObject().value("address").toInt(), kRefusing);
        QVERIFY(!nodes.at(1).toObject().value("result").toString().isEmpty());
        // Four frames cover the four addresses 16 to 19.
        QCOMPARE(m_sim.frames().size(), 4);
    }

    // --stats: the figures of the command's own exchanges, as the simulator saw them.
    void statsOfTheCommandsOwnExchanges()
    {
        // Sets node 17's badCrcEvery fault to 5. The test then requires at least one damaged
        // answer.
        m_sim.node(kNode)->faults().badCrcEvery = 5;
        const ProcessResult r = runCtl(withPort({"--fast", "--wait", "1000", "--json", "--stats", "read", "17"}));
        QVERIFY(r.finished);
        // The stats object is on the last output line.
        const QJsonObject stats = parseObject(r.outLines().last().toUtf8()).value("stats").toObject();
        int requests = 0, damaged = 0;
        for (const sim::FrameRecord &f : m_sim.frames()) {
            ++requests;
            // A frame counts as damaged when it got an answer that fails the CRC check. An
            // unanswered frame counts as neither damaged nor complete.
            damaged += f.answer.isEmpty() || crc_ok(f.answer) ? 0 : 1;
        }
        QVERIFY(damaged > 0);
        const QJsonObject node = stats.value("nodes").toArray().at(0).toObject();
        QCOMPARE(node.value("address").toInt(), kNode);
        // The node's row and the line totals must both match the simulator's own count, with
        // complete = requests - damaged.
        for (const QJsonObject &o : {node, stats.value("line").toObject()}) {
            QCOMPARE(o.value("requests").toInt(), requests);
            QCOMPARE(o.value("damaged").toInt(), damaged);
            QCOMPARE(o.value("complete").toInt(), requests - damaged);
            QCOMPARE(o.value("timeouts").toInt(), 0);
            QVERIFY(o.value("answer_p95_ms").toDouble() > 0);
        }

        // As text: a header, a row for each node that answered a scan, the line's last.
        m_sim.node(kNode)->faults().badCrcEvery = 0;
        m_sim.clearFrames();
        // In text form the last four lines are the header, rows for 17 and 18, and the line total.
        // Address 16 is silent and gets no row.
        const ProcessResult scan = runCtl(withPort({"--fast", "--wait", "300", "--stats", "scan", "16", "18"}));
        QVERIFY(scan.finished);
        const QStringList lines = scan.outLines();
        QVERIFY(lines.size() >= 4);
        QVERIFY(lines.at(lines.size() - 4).startsWith("node "));
        QVERIFY(lines.at(lines.size() - 3).startsWith("17 "));
        QVERIFY(lines.at(lines.size() - 2).startsWith("18 "));
        QVERIFY(lines.last().startsWith("line "));
        // The second column of the line row is the request count, which must equal the number of
        // frames the simulator received.
        QCOMPARE(lines.last().split(' ', Qt::SkipEmptyParts).at(1).toInt(), m_sim.frames().size()); // requests
    }

    void watchReadsFullOnceThenShort()
    {
        // --interval 0 runs the three passes back to back.
        const ProcessResult r = runCtl(
            withPort({"--fast", "--wait", "1000", "--json", "watch", "17", "--count", "3", "--interval", "0"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        QCOMPARE(lines.size(), 3);
        const QStringList kinds = {"full", "short", "short"};
        for (int pass = 1; pass <= 3; ++pass) {
            const QJsonObject o = parseObject(lines.at(pass - 1).toUtf8());
            QCOMPARE(o.value("pass").toInt(), pass);
            QCOMPARE(o.value("read").toString(), kinds.at(pass - 1));
            QCOMPARE(o.value("result").toString(), QString());
            const QJsonObject ch = o.value("channels").toArray().at(0).toObject();
            // In every pass, channel 1's raw code must equal the simulator's.
            QCOMPARE(ch.value("setup").toObject().value("raw").toInt(), int(m_sim.node(kNode)->raw(1)));
        }
        // Setup blocks were read in the first pass only; raw codes in every pass.
        int setupReads = 0, rawReads = 0;
        for (const sim::FrameRecord &f : m_sim.frames()) {
            // Only read requests (function byte 0x03) of at least four bytes are counted. Bytes 2
            // and 3 give the first register, high byte first.
            if (f.bytes.size() < 4 || quint8(f.bytes[1]) != 0x03)
                continue;
            const int first = (quint8(f.bytes[2]) << 8) | quint8(f.bytes[3]);
            setupReads += first < 192 ? 1 : 0;
            rawReads += first >= 192 && first < 204 ? 1 : 0;
        }
        // Nine setup fields per channel, read once in pass 1, give 12 × 9 = 108 reads. One raw
        // read per channel per pass gives 3 × 12 = 36.
        QCOMPARE(setupReads, 12 * 9);
        QCOMPARE(rawReads, 3 * 12);
    }

    // A pass that did not read (the port lost, or the node silent, after the first pass)
    // is printed with its result word and no values, never with the first pass's values
    // under a new time, and the watch ends with exit status 1.
    void watchPassThatDidNotReadIsAFailure_data()
    {
        QTest::addColumn<bool>("portLost");
        QTest::newRow("port lost") << true;
        QTest::newRow("node silent") << false;
    }
    void watchPassThatDidNotReadIsAFailure()
    {
        QFETCH(bool, portLost);
        // A local simulator is used so that closing its port leaves m_sim and the other tests
        // untouched.
        sim::LineSimulator sim;
        QString error;
        QVERIFY2(sim.openPty(&error), qPrintable(error));
        sim::NodeConfig config = sim::defaultNode(kNode);
        config.moving = false;
        sim::Node *node = sim.addNode(config);
        // The first pass is a full read: the mode register twice, then 12 x 10 register reads.
        // The fault strikes when the second pass's first request arrives.
        constexpr int kFirstPassFrames = 2 + 12 * 10;
        // frames counts the frames received. At the 122nd, the last frame of pass 1, the fault is
        // armed.
        int frames = 0;
        connect(&sim, &sim::LineSimulator::frameReceived, this, [&] {
            // Every frame except the last one of the first pass returns here, so the fault is
            // armed exactly once.
            if (++frames != kFirstPassFrames)
                return;
            if (portLost) {
                // The single-shot connection fires only on the next frame, the second pass's first
                // request. It queues close on a zero timer, so close runs after that frameReceived
                // emission returns.
                connect(&sim, &sim::LineSimulator::frameReceived, &sim, [&sim] {
                    QTimer::singleShot(0, &sim, [&sim] { sim.close(); });
                }, Qt::SingleShotConnection);
            } else {
                // From here on the node answers nothing.
                node->faults().silent = true;
            }
        });
        // A 200 ms wait keeps the passes that fail quick.
        const ProcessResult r = runCtl({"--port", sim.stationPath(), "--fast", "--wait", "200", "--json", "watch",
                                        QString::number(kNode), "--count", "3", "--interval", "100"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        const QStringList lines = r.outLines();
        QVERIFY2(!lines.isEmpty(), r.err.constData());
        // Pass 1 must have read normally and carry channel values.
        const QJsonObject first = parseObject(lines.first().toUtf8());
        QCOMPARE(first.value("pass").toInt(), 1);
        QCOMPARE(first.value("result").toString(), QString());
        QVERIFY(first.contains("channels"));
        // Every later line must carry a non-empty result word and no channels.
        for (int i = 1; i < lines.size(); ++i) {
            const QJsonObject o = parseObject(lines.at(i).toUtf8());
            QVERIFY2(!o.value("result").toString().isEmpty(), qPrintable(lines.at(i)));
            QVERIFY2(!o.contains("channels"), qPrintable(lines.at(i)));
        }
        // Every pass is accounted for: printed, or the port's loss said on standard error.
        QVERIFY2(lines.size() == 3 || (portLost && !r.err.isEmpty()), qPrintable(lines.join('\n') + r.err));
    }

    // A line that sends random bytes without end: every command ends on its own and
    // says why (a watch without a pass count included); none runs for minutes.
    void noisyLineEndsEveryCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("why");
        const QString noisy = QStringLiteral("does not fall silent");
        QTest::newRow("watch without end") << QStringList{"watch", "99", "--interval", "0"} << noisy;
        QTest::newRow("scan") << QStringList{"scan", "1", "255"} << noisy;
        QTest::newRow("read") << QStringList{"read", "99"} << QString();
        QTest::newRow("identify") << QStringList{"identify", "99"} << QString();
        QTest::newRow("diag") << QStringList{"diag", "99", "echo"} << QString();
    }

    void noisyLineEndsEveryCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, why);
        // init does not reset the noise, so it is switched off right after the run, before any
        // check can end the slot.
        m_sim.setNoise(3000);
        const ProcessResult r = runCtl(withPort(QStringList{"--wait", "100"} + args));
        m_sim.setNoise(0);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        // Every command must write something to stderr. Only the rows with a reason, watch and
        // scan, are also checked for that text.
        QVERIFY2(!r.err.trimmed().isEmpty(), "the command says nothing");
        if (!why.isEmpty())
            QVERIFY2(QString::fromUtf8(r.err).contains(why), r.err.constData());
        // Noise is no port failure: the bytes thrown away before a request are not a lost device.
        QVERIFY2(!r.err.contains("serial port error"), r.err.constData());
    }

    void diagnostics_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("echo") << "echo";
        QTest::newRow("restart") << "restart";
        QTest::newRow("register") << "register";
        QTest::newRow("listen") << "listen";
    }

    void diagnostics()
    {
        QFETCH(QString, kind);
        const ProcessResult r = runCtl(withPort({"--fast", "--wait", "1000", "--json", "diag", "17", kind}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const QJsonObject o = parseObject(r.out);
        QCOMPARE(o.value("result").toString(), QString());
        // These are the expected first six bytes for each kind, without the CRC: address 0x11
        // (17), function 08 and a sub-function word, with echo also carrying a data word.
        const QHash<QString, QString> sent = {{"echo", "11080000182B"},
                                             {"restart", "110800010000"},
                                             {"register", "110800020000"},
                                             {"listen", "110800040000"}};
        // left(12) compares only the hex of the first six bytes of the first frame.
        QCOMPARE(framesHex().value(0).left(12), sent.value(kind));
        // The echo's answer must be the request exactly as sent, CRC included.
        if (kind == "echo")
            QCOMPARE(o.value("answer").toString(), framesHex().value(0));
        if (kind == "register")
            QCOMPARE(o.value("register").toInt(), int(kDiagnosticWord));
        // Only listen leaves the node listen-only. init rebuilds the nodes, so a listen from an
        // earlier row does not carry over.
        QCOMPARE(m_sim.node(kNode)->listenOnly(), kind == "listen");
    }

    // A long command shows its progress on stderr when stderr is a terminal: one line
    // written over and over, cleared at the end; on a pipe only the command's lines.
    void progressOnATerminalOnly()
    {
        const QStringList read = withPort({"--fast", "--wait", "1000", "read", "17"});
        int master = -1;
        int slave = -1;
        // openpty gives a terminal pair. Only the child's stderr is put on the slave end, so
        // stderr sees a terminal while stdout stays a pipe.
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
        QProcess ctl;
        ctl.setProgram(QStringLiteral(QLX_CTL_PATH));
        ctl.setArguments(read);
        // The modifier runs in the child before the program starts.
        ctl.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
        QSignalSpy finished(&ctl, &QProcess::finished);
        ctl.start();
        const bool started = ctl.waitForStarted();
        ::close(slave);
        // The spy's wait runs the event loop, so the simulator answers meanwhile.
        const bool ended = started && (finished.wait(kProcessLimitMs) || !finished.isEmpty());
        QByteArray terminal;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            terminal.append(buffer, n);
        ::close(master);
        QVERIFY(ended);
        QCOMPARE(ctl.exitCode(), 0);
        QVERIFY(ctl.readAllStandardOutput().contains("address 17: Ok"));
        // Each channel's progress line starts with a carriage return and ends with ESC [K, which
        // erases the rest of the line, so each one overwrites the last.
        for (int c = 1; c <= 12; ++c)
            QVERIFY2(terminal.contains("\rquorlex-ctl: read 17: channel " + QByteArray::number(c) + " of 12\x1b[K"),
                     terminal.constData());
        // The run ends by going back to the start of the line and erasing it, and no newline is
        // ever written.
        QVERIFY(terminal.endsWith("\r\x1b[K"));
        QVERIFY(!terminal.contains('\n'));

        const ProcessResult piped = runCtl(read);
        QVERIFY(piped.finished);
        QCOMPARE(piped.exitCode, 0);
        // On a pipe, stderr stays empty.
        QCOMPARE(piped.err, QByteArray());
    }

    void baudSwitchesEveryNode()
    {
        // The baud command is run without --wait or --fast.
        const ProcessResult r = runCtl(withPort({"baud", "19200"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(m_sim.frames().size(), 1);
        // A single frame, the one Build_set_baud makes for 19200, is sent at the line's current
        // 9600.
        QCOMPARE(m_sim.frames().first().bytes, Build_set_baud("19200"));
        QCOMPARE(m_sim.frames().first().lineBaud, 9600);
        // Every node switches to 19200, including node 18, which refuses other requests.
        for (const int address : m_sim.addresses())
            QCOMPARE(m_sim.node(address)->baud(), 19200);
    }
};

QTEST_GUILESS_MAIN(TestCtlLine)
#include "test_ctl_line.moc"
