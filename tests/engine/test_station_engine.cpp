// The engine object: a station folder made ready by --init, and the settings it
// takes into the line and polling.
#include "base/ini_file.h"
#include "base/station_folder.h"
#include "line/comport.h"
#include "engine/station_engine.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qlx;

// Runs each private slot as a Qt test case; each case makes its own temporary station folder, so
// no case sees another's files.
class TestStationEngine : public QObject {
    Q_OBJECT
private slots:
    void stationFolderInit()
    {
        QTemporaryDir dir;
        const StationFolder folder(dir.filePath(QStringLiteral("station")));
        // Creates the folder tree and its settings files, and writes the given port name into
        // Com_setup_modbus.ini; it returns false if this fails.
        QVERIFY(StationEngine::initialiseFolder(folder, QStringLiteral("/dev/ttyUSB3")));
        for (const char *sub : {"ini", "logs", "bd", "Reports"})
            QVERIFY(QDir(folder.root()).exists(QString::fromLatin1(sub)));
        ComPort port;
        port.loadSettings(IniFile(folder.iniFile(QStringLiteral("Com_setup_modbus.ini"))));
        QCOMPARE(port.settings().port, QStringLiteral("/dev/ttyUSB3"));
        // Nothing chose a speed, so a freshly initialised port file loads as 9600 baud.
        QCOMPARE(port.settings().baud(), 9600);
        // The root is the absolute form of the path that follows "--home" in the argument list.
        QCOMPARE(StationFolder::fromArguments({QStringLiteral("x"), QStringLiteral("--home"), dir.path()}).root(),
                 QDir(dir.path()).absolutePath());
    }

    void settingsReachTheLineAndPolling()
    {
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QStringLiteral("/dev/ttyUSB3")));
        // TimOut 60 is within the accepted range, so it reaches the line unchanged as its answer
        // wait.
        IniFile(folder.iniFile(QStringLiteral("Time.ini"))).writeInteger(QStringLiteral("Quorlex"), QStringLiteral("TimOut"), 60);
        IniFile qlxn(folder.iniFile(QStringLiteral("QLXN.ini")));
        qlxn.writeBool(QStringLiteral("Network"), QStringLiteral("FastSpeed"), true);
        qlxn.writeInteger(QStringLiteral("Monitor"), QStringLiteral("Time_refresh"), 30000);

        StationEngine engine(folder);
        // Port settings are loaded before applySettings, the order every test here keeps.
        engine.station().load_port_settings();
        engine.applySettings();
        QCOMPARE(engine.station().line().answerWait(), 60);
        QVERIFY(engine.station().line().fastSpeed());
        // Time_refresh 30000 is below the 86400000 bound, so polling takes it as it stands.
        QCOMPARE(engine.polling().interval(), 30000);
        QCOMPARE(engine.station().lineSpeedText(), QStringLiteral("9600"));
        QVERIFY(engine.openDailyLogs());
        // On failure the engine's database error text is printed with the check.
        QVERIFY2(engine.openDatabase(), qPrintable(engine.databaseError()));
    }

    // A value no station can run with is replaced or bounded, and the event log names
    // the key, the value found and the value used.
    void settingsOutOfRangeAreReplacedAndSaid_data()
    {
        // Each row gives the file, section and key to write, the text written, the value expected
        // in use, and whether the event log must report the replacement.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("used");
        QTest::addColumn<bool>("said");
        const QString time = QStringLiteral("Time.ini"), qlxn = QStringLiteral("QLXN.ini"),
                      com = QStringLiteral("Com_setup_modbus.ini");
        // TimOut: 0, negative or non-numeric text falls back to 100, and anything above 10000 is
        // bounded to 10000; exactly 10000 is kept and not reported.
        QTest::newRow("TimOut 0") << time << "Quorlex" << "TimOut" << "0" << 100 << true;
        QTest::newRow("TimOut negative") << time << "Quorlex" << "TimOut" << "-5" << 100 << true;
        QTest::newRow("TimOut not a number") << time << "Quorlex" << "TimOut" << "abc" << 100 << true;
        QTest::newRow("TimOut a day") << time << "Quorlex" << "TimOut" << "86400000" << 10000 << true;
        QTest::newRow("TimOut beyond 10 s") << time << "Quorlex" << "TimOut" << "10001" << 10000 << true;
        QTest::newRow("TimOut 10 s") << time << "Quorlex" << "TimOut" << "10000" << 10000 << false;
        // Time_refresh: a negative value becomes 5000 and is reported, while 0 also becomes 5000
        // but is not reported.
        QTest::newRow("Time_refresh negative") << qlxn << "Monitor" << "Time_refresh" << "-1" << 5000 << true;
        QTest::newRow("Time_refresh beyond a day") << qlxn << "Monitor" << "Time_refresh" << "90000000" << 86400000 << true;
        QTest::newRow("Time_refresh 0") << qlxn << "Monitor" << "Time_refresh" << "0" << 5000 << false;
        // Node_retry is in seconds: a negative value becomes 60, 0 stays 0 without a report, and
        // 100000 is bounded to 86400.
        QTest::newRow("Node_retry negative") << qlxn << "Monitor" << "Node_retry" << "-3" << 60 << true;
        QTest::newRow("Node_retry 0: never") << qlxn << "Monitor" << "Node_retry" << "0" << 0 << false;
        QTest::newRow("Node_retry beyond a day") << qlxn << "Monitor" << "Node_retry" << "100000" << 86400 << true;
        // A custom speed of 0 or 99999999 falls back to 9600 and is reported; 31250 is used as
        // given.
        QTest::newRow("custom speed 0") << com << "ComPort" << "CustomBaudRate" << "0" << 9600 << true;
        QTest::newRow("custom speed too high") << com << "ComPort" << "CustomBaudRate" << "99999999" << 9600 << true;
        QTest::newRow("custom speed 31250") << com << "ComPort" << "CustomBaudRate" << "31250" << 31250 << false;
    }

    void settingsOutOfRangeAreReplacedAndSaid()
    {
        QFETCH(QString, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(int, used);
        QFETCH(bool, said);
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QStringLiteral("/dev/ttyUSB3")));
        IniFile ini(folder.iniFile(file));
        // CustomBaudRate is only taken when BaudRate says "Custom", so that is written first.
        if (key == QStringLiteral("CustomBaudRate"))
            ini.writeString(section, QStringLiteral("BaudRate"), QStringLiteral("Custom"));
        ini.writeString(section, key, text);

        StationEngine engine(folder);
        engine.station().load_port_settings();
        engine.applySettings();
        // Each key is read back from what uses it; polling keeps the node retry in milliseconds,
        // so a file value of 60 s reads 60000 and is divided by 1000.
        int inUse = 0;
        if (key == QStringLiteral("TimOut"))
            inUse = engine.station().line().answerWait();
        else if (key == QStringLiteral("Time_refresh"))
            inUse = engine.polling().interval();
        else if (key == QStringLiteral("Node_retry"))
            inUse = engine.polling().nodeRetryInterval() / 1000;
        else
            inUse = engine.station().comPort().settings().baud();
        QCOMPARE(inUse, used);
        // Keeps only event-log lines that mention the key's name.
        const QStringList lines = engine.station().eventLog().lines().filter(key);
        if (!said) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
            return;
        }
        // A replacement is reported once, quoting the text found and ending with the value used,
        // e.g. "0" … "используется 100".
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("\"%1\"").arg(text))
                     && lines.first().endsWith(QStringLiteral("используется %1").arg(used)),
                 qPrintable(lines.first()));
        // For TimOut the corrected value is also written back to the file, so "0" reads back as
        // 100.
        if (key == QStringLiteral("TimOut")) // the value in use is what the file keeps
            QCOMPARE(IniFile(folder.iniFile(file)).readInteger(section, key, 0), used);
    }

    // A settings file of binary garbage is said, its settings are the defaults for the
    // run, and the file stays as it is until the operator changes a setting.
    void unreadableSettingsFileIsSaidAndKept()
    {
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QStringLiteral("/dev/ttyUSB3")));
        const QString path = folder.iniFile(QStringLiteral("QLXN.ini"));
        QByteArray garbage;
        // 512 fixed bytes from a formula; every newline byte is then turned into 'x'.
        for (int i = 0; i < 512; ++i)
            garbage.append(char((i * 37 + 11) & 0xFF));
        garbage.replace("\n", "x");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(garbage);
        }
        // Reads the file as it is now on disk, or gives an empty array if it cannot be opened.
        const auto contents = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        {
            // The engine lives in its own scope, so it is closed and destroyed before the checks
            // below read the folder.
            StationEngine engine(folder);
            engine.station().load_port_settings();
            engine.applySettings();
            // Exactly one event-log line names the file, and it says the file cannot be read.
            const QStringList said = engine.station().eventLog().lines().filter(QStringLiteral("QLXN.ini"));
            QCOMPARE(said.size(), 1);
            QVERIFY2(said.first().contains(QStringLiteral("не читается")), qPrintable(said.first()));
            // With the file unreadable, polling runs on the default refresh interval and node
            // retry.
            QCOMPARE(engine.polling().interval(), StationSettings::kDefaultRefreshInterval);
            QCOMPARE(engine.polling().nodeRetryInterval(), StationSettings::kDefaultNodeRetry * 1000);
            StationSettings &settings = engine.station().settings();
            // The defaults are: no recording to the database, recording to files on.
            QVERIFY(!settings.recordInDb());
            QVERIFY(settings.recordInFile());
            // Closing stores the choices in use: they are the defaults, so nothing is written.
            settings.setRecordInDb(false);
            settings.setRecordInFile(true);
            // Setting values equal to the defaults leaves the garbage file byte for byte as it
            // was.
            QCOMPARE(contents(), garbage);
            // The operator's change starts a new file; the unreadable one is kept beside it.
            settings.setRecordInDb(true);
        }
        // A fresh read finds the operator's change in the new file, and no corrections are pending
        // for it.
        QVERIFY(StationSettings(folder).recordInDb());
        QVERIFY(StationSettings(folder).takeCorrections().isEmpty());
        // The unreadable contents now sit beside the new file under the same name plus ".bad".
        QFile bad(path + QStringLiteral(".bad"));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), garbage);
    }

    // Initialised with an empty port name; QLXN.ini then has no Node_retry key.
    void nodeRetryKeyIsWrittenWhenAbsent()
    {
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        StationEngine engine(folder);
        engine.applySettings();
        // The missing key gives the default of 60 s, which polling holds as 60000 ms.
        QCOMPARE(engine.polling().nodeRetryInterval(), 60000);
        // The default -1 tells a missing key apart from a written one; the key now holds 60.
        QCOMPARE(IniFile(folder.iniFile(QStringLiteral("QLXN.ini"))).readInteger(QStringLiteral("Monitor"),
                                                                                  QStringLiteral("Node_retry"), -1),
                 60);
        // Filling in a missing key is not reported in the event log.
        QVERIFY(engine.station().eventLog().lines().isEmpty());
    }

    // A port settings file that names no port leaves the built-in one, and says so
    // before anything opens it.
    void portSettingsWithoutAPortAreSaid()
    {
        QTemporaryDir dir;
        const StationFolder folder(dir.path());
        QVERIFY(StationEngine::initialiseFolder(folder, QString()));
        QFile file(folder.iniFile(QStringLiteral("Com_setup_modbus.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A file without a port key makes the port settings keep the built-in port ttyS0.
        file.write("garbage\r\n");
        file.close();
        StationEngine engine(folder);
        // Loading still succeeds even though the file names no port.
        QVERIFY(engine.station().load_port_settings());
        QCOMPARE(engine.station().comPort().settings().port, QStringLiteral("ttyS0"));
        const QStringList lines = engine.station().eventLog().lines().filter(QStringLiteral("Com_setup_modbus.ini"));
        QCOMPARE(lines.size(), 1);
        // The report ends with the port that will be used.
        QVERIFY(lines.first().endsWith(QStringLiteral("используется порт ttyS0")));
    }

    // The recording choice: a target counts only while it can be recorded to, and
    // observers hear of every change and of nothing else.
    void recordingChoiceCountsOnlyWhatCanBeRecorded()
    {
        QTemporaryDir dir;
        StationEngine engine{StationFolder(dir.path())};
        RecordingChoice &choice = engine.recording();
        // As a new menu item: enabled, not ticked.
        QVERIFY(choice.databaseAvailable() && choice.filesAvailable());
        QVERIFY(!choice.toDatabase() && !choice.toFiles());
        // Counts each emission of changed from here on.
        QSignalSpy changed(&choice, &RecordingChoice::changed);
        choice.setDatabaseChosen(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(choice.toDatabase());
        QVERIFY(!choice.toFiles());
        choice.setDatabaseChosen(true); // no change, no signal
        QCOMPARE(changed.count(), 1);
        // Chosen stays true, but toDatabase needs the target to be both chosen and available, so
        // this is a change and emits once.
        choice.setDatabaseAvailable(false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(choice.databaseChosen());
        QVERIFY(!choice.toDatabase());
        choice.setFilesChosen(true);
        choice.setFilesAvailable(false);
        // Choosing files gives the third signal and making them unavailable the fourth.
        QCOMPARE(changed.count(), 4);
        QVERIFY(!choice.toFiles());
        choice.setFilesAvailable(true);
        QVERIFY(choice.toFiles());
        // Becoming available again turns toFiles back on, which gives the fifth signal.
        QCOMPARE(changed.count(), 5);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestStationEngine)
#include "test_station_engine.moc"
