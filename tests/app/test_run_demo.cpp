// scripts/run-demo.sh as a new user runs it, here without a display (offscreen): in a
// folder that does not exist yet, again in the same folder, and without a folder.
// Each run scans the demo line and polls it (--autostart); a signal to the script
// ends it, and with it every process it started.
#include "tests/fixtures/station_fixture.h"

#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

using namespace qlx;
using namespace qlx::testing;

namespace {

// The demo line's nodes; node 21 falls silent three minutes after the simulator starts.
const QList<int> kDemoNodes = {1, 2, 3, 5, 8, 13, 21, 34};
constexpr int kSilencingNode = 21;

// A scan and a full pass over the nodes take a few minutes on a
// starved machine; only a broken demo waits this long.
constexpr int kPassWaitMs = 900000;
constexpr int kEndWaitMs = 120000;

// What a folder holds for one node.
struct NodeRows {
    qsizetype history = 0;
    qsizetype values = 0;
    qsizetype alerts = 0;
};
using FolderRows = QMap<int, NodeRows>;

FolderRows rowsOf(const RowProbe &probe)
{
    FolderRows rows;
    for (const int address : kDemoNodes)
        rows[address] = {probe.history(address).size(), probe.valueRows(address).size(),
                         probe.alertRows(address).size()};
    return rows;
}

// A polling pass was recorded since `before`: every node of the line has twelve more
// history rows and one more value-log row, the node going silent instead at least an
// alert (silent before the pass reached it).
bool passRecorded(const FolderRows &now, const FolderRows &before)
{
    for (const int address : kDemoNodes) {
        const NodeRows &n = now.value(address);
        const NodeRows &b = before.value(address);
        const bool recorded = n.history >= b.history + 12 && n.values >= b.values + 1;
        if (!recorded && !(address == kSilencingNode && n.alerts > b.alerts))
            return false;
    }
    return true;
}

// Processes of a session, but for those that have ended and wait to be reaped.
QList<int> sessionProcesses(qint64 session)
{
    QList<int> found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool isPid = false;
        const int pid = it.fileName().toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp session ...": the name may hold anything, so the
        // fields are counted after its closing parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields.at(3).toLongLong() == session && fields.at(0) != "Z")
            found << pid;
    }
    return found;
}

// The demo script started as a user starts it, in a session of its own so that
// everything it starts can be found.
class Demo {
public:
    explicit Demo(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QLX_BUILD_DIR"), QStringLiteral(QLX_BUILD_DIR));
        // The station's scans end at the demo line's last node: the scan's full reach is
        // the discovery test's.
        env.insert(QStringLiteral("QLX_SCAN_LAST"), QStringLiteral("34"));
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start(QStringLiteral("bash"),
                        QStringList{QStringLiteral(QLX_SOURCE_DIR "/scripts/run-demo.sh"), QStringLiteral("--no-setup")}
                            + arguments);
    }
    // A test that failed half-way leaves nothing running: the script and what it
    // started share its process group.
    ~Demo()
    {
        if (m_process.state() != QProcess::NotRunning && !end()) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(10000);
        }
    }

    QProcess &process() { return m_process; }

    // The script's own output so far, for messages.
    QString output()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return QString::fromUtf8(m_out + m_err).right(3000);
    }
    QByteArray standardOutput()
    {
        output();
        return m_out;
    }

    // SIGTERM to the script alone, as `kill PID` gives it; true when it ended by itself.
    bool end()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, kEndWaitMs);
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// The condition, looked at no more than once a second (it reads a database and
// files); in between its last answer stands.
std::function<bool()> everySecond(std::function<bool()> condition)
{
    struct Last {
        QElapsedTimer clock;
        bool answer = false;
    };
    auto last = std::make_shared<Last>();
    return [condition = std::move(condition), last] {
        if (!last->clock.isValid() || last->clock.elapsed() >= 1000) {
            last->clock.start();
            last->answer = condition();
        }
        return last->answer;
    };
}

} // namespace

class TestRunDemo : public QObject {
    Q_OBJECT
private slots:
    // A folder that does not exist yet is made, then the same folder is used again:
    // each time the station scans the demo line, records a polling pass into the
    // folder's database and value log, and ends with the script, the simulator too.
    void newFolderThenTheSameAgain()
    {
        QTemporaryDir parent;
        const QString home = parent.filePath(QStringLiteral("new/station"));
        const RowProbe probe{StationFolder(home)};
        FolderRows before;
        for (const char *run : {"new folder", "existing folder"}) {
            Demo demo({home, QStringLiteral("--"), QStringLiteral("--autostart")});
            QVERIFY2(demo.process().waitForStarted(), run);
            const qint64 session = demo.process().processId();
            const auto recordedOrEnded = [&] {
                return demo.process().state() == QProcess::NotRunning || passRecorded(rowsOf(probe), before);
            };
            QVERIFY2(waitUntil(everySecond(recordedOrEnded), kPassWaitMs),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(run), demo.output())));
            QVERIFY2(demo.process().state() == QProcess::Running, qPrintable(demo.output()));
            // The station found nothing but the demo line's nodes.
            for (const RecordedRow &row : probe.history())
                QVERIFY2(kDemoNodes.contains(row.sensor), qPrintable(row.text()));

            QVERIFY2(demo.end(), qPrintable(demo.output()));
            QCOMPARE(demo.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(demo.process().exitCode(), 0); // the station closed as "Выход" does
            QCOMPARE(sessionProcesses(session), QList<int>{});
            QVERIFY(!QFileInfo::exists(home + QStringLiteral("/line"))); // the simulator took its link away
            before = rowsOf(probe);
        }
    }

    // Without a folder the demo runs in a temporary one and removes it at the end.
    void temporaryFolderIsRemoved()
    {
        Demo demo({});
        QVERIFY(demo.process().waitForStarted());
        const qint64 session = demo.process().processId();
        QString home;
        QVERIFY2(waitUntil(everySecond(
                     [&] {
                         const QByteArray out = demo.standardOutput();
                         const qsizetype at = out.indexOf("Station folder: ");
                         if (at < 0 || !out.mid(at).contains(','))
                             return false;
                         home = QString::fromUtf8(out.mid(at + 16, out.indexOf(' ', at + 16) - at - 16)).remove(QLatin1Char(','));
                         // The station is up once it has opened its daily logs.
                         return !RowProbe(StationFolder(home)).logFiles(QStringLiteral("log_")).isEmpty();
                     }),
                     kEndWaitMs),
                 qPrintable(demo.output()));
        QVERIFY(QFileInfo(home).isDir());
        QVERIFY(demo.end());
        QCOMPARE(demo.process().exitCode(), 0);
        QVERIFY2(!QFileInfo::exists(home), qPrintable(home));
        QCOMPARE(sessionProcesses(session), QList<int>{});
    }

    // A mistyped option is refused before anything starts.
    void unknownOptionIsRefused()
    {
        Demo demo({QStringLiteral("--autostart")});
        QVERIFY(demo.process().waitForFinished(kEndWaitMs));
        QCOMPARE(demo.process().exitCode(), 2);
        QVERIFY2(demo.output().contains(QStringLiteral("unknown option --autostart")), qPrintable(demo.output()));
    }
};

QTEST_GUILESS_MAIN(TestRunDemo)
#include "test_run_demo.moc"
