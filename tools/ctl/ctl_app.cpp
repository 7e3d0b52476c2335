/*
 * Runs one command of a serial-line control tool: parse_arguments turns the command line into
 * Options, and run opens the port at 8 data bits, no parity and 2 stop bits, wraps it in a
 * Transaction and hands it to one run function per command. Each exchange the Transaction reports
 * updates the file-wide LineWatch, and the scan, read and watch loops check it to stop early on a
 * line that never falls silent. Results reach the caller only through the Output callbacks: normal
 * lines, error lines, and a progress line that Progress keeps clear of the other output. After the
 * command, run reports a noisy line or a caught exception, prints the optional per-node and line
 * figures, and closes the port.
 */
#include "tools/ctl/ctl_app.h"

#include "engine/setpoint.h"

#include "base/event_turn.h"
#include "base/hex_crc.h"
#include "line/answer_checks.h"
#include "line/comport.h"
#include "line/node_reads.h"
#include "line/transaction.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include <unistd.h>

namespace qlx::ctl {

namespace {

// Put before every error and progress text, so each such line on stderr names the tool.
const QString kPrefix = QStringLiteral("quorlex-ctl: ");

// A line that sends bytes without end (a babbling node, a wrong speed, a cable picking
// up noise) lets no request find the silence it waits for: each exchange then costs the
// transaction layer's longest hold-back. After this many such exchanges in a row the
// command ends and says why, instead of running for minutes.
constexpr int kNoisyExchanges = 3;
// Noise that comes in bursts (or a babbler that pauses) leaves some silences to send
// into, but every answer wait then receives bytes that are no answer: after this many
// such exchanges in a row the line is taken as noisy too. A node's damaged answers do
// not come this many times in a row on a line that still works.
constexpr int kForeignExchanges = 10;

// What the running command learns of the line between its exchanges.
struct LineWatch {
    // Set once per run and never cleared; only run's fresh LineWatch() resets it. The command
    // loops test it before each step.
    bool noisy = false;
    // The last cumulative total seen from the transaction; exchanged compares the next figure with
    // it to tell whether the latest exchange added one.
    quint64 noisyStarts = 0;
    quint64 unmatched = 0;
    // Exchanges in a row whose noisy-start total rose; the first exchange that adds none sets it
    // back to 0.
    int streak = 0;
    // The same count for exchanges whose unmatched-byte total rose.
    int foreignStreak = 0;
    ReadStop stop; // ends a node read at its next channel once the line is found noisy

    // Called after every exchange with the transaction's running totals, so it works by
    // differences. Example: noisyStarts going 5, 6, 7, 8 over three exchanges gives streak 1, 2,
    // 3, and at 3 sets noisy. The !noisy guard requests the stop only on the first crossing. Both
    // streaks keep counting afterwards, and run reads streak to choose its message.
    void exchanged(const LineStatistics &stats)
    {
        streak = stats.noisyStarts > noisyStarts ? streak + 1 : 0;
        foreignStreak = stats.unmatched > unmatched ? foreignStreak + 1 : 0;
        noisyStarts = stats.noisyStarts;
        unmatched = stats.unmatched;
        if ((streak >= kNoisyExchanges || foreignStreak >= kForeignExchanges) && !noisy) {
            noisy = true;
            stop.request();
        }
    }
};
// One per process, shared by run, the command functions and the exchanged-signal lambda.
LineWatch lineWatch;

// Options that take a value, options that are switches, and the command an option
// belongs to (the line options belong to every command).
const QSet<QString> kValueOptions = {QStringLiteral("port"),     QStringLiteral("baud"),  QStringLiteral("wait"),
                                     QStringLiteral("interval"), QStringLiteral("count"), QStringLiteral("cap")};
// Switches may be repeated, because they go into a set; value options may not.
const QSet<QString> kSwitchOptions = {QStringLiteral("fast"), QStringLiteral("json"), QStringLiteral("crc"),
                                      QStringLiteral("stats")};
// An option absent from this map belongs to every command. --stats is checked on its own in
// parse_arguments.
const QHash<QString, Command> kOptionCommand = {{QStringLiteral("interval"), Command::Watch},
                                                {QStringLiteral("count"), Command::Watch},
                                                {QStringLiteral("crc"), Command::Raw},
                                                {QStringLiteral("cap"), Command::Raw}};

// No name here maps to Command::Help.
const QHash<QString, Command> kCommands = {
    {QStringLiteral("scan"), Command::Scan},   {QStringLiteral("identify"), Command::Identify},
    {QStringLiteral("read"), Command::Read},   {QStringLiteral("watch"), Command::Watch},
    {QStringLiteral("write"), Command::Write}, {QStringLiteral("diag"), Command::Diag},
    {QStringLiteral("baud"), Command::Baud},   {QStringLiteral("raw"), Command::Raw}};

// runDiag also uses this map backwards, through key(), to get the name of the chosen kind.
const QHash<QString, DiagKind> kDiagKinds = {{QStringLiteral("echo"), DiagKind::Echo},
                                             {QStringLiteral("restart"), DiagKind::Restart},
                                             {QStringLiteral("register"), DiagKind::Register},
                                             {QStringLiteral("listen"), DiagKind::Listen}};


// Diagnostic subfunctions and their data words.
constexpr int kDiagEchoSub = 0x0000;
// The data word of the echo request. The echo check compares the whole answer with the request, so
// it never needs to read this word back.
constexpr int kDiagEchoData = 0x182B;
constexpr int kDiagRegisterSub = 0x0002;
constexpr int kDiagListenSub = 0x0004;

// Counted on the decoded bytes, before --crc adds its check bytes.
constexpr int kMaxFrame = 256;

// A decimal whole number within [min, max]; `what` names it in the message.
int parseWhole(const QString &text, const QString &what, qint64 min, qint64 max)
{
    // Only 1 to 10 ASCII digits: no sign, no spaces, no "+". Ten digits always fit in a qint64, so
    // toLongLong cannot overflow, and the range check then rejects anything too large.
    // "9999999999" passes the pattern and fails the range; "-1" fails the pattern. Every max
    // passed in fits an int, so the cast keeps the value.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        throw UsageError(QStringLiteral("%1 must be a whole number, not \"%2\"").arg(what, text));
    const qint64 v = text.toLongLong();
    if (v < min || v > max)
        throw UsageError(QStringLiteral("%1 %2 outside %3..%4").arg(what, text).arg(min).arg(max));
    return static_cast<int>(v);
}

// Addresses are 1..255; 0 is rejected here.
int parseAddress(const QString &text)
{
    return parseWhole(text, QStringLiteral("address"), 1, 255);
}

// positional[0] is the command name, so n counts only its arguments. The error names the first
// extra one. Example: "identify 5 6" with max 1 gives n = 2 and reports "6".
void expectArguments(const QStringList &positional, qsizetype min, qsizetype max)
{
    const QString &command = positional.first();
    const qsizetype n = positional.size() - 1;
    if (n < min)
        throw UsageError(QStringLiteral("%1: missing argument (see --help)").arg(command));
    if (n > max)
        throw UsageError(QStringLiteral("%1: unexpected argument \"%2\"").arg(command, positional.at(max + 1)));
}

QByteArray parseHexFrame(const QString &given)
{
    QString hex = given;
    // Whitespace anywhere is dropped, so "01 03 00 00" and "01030000" give the same frame.
    hex.remove(QRegularExpression(QStringLiteral("\\s")));
    if (hex.isEmpty())
        throw UsageError(QStringLiteral("raw: empty frame"));
    if (hex.size() % 2 != 0)
        throw UsageError(QStringLiteral("bad hex \"%1\": odd number of digits").arg(given));
    QByteArray frame;
    try {
        // A ConvertError from the decoder becomes a UsageError, so bad hex is reported like any
        // other bad argument.
        frame = hex_to_bytes(hex.toUpper());
    } catch (const ConvertError &) {
        throw UsageError(QStringLiteral("bad hex \"%1\"").arg(given));
    }
    if (frame.size() > kMaxFrame)
        throw UsageError(QStringLiteral("raw: frame longer than %1 bytes").arg(kMaxFrame));
    return frame;
}

QString jsonLine(const QJsonObject &o)
{
    // Compact, so each JSON object takes exactly one output line.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Thousandths as a decimal text with three decimals: 12500 -> "12.500".
QString thousandthsText(qint64 v)
{
    const qint64 a = v < 0 ? -v : v;
    return QStringLiteral("%1%2.%3").arg(v < 0 ? QStringLiteral("-") : QString()).arg(a / 1000).arg(a % 1000, 3, 10,
                                                                                                 QLatin1Char('0'));
}

// Bytes as text, with anything but printable ASCII written as \xNN.
QString printable(const QByteArray &bytes)
{
    QString s;
    for (const char c : bytes) {
        const auto b = static_cast<quint8>(c);
        // Backslash and double quote are escaped too, so the quoted details in identityText stay
        // unambiguous. Example: byte 0x0A becomes "\x0A", uppercase and padded to two digits.
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"')
            s += QLatin1Char(c);
        else
            s += QStringLiteral("\\x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return s;
}

// The progress of a long command while it lasts; cleared when it ends.
class Progress {
public:
    // out.progress is empty unless standard_output found stderr to be a terminal; while it is
    // empty, show and readControl do nothing.
    explicit Progress(const Output &out) : m_show(out.progress) {}
    // Clearing in the destructor removes the progress line whenever the command's scope ends,
    // including when an exception leaves it.
    ~Progress() { clear(); }
    // The callback from readControl captures this, so a Progress must stay in place and outlive
    // the node read that uses it.
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void show(const QString &text)
    {
        if (!m_show)
            return;
        m_show(kPrefix + text);
        m_shown = true;
    }
    // Before a line of output: the terminal line free again.
    void clear()
    {
        if (m_shown)
            m_show(QString());
        m_shown = false;
    }
    // What a node read tells as it goes: its channels as they are read.
    ReadControl readControl(int address)
    {
        // With no progress output, control.progress stays unset and the read gets no callback.
        ReadControl control;
        if (m_show)
            control.progress = [this, address](int channel) {
                show(QStringLiteral("read %1: channel %2 of %3").arg(address).arg(channel).arg(kChannels));
            };
        return control;
    }

private:
    std::function<void(const QString &)> m_show;
    bool m_shown = false;
};

// ---- identify and scan ----

struct Identity {
    QByteArray answer;
    QString result;
    TAnswer_11H fields;
};

QCoro::Task<Identity> identify(Transaction &line, int address)
{
    Identity id;
    // The answer is capped at kIdentifyCap bytes.
    ExchangeOutcome probe = co_await line.exchangeOutcome(Build_identify(address), kIdentifyCap);
    // Bytes that were not its answer (another node's late answer colliding with this one's):
    // the address is asked once more.
    if (!probe.own && probe.strayBytes)
        probe = co_await line.exchangeOutcome(Build_identify(address), kIdentifyCap);
    // An intact frame of another node (a late answer to an earlier request) is no answer
    // from this address.
    const bool foreign = !probe.own && probe.answer.size() >= 4 && crc_ok(probe.answer);
    id.answer = foreign ? QByteArray() : probe.answer;
    if (id.answer.isEmpty()) {
        id.result = word::TimeOut;
        co_return id;
    }
    // Parse_identify also sets id.result through its reference argument.
    id.fields = Parse_identify(address, id.answer, id.result);
    // The checksum can be tested only when the whole answer fitted the cap.
    const QByteArray &a = id.answer;
    // The length must equal the count byte at index 2 plus 5. Example: count 10 needs 15 bytes. An
    // answer cut short by the cap fails this equality, so no BadCRC is reported for it. The check
    // runs only when Parse_identify found nothing wrong.
    if (id.result.isEmpty() && a.size() >= 3 && a.size() == static_cast<quint8>(a[2]) + 5 && !crc_ok(a))
        id.result = word::BadCRC;
    co_return id;
}

QJsonObject identityJson(int address, const Identity &id)
{
    // All keys are always present. With no answer the fields keep their defaults and "answer" is
    // empty hex.
    return {{QStringLiteral("address"), address},
            {QStringLiteral("result"), id.result},
            {QStringLiteral("device_type"), id.fields.device_type},
            {QStringLiteral("device_number"), id.fields.device_number},
            {QStringLiteral("run_status"), id.fields.run_status},
            {QStringLiteral("details"), QString::fromLatin1(id.fields.details)},
            {QStringLiteral("answer"), bytes_to_hex(id.answer)}};
}

QString identityText(int address, const Identity &id)
{
    // The address is right-aligned in three columns so the lines of a scan line up.
    QString s = QStringLiteral("%1  type %2  number %3  run %4  details \"%5\"")
                    .arg(address, 3)
                    .arg(id.fields.device_type)
                    .arg(id.fields.device_number)
                    .arg(id.fields.run_status)
                    .arg(printable(id.fields.details));
    if (!id.result.isEmpty())
        s += QStringLiteral("  (%1, answer %2)").arg(id.result, bytes_to_hex(id.answer));
    return s;
}

// Walks o.first..o.last and stops early once the line is found noisy. Any non-empty answer counts
// as a node, even one with a problem word. Text lines are printed as nodes are found; JSON is
// gathered and printed once at the end, with an empty array when none answered. The exit code is
// kExitDevice only when nothing answered.
QCoro::Task<int> runScan(Transaction &line, const Options &o, const Output &out)
{
    QJsonArray nodes;
    int found = 0;
    Progress progress(out);
    for (int address = o.first; address <= o.last && !lineWatch.noisy; ++address) {
        progress.show(QStringLiteral("scan %1..%2: address %3, %4 found").arg(o.first).arg(o.last).arg(address).arg(found));
        const Identity id = co_await identify(line, address);
        if (id.answer.isEmpty())
            continue; // any answer at all counts as a node
        ++found;
        // The progress line is cleared before each result line, so the two never share a terminal
        // line.
        progress.clear();
        if (o.json)
            nodes.append(identityJson(address, id));
        else
            out.line(identityText(address, id));
    }
    progress.clear();
    if (o.json)
        out.line(jsonLine({{QStringLiteral("first"), o.first},
                           {QStringLiteral("last"), o.last},
                           {QStringLiteral("nodes"), nodes}}));
    if (found == 0) {
        out.error(kPrefix + QStringLiteral("no node answered in %1..%2").arg(o.first).arg(o.last));
        co_return kExitDevice;
    }
    co_return kExitOk;
}

// JSON is printed whether or not the identify succeeded; text only on success. The problem word
// goes to the error output.
QCoro::Task<int> runIdentify(Transaction &line, const Options &o, const Output &out)
{
    const Identity id = co_await identify(line, o.address);
    if (o.json)
        out.line(jsonLine(identityJson(o.address, id)));
    else if (id.result.isEmpty())
        out.line(identityText(o.address, id));
    if (!id.result.isEmpty()) {
        out.error(kPrefix + QStringLiteral("address %1: %2").arg(o.address).arg(id.result));
        co_return kExitDevice;
    }
    co_return kExitOk;
}

// ---- node reads ----

// The word of a node read: its own, or for a read that did not get every channel
// without one, what it lacked. Never empty for a read that is not complete.
QString readWord(const NodeRead &read)
{
    if (!read.word.isEmpty())
        return read.word;
    if (read.failed)
        return QStringLiteral("port error");
    if (read.programming)
        return QString(); // a node in programming mode answered: nothing to read
    if (!read.complete())
        return word::TimeOut;
    return QString();
}

// A failed probe leaves the node at its defaults. JSON still prints it with the probe's word; text
// prints no table, only the error line.
QCoro::Task<int> runRead(Transaction &line, const Options &o, const Output &out)
{
    // The tool's own copy of the node: no station node table is involved.
    Tarr_node node;
    node.address = o.address;
    // One look at the mode register first: a silent or wrong address is reported with the
    // word of that exchange at once instead of after the twelve channel reads.
    const RegisterRead probe = co_await Read_registers(line, o.address, kModeRegister, 1);
    QString result;
    if (!probe) {
        result = probe.word;
    } else {
        Progress progress(out);
        ReadControl control = progress.readControl(o.address);
        // Lets the LineWatch stop the read at its next channel once the line is found noisy.
        control.stop = &lineWatch.stop;
        // "F" asks for the full read; runWatch passes "NF" for its short reads.
        const NodeRead read = co_await Read_node(line, node, QStringLiteral("F"), control);
        // The read's node is kept even when the read stopped part way, so the table shows what was
        // read.
        node = read.node;
        result = readWord(read);
    }
    if (o.json)
        out.line(jsonLine(node_json(o.address, result, node)));
    else if (probe)
        for (const QString &l : node_table(o.address, result, node))
            out.line(l);
    if (!result.isEmpty()) {
        out.error(kPrefix + QStringLiteral("address %1: %2").arg(o.address).arg(result));
        co_return kExitDevice;
    }
    co_return kExitOk;
}

// A node in programming mode shows no values. withValues false marks a pass whose channels were
// not all read, so no values are shown for it.
QString watchText(int pass, bool full, const QString &result, const Tarr_node &node, bool withValues = true)
{
    QString s = QStringLiteral("%1  pass %2 %3  %4")
                    .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")))
                    .arg(pass)
                    .arg(full ? QStringLiteral("full ") : QStringLiteral("short"))
                    .arg(result.isEmpty() ? QStringLiteral("ok") : result);
    if (node.state.prog_mode == 1) {
        s += QStringLiteral("  programming mode");
        return s;
    }
    if (!withValues)
        return s + QStringLiteral("  not read");
    for (int c = 1; c <= kChannels; ++c) {
        const Tarr_channel &ch = node.channels[c];
        s += QStringLiteral("  %1=%2").arg(c).arg(engineering_text(ch));
        if (ch.alarm_nu)
            s += QStringLiteral("[nu]");
        if (ch.alarm_vu)
            s += QStringLiteral("[vu]");
    }
    return s;
}

// The first pass is full, and later passes stay full until one full read succeeds with no word and
// outside programming mode. A count of 0 means no limit. The interval is waited between passes,
// not before the first. Any failed pass makes the exit code kExitDevice, even when later passes
// succeed.
QCoro::Task<int> runWatch(Transaction &line, const Options &o, const Output &out)
{
    Tarr_node node;
    node.address = o.address;
    bool haveSetup = false; // a full read succeeded: short reads can scale with its setup
    bool failed = false;
    for (int pass = 1; (o.count == 0 || pass <= o.count) && !lineWatch.noisy; ++pass) {
        if (pass > 1)
            co_await service_events(o.intervalMs);
        const bool full = !haveSetup;
        // One look at the mode register first, as `read` does: a pass over a silent
        // or garbled line costs one exchange, not a full read's 121.
        const RegisterRead probe = co_await Read_registers(line, o.address, kModeRegister, 1);
        NodeRead read;
        if (probe) {
            // Built inside this block, so its destructor clears the progress line before the
            // pass's output line is written.
            std::optional<Progress> progress(std::in_place, out);
            ReadControl control = progress->readControl(o.address);
            control.stop = &lineWatch.stop;
            read = co_await Read_node(line, node, full ? QStringLiteral("F") : QStringLiteral("NF"), control);
        } else {
            // A failed probe carries the node of the earlier passes, so its state and setup stay.
            read.node = node;
            read.word = probe.word;
        }
        // The pass that found the line noisy is not printed; run reports the reason.
        if (lineWatch.noisy)
            break;
        // The setup blocks a read got stay for the next pass; its values are shown only
        // when it read every channel, never an earlier pass's under this pass's time.
        node.setup = read.node.setup;
        node.setups_read = read.node.setups_read;
        node.state = read.node.state;
        const QString result = readWord(read);
        const Tarr_node &shown = read.node;
        if (result.isEmpty() && full && read.node.state.prog_mode == 0)
            haveSetup = true;
        failed = failed || !result.isEmpty();
        if (o.json) {
            QJsonObject j = node_json(o.address, result, shown);
            // An incomplete read prints no channels, in the same way the text says "not read".
            if (!read.complete())
                j.remove(QStringLiteral("channels"));
            j.insert(QStringLiteral("pass"), pass);
            j.insert(QStringLiteral("read"), full ? QStringLiteral("full") : QStringLiteral("short"));
            j.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
            out.line(jsonLine(j));
        } else {
            out.line(watchText(pass, full, result, shown, read.complete()));
        }
    }
    co_return failed ? kExitDevice : kExitOk;
}

// ---- write, diagnostics, line speed, raw frames ----

QCoro::Task<int> runWrite(Transaction &line, const Options &o, const Output &out)
{
    // The setpoint spans two registers from first, and the value is sent in thousandths.
    const int first = setpoint_register(o.channel, o.quantity);
    const QString answer = co_await Write_value(line, o.address, first, 2, o.thousandths);
    QString result;
    if (answer == word::TimeOut) {
        result = word::TimeOut;
    } else if (!setpoint_confirmed(answer, o.address, first)) {
        result = answer_word(hex_to_bytes(answer), o.address, 0x10);
        if (result.isEmpty())
            result = QStringLiteral("Not confirmed");
    }
    // o.quantity was checked against this list in parse_arguments, so the index is always in
    // range.
    const QString quantity = quantity_names().at(o.quantity);
    if (o.json) {
        out.line(jsonLine({{QStringLiteral("address"), o.address},
                           {QStringLiteral("channel"), o.channel},
                           {QStringLiteral("quantity"), quantity},
                           {QStringLiteral("value"), o.thousandths / 1000.0},
                           {QStringLiteral("thousandths"), o.thousandths},
                           {QStringLiteral("register"), first},
                           {QStringLiteral("answer"), answer == word::TimeOut ? QString() : answer},
                           {QStringLiteral("result"), result}}));
    } else if (result.isEmpty()) {
        // Printed only on success, naming both registers the value occupies.
        out.line(QStringLiteral("address %1 channel %2 %3 = %4 (registers %5-%6): Ok")
                     .arg(o.address)
                     .arg(o.channel)
                     .arg(quantity, thousandthsText(o.thousandths))
                     .arg(first)
                     .arg(first + 1));
    }
    if (!result.isEmpty()) {
        out.error(kPrefix + QStringLiteral("address %1 channel %2 %3: write failed: %4%5")
                                .arg(o.address)
                                .arg(o.channel)
                                .arg(quantity, result,
                                     answer == word::TimeOut ? QString() : QStringLiteral(" (answer %1)").arg(answer)));
        co_return kExitDevice;
    }
    co_return kExitOk;
}

QCoro::Task<int> runDiag(Transaction &line, const Options &o, const Output &out)
{
    // kDiagKinds.key turns the chosen kind back into the name the user typed.
    QString name = kDiagKinds.key(o.diag);
    QString result;
    QByteArray answer;
    QJsonObject j{{QStringLiteral("address"), o.address}, {QStringLiteral("diag"), name}};
    QString text;
    switch (o.diag) {
    case DiagKind::Echo: {
        const QByteArray request = Build_diag_request(o.address, kDiagEchoSub, kDiagEchoData);
        answer = co_await line.SendReadCom(request);
        result = answer_word(answer, o.address, 0x08);
        // The echo must come back byte for byte equal to the request.
        if (result.isEmpty() && answer != request)
            result = QStringLiteral("Echo differs");
        text = QStringLiteral("address %1 echo: Ok").arg(o.address);
        break;
    }
    case DiagKind::Restart: {
        const QString r = co_await Diag_restart(line, o.address);
        // On anything but word::Ok, the result is taken from last_result.
        result = r == word::Ok ? QString() : last_result;
        text = QStringLiteral("address %1 restart: Ok").arg(o.address);
        break;
    }
    case DiagKind::Register: {
        const QByteArray request = Build_diag_request(o.address, kDiagRegisterSub, 0x0000);
        answer = co_await line.SendReadCom(request);
        result = answer_word(answer, o.address, 0x08);
        // Answers that are not 8 bytes long, or whose first four bytes differ from the request's,
        // are rejected.
        if (result.isEmpty() && (answer.size() != 8 || answer.left(4) != request.left(4)))
            result = word::BadCommand;
        if (result.isEmpty()) {
            // Bytes 4 and 5 form a big-endian word. Example: 0x01 0x2C gives 300, printed as
            // "0x012c (300)".
            const int value = (static_cast<quint8>(answer[4]) << 8) | static_cast<quint8>(answer[5]);
            j.insert(QStringLiteral("register"), value);
            text = QStringLiteral("address %1 diagnostic register: 0x%2 (%3)")
                       .arg(o.address)
                       .arg(value, 4, 16, QLatin1Char('0'))
                       .arg(value);
        }
        break;
    }
    case DiagKind::Listen:
        // The node goes quiet and does not answer this request.
        co_await line.Send_and_wait(Build_diag_request(o.address, kDiagListenSub, 0x0000));
        text = QStringLiteral("address %1 listen-only: sent").arg(o.address);
        break;
    }
    j.insert(QStringLiteral("result"), result);
    j.insert(QStringLiteral("answer"), bytes_to_hex(answer));
    if (o.json)
        out.line(jsonLine(j));
    else if (result.isEmpty())
        out.line(text);
    if (!result.isEmpty()) {
        out.error(kPrefix + QStringLiteral("address %1 diag %2: %3").arg(o.address).arg(name, result));
        co_return kExitDevice;
    }
    co_return kExitOk;
}

QCoro::Task<int> runBaud(Transaction &line, const Options &o, const Output &out)
{
    // The command is sent at the current speed o.baud. The exit code is always kExitOk, whatever
    // word comes back.
    const QString r = co_await Set_baud(line, o.speed);
    if (o.json)
        out.line(jsonLine({{QStringLiteral("speed"), o.speed.toInt()},
                           {QStringLiteral("sent_at"), o.baud},
                           {QStringLiteral("result"), r == word::Ok ? QString() : r}}));
    else
        out.line(QStringLiteral("line speed %1 sent at %2 baud: %3").arg(o.speed).arg(o.baud).arg(r));
    co_return kExitOk;
}

QCoro::Task<int> runRaw(Transaction &line, const Options &o, const Output &out)
{
    // With --crc the check bytes are appended to the frame the user gave; without it the frame
    // goes out exactly as typed.
    const QByteArray request = o.crc ? append_crc(o.frame) : o.frame;
    // The answer is limited to o.cap bytes.
    const QByteArray answer = co_await line.Timed_exchange(request, o.cap);
    const QString result = answer.isEmpty() ? word::TimeOut : QString();
    if (o.json)
        out.line(jsonLine({{QStringLiteral("request"), bytes_to_hex(request)},
                           {QStringLiteral("answer"), bytes_to_hex(answer)},
                           {QStringLiteral("crc_ok"), !answer.isEmpty() && crc_ok(answer)},
                           {QStringLiteral("result"), result}}));
    else
        out.line(answer.isEmpty() ? word::TimeOut : bytes_to_hex(answer));
    // Only an empty answer fails. An answer with a bad checksum still exits with kExitOk; the
    // checksum is reported only in JSON.
    co_return answer.isEmpty() ? kExitDevice : kExitOk;
}

} // namespace

UsageError::UsageError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

QString usage_text()
{
    return QStringLiteral(
        "usage: quorlex-ctl --port PATH [--baud N] [--wait MS] [--fast] [--json] [--stats] COMMAND\n"
        "  scan [FIRST [LAST]]          identify every address in the range (default 1 255)\n"
        "  identify ADDR                identify one node\n"
        "  read ADDR                    full read: state and the 12 channels with their setup\n"
        "  watch ADDR [--interval MS] [--count N]\n"
        "                               a full read, then short reads, one line per pass\n"
        "  write ADDR CHANNEL nu|vu|gis_nu|gis_vu VALUE\n"
        "                               write a setpoint or hysteresis, VALUE in engineering units\n"
        "  diag ADDR echo|restart|register|listen\n"
        "  baud 1200|2400|4800|9600|19200\n"
        "                               switch the speed of every node (sent at --baud)\n"
        "  raw HEX [--crc] [--cap N]    send a frame as is (--crc appends the check bytes)\n"
        "Line: 8 data bits, no parity, 2 stop bits; --baud default 9600, --wait answer wait in ms\n"
        "(default 100), --fast ends an exchange once the whole answer is in.\n"
        "--stats (scan, read, watch): at the end, the line's figures for the command's own exchanges\n"
        "(requests, answers, time-outs, damaged answers, retries, bytes, answer times, availability).\n"
        "Exit codes: 0 success, 1 no answer or a bad answer, 2 bad input (nothing sent).");
}

// Options, values and switches are all gathered before the command is known, so options may come
// before or after it. Each value is then checked in one place per command.
Options parse_arguments(const QStringList &args)
{
    Options o;
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> switches;

    // Asking for help is never an error, whatever else the line holds.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h")))
        return o;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Anything not starting with "--" is positional, so a single-dash word other than -h
        // becomes an argument and later fails as an unexpected or bad one.
        if (!a.startsWith(QStringLiteral("--"))) {
            positional << a; // a negative VALUE such as -1.5 is an argument, not an option
            continue;
        }
        QString name = a.mid(2);
        QString value;
        bool inlineValue = false;
        // The split happens at the first '=' only, and the value may be empty: "--port=" leaves an
        // empty port and fails below.
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            inlineValue = true;
        }
        if (kValueOptions.contains(name)) {
            if (!inlineValue) {
                // The next word becomes the value unless it begins with "--", so "--wait -5" takes
                // "-5", which parseWhole then rejects.
                if (i + 1 >= args.size() || args[i + 1].startsWith(QStringLiteral("--")))
                    throw UsageError(QStringLiteral("option --%1 needs a value").arg(name));
                value = args[++i];
            }
            if (values.contains(name))
                throw UsageError(QStringLiteral("option --%1 given twice").arg(name));
            values.insert(name, value);
        } else if (kSwitchOptions.contains(name)) {
            if (inlineValue)
                throw UsageError(QStringLiteral("option --%1 takes no value").arg(name));
            switches.insert(name);
        } else {
            throw UsageError(QStringLiteral("unknown parameter \"%1\"").arg(a));
        }
    }

    if (positional.isEmpty())
        throw UsageError(QStringLiteral("no command given (see --help)"));
    // The first positional word is the command, wherever it stood among the options.
    const QString commandName = positional.first();
    if (!kCommands.contains(commandName))
        throw UsageError(QStringLiteral("unknown command \"%1\"").arg(commandName));
    o.command = kCommands.value(commandName);

    // Every option that was given, value or switch, is checked against the command it belongs to.
    auto givenOptions = QSet<QString>(values.keyBegin(), values.keyEnd()) | switches;
    for (const QString &name : givenOptions)
        if (kOptionCommand.contains(name) && kOptionCommand.value(name) != o.command)
            throw UsageError(QStringLiteral("option --%1 does not apply to %2").arg(name, commandName));

    o.port = values.value(QStringLiteral("port"));
    // Every command needs a port, including those that send nothing useful back.
    if (o.port.isEmpty())
        throw UsageError(QStringLiteral("no --port given"));
    // Without --baud or --wait the defaults of Options stay.
    if (values.contains(QStringLiteral("baud")))
        o.baud = parseWhole(values.value(QStringLiteral("baud")), QStringLiteral("--baud"), 50, 4000000);
    if (values.contains(QStringLiteral("wait")))
        o.waitMs = parseWhole(values.value(QStringLiteral("wait")), QStringLiteral("--wait"), 0, 60000);
    o.fast = switches.contains(QStringLiteral("fast"));
    o.json = switches.contains(QStringLiteral("json"));
    o.stats = switches.contains(QStringLiteral("stats"));
    if (o.stats && o.command != Command::Scan && o.command != Command::Read && o.command != Command::Watch)
        throw UsageError(QStringLiteral("option --stats does not apply to %1").arg(commandName));

    switch (o.command) {
    case Command::Help:
        break;
    case Command::Scan:
        expectArguments(positional, 0, 2);
        // Each bound not given keeps its default from Options; the order check runs after both are
        // set.
        if (positional.size() > 1)
            o.first = parseAddress(positional[1]);
        if (positional.size() > 2)
            o.last = parseAddress(positional[2]);
        if (o.first > o.last)
            throw UsageError(QStringLiteral("scan: first address %1 above last %2").arg(o.first).arg(o.last));
        break;
    case Command::Identify:
    case Command::Read:
        expectArguments(positional, 1, 1);
        o.address = parseAddress(positional[1]);
        break;
    case Command::Watch:
        expectArguments(positional, 1, 1);
        o.address = parseAddress(positional[1]);
        if (values.contains(QStringLiteral("interval")))
            o.intervalMs =
                parseWhole(values.value(QStringLiteral("interval")), QStringLiteral("--interval"), 0, 86400000);
        if (values.contains(QStringLiteral("count")))
            o.count = parseWhole(values.value(QStringLiteral("count")), QStringLiteral("--count"), 0, 1000000000);
        break;
    case Command::Write: {
        expectArguments(positional, 4, 4);
        o.address = parseAddress(positional[1]);
        o.channel = parseWhole(positional[2], QStringLiteral("channel"), 1, kChannels);
        // indexOf gives -1 for an unknown name, which the next check rejects.
        o.quantity = static_cast<int>(quantity_names().indexOf(positional[3]));
        if (o.quantity < 0)
            throw UsageError(QStringLiteral("unknown quantity \"%1\" (nu, vu, gis_nu, gis_vu)").arg(positional[3]));
        // An empty optional marks text parse_thousandths could not read.
        const auto v = parse_thousandths(positional[4]);
        if (!v)
            throw UsageError(QStringLiteral("bad number \"%1\"").arg(positional[4]));
        o.thousandths = *v;
        break;
    }
    case Command::Diag:
        expectArguments(positional, 2, 2);
        o.address = parseAddress(positional[1]);
        if (!kDiagKinds.contains(positional[2]))
            throw UsageError(
                QStringLiteral("unknown diagnostic \"%1\" (echo, restart, register, listen)").arg(positional[2]));
        o.diag = kDiagKinds.value(positional[2]);
        break;
    case Command::Baud:
        expectArguments(positional, 1, 1);
        // Only speeds listed by line_speeds() are accepted; o.speed keeps the text as typed.
        if (!line_speeds().contains(positional[1]))
            throw UsageError(
                QStringLiteral("unknown line speed \"%1\" (1200, 2400, 4800, 9600, 19200)").arg(positional[1]));
        o.speed = positional[1];
        break;
    case Command::Raw:
        expectArguments(positional, 1, 1);
        o.frame = parseHexFrame(positional[1]);
        o.crc = switches.contains(QStringLiteral("crc"));
        // When --cap is absent, o.cap keeps its default from Options.
        if (values.contains(QStringLiteral("cap")))
            o.cap = parseWhole(values.value(QStringLiteral("cap")), QStringLiteral("--cap"), 1, 4096);
        break;
    }
    return o;
}

// The order is significant: a quantity is stored as its index here, passed to setpoint_register as
// that index, and turned back into its name by runWrite.
const QStringList &quantity_names()
{
    static const QStringList names = {QStringLiteral("nu"), QStringLiteral("vu"), QStringLiteral("gis_nu"),
                                      QStringLiteral("gis_vu")};
    return names;
}

std::optional<double> engineering(const Tarr_channel &channel)
{
    // Only points 1..4 have a scale. Any other point gives no engineering value, shown as null in
    // JSON and "-" in text.
    if (channel.point < 1 || channel.point > 4)
        return std::nullopt;
    return double(channel.value) / point_divisor(channel.point);
}

QString engineering_text(const Tarr_channel &channel)
{
    if (channel.point < 1 || channel.point > 4)
        return QStringLiteral("-");
    // Point 4 has no decimals and point 1 has three. The remainder is padded to that many digits,
    // so with point 2 and a divisor of 100, -1234 gives "-12.34". The sign is written apart from
    // the magnitude, as in thousandthsText.
    const int decimals = 4 - channel.point;
    if (decimals == 0)
        return QString::number(channel.value);
    const qint64 divisor = point_divisor(channel.point);
    const qint64 v = channel.value;
    const qint64 a = v < 0 ? -v : v;
    return QStringLiteral("%1%2.%3")
        .arg(v < 0 ? QStringLiteral("-") : QString())
        .arg(a / divisor)
        .arg(a % divisor, decimals, 10, QLatin1Char('0'));
}

// Channels and setups are read at indices 1..kChannels. Every channel is emitted whatever the read
// got, and runWatch removes them for incomplete reads.
QJsonObject node_json(int address, const QString &result, const Tarr_node &node)
{
    const Tarr_state &st = node.state;
    const QJsonObject state{{QStringLiteral("mode_bit7"), st.mode_bit7},
                            {QStringLiteral("prog_mode"), st.prog_mode},
                            {QStringLiteral("settings_changed"), st.settings_changed},
                            {QStringLiteral("display_quantity"), st.display_quantity},
                            {QStringLiteral("display_channel"), st.display_channel}};
    QJsonArray channels;
    for (int c = 1; c <= kChannels; ++c) {
        const Tarr_channel &ch = node.channels[c];
        const Tarr_setup &s = node.setup[c];
        const QJsonObject setup{{QStringLiteral("gain"), s.gain},
                                {QStringLiteral("zero"), s.zero},
                                {QStringLiteral("range_min"), s.range_min},
                                {QStringLiteral("nu"), s.nu},
                                {QStringLiteral("vu"), s.vu},
                                {QStringLiteral("range_max"), s.range_max},
                                {QStringLiteral("point_pos"), s.point_pos},
                                {QStringLiteral("gis_nu"), s.gis_nu},
                                {QStringLiteral("gis_vu"), s.gis_vu},
                                {QStringLiteral("raw"), s.raw},
                                {QStringLiteral("conv_error"), s.conv_error}};
        const auto eng = engineering(ch);
        channels.append(QJsonObject{{QStringLiteral("channel"), c},
                                    {QStringLiteral("value"), ch.value},
                                    {QStringLiteral("point"), ch.point},
                                    {QStringLiteral("engineering"), eng ? QJsonValue(*eng) : QJsonValue()},
                                    {QStringLiteral("alarm_nu"), ch.alarm_nu},
                                    {QStringLiteral("alarm_vu"), ch.alarm_vu},
                                    {QStringLiteral("setup"), setup}});
    }
    return {{QStringLiteral("address"), address},
            {QStringLiteral("result"), result},
            {QStringLiteral("state"), state},
            {QStringLiteral("channels"), channels}};
}

QStringList node_table(int address, const QString &result, const Tarr_node &node)
{
    const Tarr_state &st = node.state;
    QStringList lines;
    // The first line says "Ok" for an empty word and the word itself otherwise.
    lines << QStringLiteral("address %1: %2").arg(address).arg(result.isEmpty() ? QStringLiteral("Ok") : result);
    lines << QStringLiteral("state: mode_bit7 %1  prog_mode %2  settings_changed %3  display_quantity %4  "
                            "display_channel %5")
                 .arg(st.mode_bit7)
                 .arg(st.prog_mode)
                 .arg(st.settings_changed)
                 .arg(st.display_quantity)
                 .arg(st.display_channel);
    // In programming mode only the address and state lines are returned.
    if (st.prog_mode == 1) {
        lines << QStringLiteral("the node is in programming mode: channels not read");
        return lines;
    }
    // Setpoints, hysteresis and the range are shown in engineering units.
    lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14 %15 %16")
                 .arg(QStringLiteral("ch"), 2)
                 .arg(QStringLiteral("reading"), 12)
                 .arg(QStringLiteral("value"), 11)
                 .arg(QStringLiteral("pt"), 2)
                 .arg(QStringLiteral("alarm"), 5)
                 .arg(QStringLiteral("nu"), 12)
                 .arg(QStringLiteral("vu"), 12)
                 .arg(QStringLiteral("gis_nu"), 10)
                 .arg(QStringLiteral("gis_vu"), 10)
                 .arg(QStringLiteral("range_min"), 13)
                 .arg(QStringLiteral("range_max"), 13)
                 .arg(QStringLiteral("gain"), 11)
                 .arg(QStringLiteral("zero"), 6)
                 .arg(QStringLiteral("pp"), 2)
                 .arg(QStringLiteral("raw"), 6)
                 .arg(QStringLiteral("err"), 3);
    for (int c = 1; c <= kChannels; ++c) {
        const Tarr_channel &ch = node.channels[c];
        const Tarr_setup &s = node.setup[c];
        QString alarm = ch.alarm_nu ? QStringLiteral("NU") : QStringLiteral("--");
        alarm += ch.alarm_vu ? QStringLiteral(" VU") : QStringLiteral(" --");
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14 %15 %16")
                     .arg(c, 2)
                     .arg(engineering_text(ch), 12)
                     .arg(ch.value, 11)
                     .arg(ch.point, 2)
                     .arg(alarm, 5)
                     .arg(thousandthsText(s.nu), 12)
                     .arg(thousandthsText(s.vu), 12)
                     .arg(thousandthsText(s.gis_nu), 10)
                     .arg(thousandthsText(s.gis_vu), 10)
                     .arg(thousandthsText(s.range_min), 13)
                     .arg(thousandthsText(s.range_max), 13)
                     .arg(s.gain, 11)
                     .arg(s.zero, 6)
                     .arg(s.point_pos, 2)
                     .arg(s.raw, 6)
                     .arg(s.conv_error, 3);
    }
    return lines;
}

// Each line is written with a newline and flushed at once, so output appears immediately even when
// piped.
Output standard_output()
{
    auto writer = [](std::FILE *f) {
        return [f](const QString &line) {
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
            std::fflush(f);
        };
    };
    // The three members are the normal output, the error output and the progress writer, in that
    // order.
    Output out{writer(stdout), writer(stderr), {}};
    // Progress is written only to a terminal, so redirected stderr never receives carriage-return
    // lines.
    if (::isatty(STDERR_FILENO)) {
        out.progress = [](const QString &text) {
            // Back to the start of the line, the text, and the rest of the line erased.
            const QByteArray bytes = '\r' + text.toUtf8() + "\x1b[K";
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
            std::fflush(stderr);
        };
    }
    return out;
}

namespace {

struct StatsColumn {
    // The same name is the JSON key and the table header.
    const char *name;
    std::function<QJsonValue(const CommCounters &)> value;
};

QJsonValue msOrNull(double ms)
{
    // A negative figure means none and becomes null. Others are rounded to tenths: 12.345 gives
    // 12.3.
    return ms < 0 ? QJsonValue() : QJsonValue(std::round(ms * 10) / 10);
}

// One list drives both stats_json and stats_table, so they always share names and figures.
const std::vector<StatsColumn> &statsColumns()
{
    static const std::vector<StatsColumn> columns = {
        {"requests", [](const CommCounters &c) { return QJsonValue(qint64(c.requests)); }},
        {"complete", [](const CommCounters &c) { return QJsonValue(qint64(c.complete)); }},
        {"timeouts", [](const CommCounters &c) { return QJsonValue(qint64(c.timeouts)); }},
        {"damaged", [](const CommCounters &c) { return QJsonValue(qint64(c.damaged)); }},
        {"exceptions", [](const CommCounters &c) { return QJsonValue(qint64(c.exceptions)); }},
        {"retries", [](const CommCounters &c) { return QJsonValue(qint64(c.retries)); }},
        {"stray_bytes", [](const CommCounters &c) { return QJsonValue(qint64(c.strayBytes)); }},
        {"bytes_sent", [](const CommCounters &c) { return QJsonValue(qint64(c.bytesSent)); }},
        {"bytes_received", [](const CommCounters &c) { return QJsonValue(qint64(c.bytesReceived)); }},
        {"answer_min_ms", [](const CommCounters &c) { return msOrNull(c.minMs()); }},
        {"answer_mean_ms", [](const CommCounters &c) { return msOrNull(c.meanMs()); }},
        {"answer_p95_ms", [](const CommCounters &c) { return msOrNull(c.percentileMs(0.95)); }},
        {"answer_max_ms", [](const CommCounters &c) { return msOrNull(c.maxMs()); }},
        {"failures_since", [](const CommCounters &c) { return QJsonValue(qint64(c.failuresSince)); }},
        {"availability",
         [](const CommCounters &c) { return c.requests ? QJsonValue(std::round(c.availability() * 1e4) / 1e4) : QJsonValue(); }},
    };
    return columns;
}

QJsonObject countersJson(const CommCounters &c)
{
    QJsonObject o;
    for (const StatsColumn &column : statsColumns())
        o.insert(QLatin1String(column.name), column.value(c));
    return o;
}

} // namespace

// One object per listed address, each with its address added, plus the totals for the whole line.
QJsonObject stats_json(const LineTally &tally, const QList<int> &addresses)
{
    QJsonArray nodes;
    for (const int address : addresses) {
        QJsonObject n = countersJson(tally.node(address));
        n.insert(QStringLiteral("address"), address);
        nodes.append(n);
    }
    return {{QStringLiteral("line"), countersJson(tally.line())}, {QStringLiteral("nodes"), nodes}};
}

QStringList stats_table(const LineTally &tally, const QList<int> &addresses)
{
    // One column per figure, a row for each node and the line's last; "-" for none.
    QStringList header{QStringLiteral("node")};
    // The header row also fixes each column's width.
    for (const StatsColumn &column : statsColumns())
        header << QLatin1String(column.name);
    QList<QStringList> rows{header};
    const auto row = [](const QString &name, const CommCounters &c) {
        QStringList cells{name};
        for (const StatsColumn &column : statsColumns()) {
            const QJsonValue v = column.value(c);
            // Null figures show as "-"; 'g' with 12 digits prints whole counts without a decimal
            // point.
            cells << (v.isNull() ? QStringLiteral("-") : QString::number(v.toDouble(), 'g', 12));
        }
        return cells;
    };
    for (const int address : addresses)
        rows << row(QString::number(address), tally.node(address));
    rows << row(QStringLiteral("line"), tally.line());
    QStringList lines;
    for (const QStringList &cells : rows) {
        QString text;
        for (qsizetype i = 0; i < cells.size(); ++i)
            text += (i == 0 ? cells[i].leftJustified(6) : QLatin1Char(' ') + cells[i].rightJustified(int(rows[0][i].size())));
        // Trimming takes off the padding at the ends of the line.
        lines << text.trimmed();
    }
    return lines;
}

// Options and Output are taken by value, so their copies live in the coroutine frame across every
// suspension.
QCoro::Task<int> run(Options o, Output out)
{
    reset_node_table_state();
    ComPort port;
    PortSettings settings;
    settings.port = o.port;
    // A speed that the port lists as a standard rate is given as that text; any other is sent as
    // "Custom" with the number.
    if (baudRateTexts().contains(QString::number(o.baud))) {
        settings.baudRate = QString::number(o.baud);
    } else {
        settings.baudRate = QStringLiteral("Custom");
        settings.customBaudRate = o.baud;
    }
    settings.dataBits = QStringLiteral("8");
    settings.parity = QStringLiteral("None");
    settings.stopBits = QStringLiteral("2");
    settings.flowControl = QStringLiteral("None");
    port.setSettings(settings);
    try {
        port.open();
    } catch (const PortError &e) {
        // A port this user may not open names the group that gives access to serial ports.
        out.error(kPrefix + (e.permissionDenied() ? e.message() : QStringLiteral("cannot open the port: %1").arg(e.message())));
        co_return kExitDevice;
    }

    Transaction line(port);
    line.setAnswerWait(o.waitMs);
    line.setFastSpeed(o.fast);
    // Reset before the connection is made, so no earlier command's figures carry over. The
    // connection's context is line, so it goes away when line is destroyed.
    lineWatch = LineWatch();
    QObject::connect(&line, &Transaction::exchanged, &line, [&line] { lineWatch.exchanged(line.statistics()); });

    // Kept as the result when a command throws.
    int code = kExitDevice;
    QString failure;
    try {
        switch (o.command) {
        case Command::Help:
            out.line(usage_text());
            code = kExitOk;
            break;
        case Command::Scan:
            code = co_await runScan(line, o, out);
            break;
        case Command::Identify:
            code = co_await runIdentify(line, o, out);
            break;
        case Command::Read:
            code = co_await runRead(line, o, out);
            break;
        case Command::Watch:
            code = co_await runWatch(line, o, out);
            break;
        case Command::Write:
            code = co_await runWrite(line, o, out);
            break;
        case Command::Diag:
            code = co_await runDiag(line, o, out);
            break;
        case Command::Baud:
            code = co_await runBaud(line, o, out);
            break;
        case Command::Raw:
            code = co_await runRaw(line, o, out);
            break;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A noisy line counts as a failure only when no exception already gave one. The message
    // follows streak: a streak at the limit means no silences were found, otherwise it was
    // unmatched bytes.
    if (failure.isEmpty() && lineWatch.noisy)
        failure = lineWatch.streak >= kNoisyExchanges
                      ? QStringLiteral("stopped: the line does not fall silent (%1 exchanges in a row found bytes "
                                       "arriving without a pause; a babbling node, a wrong line speed or noise)")
                            .arg(kNoisyExchanges)
                      : QStringLiteral("stopped: the line does not fall silent (%1 exchanges in a row received "
                                       "bytes that were no answer; a babbling node, a wrong line speed or noise)")
                            .arg(kForeignExchanges);
    if (!failure.isEmpty()) {
        out.error(kPrefix + failure);
        code = kExitDevice;
    }
    if (o.stats) {
        QList<int> addresses;
        // For scan, only addresses that sent a complete or damaged answer are listed; the others
        // count in the line totals alone.
        if (o.command == Command::Scan) {
            for (const auto &[address, c] : line.counting().nodes())
                if (c.complete > 0 || c.damaged > 0)
                    addresses << address;
        } else {
            // --stats is accepted only for scan, read and watch, so this branch serves read and
            // watch.
            addresses << o.address;
        }
        if (o.json) {
            out.line(jsonLine({{QStringLiteral("stats"), stats_json(line.counting(), addresses)}}));
        } else {
            for (const QString &text : stats_table(line.counting(), addresses))
                out.line(text);
        }
    }
    port.close();
    co_return code;
}

} // namespace qlx::ctl
