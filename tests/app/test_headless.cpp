// The station without a window, as a service runs it (quorlex-station --headless):
// the rows it records beside the windowed station's, its journal on standard error,
// the service manager's notifications, SIGTERM, and the start-up errors.
#include "tests/fixtures/denied_port.h"
#include "tests/fixtures/station_fixture.h"

#include "base/ini_file.h"
#include "base/station_folder.h"
#include "engine/station_engine.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qlx;
using namespace qlx::testing;

namespace {

// A datagram socket where a service manager hears from its service (NOTIFY_SOCKET).
class NotifySocket {
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
                m_messages += QString::fromUtf8(buffer, n).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        });
    }
    ~NotifySocket()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isListening() const { return m_notifier != nullptr; }
    QString path() const { return m_path; }
    int count(const QString &message) const { return int(m_messages.count(message)); }
    const QStringList &messages() const { return m_messages; }

private:
    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringList m_messages;
};

// A station folder on the line at 19200 baud, with an answer wait a loaded machine keeps
// (250 ms: the simulator answers from this test's process, and a late answer would drop a
// node from the scan), "Сократить время ожидания" so that an exchange ends as soon as its
// answer is in, a short refresh interval, recording into the database and the daily logs.
void prepareFolder(const QString &dir, const QString &port)
{
    const StationFolder folder(dir);
    QVERIFY(StationEngine::initialiseFolder(folder, port));
    IniFile(folder.iniFile(QStringLiteral("Com_setup_modbus.ini")))
        .writeString(QStringLiteral("ComPort"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
    IniFile(folder.iniFile(QStringLiteral("Time.ini"))).writeInteger(QStringLiteral("Quorlex"), QStringLiteral("TimOut"), 250);
    IniFile qlxn(folder.iniFile(QStringLiteral("QLXN.ini")));
    qlxn.writeBool(QStringLiteral("Network"), QStringLiteral("FastSpeed"), true);
    qlxn.writeInteger(QStringLiteral("Monitor"), QStringLiteral("Time_refresh"), 300);
    qlxn.writeBool(QStringLiteral("Record"), QStringLiteral("in_bd"), true);
}

void addNodes(sim::LineSimulator &sim, const QList<int> &addresses, bool moving)
{
    // Answers at once: a loaded machine's late answer would drop a node from the scan.
    sim.setWireTime(false);
    sim.setLatencyMs(0);
    for (const int a : addresses) {
        sim::NodeConfig config = sim::defaultNode(a);
        config.moving = moving;
        config.baud = 19200;
        sim.addNode(config);
    }
}

// What a log row recorded, without the date and time it was recorded at.
QSet<QString> rowContents(const QList<QStringList> &rows)
{
    QSet<QString> contents;
    for (QStringList fields : rows) {
        fields.remove(1, 2);
        contents.insert(fields.join(QLatin1Char('\t')));
    }
    return contents;
}

QSet<QString> historyContents(const RowProbe &probe)
{
    QSet<QString> contents;
    for (RecordedRow row : probe.history()) {
        row.recTime.clear();
        contents.insert(row.text());
    }
    return contents;
}

// The scans of the stations these tests run end at address 48, above every node of
// their lines: the scan's full reach is the discovery test's.
QProcessEnvironment narrowScan()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QLX_SCAN_LAST"), QStringLiteral("48"));
    return env;
}

void startStation(QProcess &process, const QStringList &arguments, const QProcessEnvironment &extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    env.remove(QStringLiteral("WATCHDOG_USEC"));
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QLX_STATION_PATH), arguments);
}

// Sends SIGTERM and waits (serving the simulator meanwhile) for the end.
bool terminate(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    QSignalSpy done(&process, &QProcess::finished);
    process.terminate();
    return waitUntil([&] { return !done.isEmpty(); }, 120000);
}

} // namespace

class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    // The same still nodes on two lines, one watched by the windowed station started
    // with --autostart, one by the headless station: both record the same rows.
    void recordsWhatTheWindowedStationRecords()
    {
        const QList<int> addresses = {3, 8, 40};
        sim::LineSimulator windowedLine;
        sim::LineSimulator headlessLine;
        QVERIFY(windowedLine.openPty() && headlessLine.openPty());
        addNodes(windowedLine, addresses, false);
        addNodes(headlessLine, addresses, false);
        QTemporaryDir windowedDir;
        QTemporaryDir headlessDir;
        prepareFolder(windowedDir.path(), windowedLine.stationPath());
        prepareFolder(headlessDir.path(), headlessLine.stationPath());

        QProcess windowed;
        QProcess headless;
        startStation(windowed, {QStringLiteral("--home"), windowedDir.path(), QStringLiteral("--autostart")}, narrowScan());
        startStation(headless, {QStringLiteral("--headless"), QStringLiteral("--home"), headlessDir.path()}, narrowScan());
        const RowProbe windowedRows{StationFolder(windowedDir.path())};
        const RowProbe headlessRows{StationFolder(headlessDir.path())};
        const auto threePasses = [&](const RowProbe &probe) { return probe.valueRows().size() >= 3 * addresses.size(); };
        QVERIFY2(waitUntil([&] { return threePasses(windowedRows) && threePasses(headlessRows); }, 240000),
                 headless.readAllStandardError().right(2000).constData());
        QVERIFY(terminate(windowed) && terminate(headless));
        QCOMPARE(windowed.exitCode(), 0);
        QCOMPARE(headless.exitCode(), 0);

        const QSet<QString> values = rowContents(headlessRows.valueRows());
        QCOMPARE(values.size(), addresses.size()); // still nodes: one content per node
        QCOMPARE(values, rowContents(windowedRows.valueRows()));
        QCOMPARE(rowContents(headlessRows.setpointRows()), rowContents(windowedRows.setpointRows()));
        QCOMPARE(historyContents(headlessRows), historyContents(windowedRows));
        QCOMPARE(historyContents(headlessRows).size(), 12 * addresses.size());
        for (const RowProbe *probe : {&windowedRows, &headlessRows})
            QCOMPARE(probe->historyCount(), 12 * int(probe->valueRows().size()));
        QVERIFY(headlessRows.alertRows().isEmpty());
    }

    // As a service: ready and watchdog pings on the notify socket, the event log on
    // standard error with priority prefixes, and SIGTERM ends it with status 0, with
    // whole rows of served values.
    void runsAsAService()
    {
        sim::LineSimulator line;
        QVERIFY(line.openPty());
        addNodes(line, {5, 17}, true);
        QTemporaryDir dir;
        prepareFolder(dir.path(), line.stationPath());
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.isListening());

        QProcess station;
        QProcessEnvironment env = narrowScan();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
        startStation(station, {QStringLiteral("--headless"), QStringLiteral("--home"), dir.path()}, env);
        const RowProbe probe{StationFolder(dir.path())};
        QByteArray journal;
        const auto readJournal = [&] {
            journal += station.readAllStandardError();
            return journal;
        };
        QVERIFY2(waitUntil([&] { return notify.count(QStringLiteral("READY=1")) == 1; }, 60000), readJournal().constData());
        QVERIFY2(waitUntil([&] { return probe.valueRows().size() >= 4; }, 120000), readJournal().constData());
        QVERIFY(waitUntil([&] { return notify.count(QStringLiteral("WATCHDOG=1")) >= 3; }, 30000));

        // A node falls silent: its exclusion is a warning.
        line.node(17)->faults().silent = true;
        QVERIFY2(waitUntil([&] { return probe.alertRows().size() == 1; }, 60000), readJournal().constData());
        QVERIFY(waitUntil([&] { return readJournal().contains("исключен из списка опроса"); }, 10000));

        QVERIFY(terminate(station));
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 0);
        QVERIFY(waitUntil([&] { return notify.count(QStringLiteral("STOPPING=1")) == 1; }, 5000));
        QCOMPARE(notify.messages().indexOf(QStringLiteral("READY=1")), 0);

        const QStringList lines = QString::fromUtf8(readJournal()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        static const QRegularExpression prefixed(QStringLiteral("^<[346]>\\S"));
        for (const QString &l : lines)
            QVERIFY2(prefixed.match(l).hasMatch(), qPrintable(l));
        const auto has = [&](const QString &prefix, const QString &text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const QString &l) { return l.startsWith(prefix) && l.contains(text); });
        };
        QVERIFY(has(QStringLiteral("<4>"), QStringLiteral("Опрос сети ограничен адресами 1-48 (QLX_SCAN_LAST)")));
        QVERIFY(has(QStringLiteral("<6>"), QStringLiteral("Обнаружено узлов - 2")));
        QVERIFY(has(QStringLiteral("<4>"), QStringLiteral("Узел 17 исключен из списка опроса")));
        QVERIFY(has(QStringLiteral("<6>"), QStringLiteral("Получен сигнал SIGTERM")));

        // Whole rows only, each value one the node served.
        const QList<QStringList> rows = probe.valueRows();
        for (const QStringList &fields : rows)
            QVERIFY2(fields.size() >= 15, qPrintable(fields.join('|')));
        QCOMPARE(probe.historyCount(), 12 * int(rows.size()));
        const QString unserved = unservedValues(probe, line);
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved));
    }

    // A station that cannot start says why in one line and ends with status 1.
    void startupErrorIsOneLine_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("denied");
        QTest::addColumn<QString>("says");
        QTest::newRow("no settings") << QString() << false << "Com_setup_modbus.ini";
        QTest::newRow("no port") << "/dev/qlx-no-such-port" << false << "Не могу открыть COM порт /dev/qlx-no-such-port";
        QTest::newRow("no permission") << "sim" << true << "группа dialout";
    }
    void startupErrorIsOneLine()
    {
        QFETCH(QString, port);
        QFETCH(bool, denied);
        QFETCH(QString, says);
        sim::LineSimulator line;
        QVERIFY(line.openPty());
        QTemporaryDir dir;
        openToEveryone(dir.path());
        if (!port.isEmpty())
            prepareFolder(dir.path(), port == QStringLiteral("sim") ? line.stationPath() : port);
        std::unique_ptr<DeniedPort> deny;
        QStringList arguments = {QStringLiteral("--headless"), QStringLiteral("--home"), dir.path()};
        QString program = QStringLiteral(QLX_STATION_PATH);
        if (denied) {
            deny = std::make_unique<DeniedPort>(line.stationPath());
            std::tie(program, arguments) = DeniedPort::command(program, arguments);
        }
        QProcess station;
        QSignalSpy done(&station, &QProcess::finished);
        station.start(program, arguments);
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 60000));
        const QString err = QString::fromUtf8(station.readAllStandardError());
        QCOMPARE(station.exitCode(), 1);
        const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(QStringLiteral("<3>quorlex-station: ")), qPrintable(err));
        QVERIFY2(lines.last().contains(says), qPrintable(err));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^<3>"))).size(), 1);
        if (!denied)
            QCOMPARE(lines.size(), 1);
        QVERIFY(line.frames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
