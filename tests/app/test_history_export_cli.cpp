// The history export without a window: `quorlex-station --export` on a machine
// without a display writes both files and exits 0, or says what failed and exits
// non-zero (2 for a mistyped command, a reversed period included; 3 for a period
// without rows, which writes nothing), and never replaces an existing file.
#include "storage/daily_logs.h"

#include "tests/fixtures/history_fixture.h"

#include <QProcess>

using namespace qlx;
using namespace qlx::testing;

namespace {

// Outcome of one station run; status stays -1 when the process did not finish in time or did not
// exit normally, so any comparison with an expected status then fails.
struct Run {
    int status = -1;
    QString errors;
};

// Runs the station with no display at all: the xcb plugin would abort if touched.
Run station(const QStringList &arguments)
{
    // The station is run as a separate process, so its exit status and standard error are what the
    // tests check.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both display variables are removed while the xcb platform is still forced, so any step that
    // touched the window system would make the run fail; a clean export shows the export path
    // never does.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QLX_STATION_PATH), arguments);
    // Waits up to five minutes; a timeout or a crash returns the default Run, with status -1 and
    // no error text.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    // Only standard error is kept, decoded with the local 8-bit codec; standard output is ignored.
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
}

// A missing or unreadable file reads as an empty array, so a comparison with expected contents
// fails instead of erroring.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestHistoryExportCli : public QObject {
    Q_OBJECT

private slots:
    void exportsThePeriod();
    void refuses_data();
    void refuses();
};

// Both ends of the period are inclusive: the row at the --to time is exported, while node 6's row
// one second later is left out.
void TestHistoryExportCli::exportsThePeriod()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    QVERIFY(db.poll(5, at("01.03.2026 10:00:00"), 0, 2));
    QVERIFY(db.poll(5, at("01.03.2026 10:00:07"), 10, 1));
    QVERIFY(db.poll(6, at("01.03.2026 10:00:08"), 20, 1));
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("сутки.txt"));
    const QStringList args{"--home", db.root(), "--export", file, "--from", "01.03.2026 10:00:00",
                           "--to", "01.03.2026 10:00:07"};
    const Run run = station(args);
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.status, 0);
    // Expected bytes are CP1251 with CRLF line ends, a blank line after the header, decimal commas
    // and the newest row first.
    QCOMPARE(fileBytes(file), to_cp1251(QStringLiteral("Дата/Время   Узел   Канал   Нижний уровень   Измерение   Верхний уровень\r\n\r\n"
                                                       "01.03.2026 10:00:07   5   1   -1,5   11,1   100,25\r\n"
                                                       "01.03.2026 10:00:00   5   1   -1,5   1,1   100,25\r\n"
                                                       "01.03.2026 10:00:00   5   2   -1,5   2   100,25\r\n")));
    // A second file, named with a 2 before the extension, is written beside the first; only its
    // last line is checked, with its 30 trailing blanks.
    QVERIFY(fileBytes(out.filePath(QStringLiteral("сутки2.txt"))).endsWith(
        to_cp1251(QStringLiteral("\r\n01.03.2026 10:00:00   5   1,1   2") + QString(30, u' ') + QStringLiteral("\r\n"))));

    // A period without rows writes nothing and says so, with its own status.
    const QString none = out.filePath(QStringLiteral("пусто.txt"));
    const Run empty = station({"--home", db.root(), "--export", none, "--from", "01.03.2026 11:00:00", "--to",
                               "01.03.2026 12:00:00"});
    // Status 3 is kept apart from failures, and neither file name may exist afterwards.
    QCOMPARE(empty.status, 3);
    QVERIFY2(empty.errors.contains(QStringLiteral("записей нет")), qPrintable(empty.errors));
    QVERIFY(!QFileInfo::exists(none));
    QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("пусто2.txt"))));

    // Run again: the files are there and stay as they are.
    const QByteArray before = fileBytes(file);
    // Same arguments again: status 1, the message names the path, and the bytes are unchanged.
    const Run again = station(args);
    QCOMPARE(again.status, 1);
    QVERIFY2(again.errors.contains(file), qPrintable(again.errors));
    QCOMPARE(fileBytes(file), before);
}

// Each row gives the arguments, the expected status and text expected in standard error; an empty
// text matches any output, as for help.
void TestHistoryExportCli::refuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QString from = QStringLiteral("01.03.2026 10:00:00");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QString();
    QTest::newRow("unknown option") << QStringList{"--exprot", "x.txt"} << 2 << "unknown option --exprot";
    QTest::newRow("no value") << QStringList{"--export"} << 2 << "--export needs a value";
    QTest::newRow("no end") << QStringList{"--export", "x.txt", "--from", from} << 2 << "--from and --to";
    QTest::newRow("mistyped time") << QStringList{"--export", "x.txt", "--from", from, "--to", "2026-03-01 10:00"}
                                   << 2 << "--from and --to";
    QTest::newRow("period reversed") << QStringList{"--export", "x.txt", "--from", "01.03.2026 10:00:01", "--to", from}
                                     << 2 << "--from must not come after --to";
    QTest::newRow("unknown format") << QStringList{"--export", "x.pdf", "--from", from, "--to", from} << 2 << ".htm, .xls or .txt";
    // Well-formed arguments, but the home holds no database, so the run fails with status 1.
    QTest::newRow("no database") << QStringList{"--export", "x.txt", "--from", from, "--to", from} << 1
                                 << "Запись в базу данных невозможна";
}

void TestHistoryExportCli::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    // The current folder is the empty home, so a relative x.txt would land in it; the last check
    // proves none was written.
    QTemporaryDir home; // no bd/ in it
    QDir::setCurrent(home.path());
    const Run run = station(QStringList{"--home", home.path()} + arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.errors.contains(says), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("x.txt"))));
}

// No widget is shown by this test itself, so the runner needs no GUI application.
QTEST_GUILESS_MAIN(TestHistoryExportCli)
#include "test_history_export_cli.moc"
