// Ports that keep their names: a stored name that is a symbolic link is followed at
// every open, the stable names of the serial adapters are listed with their devices,
// and a port this user may not open is said to need the dialout group.
#include "tests/fixtures/denied_port.h"
#include "tests/fixtures/sim_fixture.h"

#include "line/frames.h"

#include <QFile>
#include <QTemporaryDir>

using namespace qlx;
using namespace qlx::testing;

namespace {

// Which address answered an identify probe to `address` over `port`; 0 for none.
int answeringAddress(ComPort &port, int address)
{
    Transaction line(port);
    line.setAnswerWait(100);
    const QByteArray answer = run(line.Timed_exchange(Build_identify(address), 13));
    return answer.size() >= 4 ? quint8(answer.at(0)) : 0;
}

bool addNode(sim::LineSimulator &sim, int address)
{
    if (!sim.openPty())
        return false;
    sim::NodeConfig config = sim::defaultNode(address);
    config.moving = false;
    sim.addNode(config);
    return true;
}

} // namespace

class TestPortNames : public QObject {
    Q_OBJECT
private slots:
    // The link moves to another adapter (another pseudo-terminal) between two opens:
    // the second open finds the node behind its new end.
    void linkIsFollowedAtEveryOpen()
    {
        QTemporaryDir dir;
        sim::LineSimulator first;
        sim::LineSimulator second;
        QVERIFY(addNode(first, 5) && addNode(second, 9));
        const QString link = dir.filePath(QStringLiteral("usb-Quorlex_RS485_A1-if00-port0"));
        QVERIFY(first.makeLink(link));

        ComPort port;
        PortSettings settings;
        settings.port = link;
        port.setSettings(settings);
        port.open();
        QCOMPARE(port.devicePath(), QFileInfo(first.stationPath()).canonicalFilePath());
        QCOMPARE(answeringAddress(port, 5), 5);
        port.close();

        QVERIFY(QFile::remove(link));
        QVERIFY(second.makeLink(link));
        port.open();
        QCOMPARE(port.devicePath(), QFileInfo(second.stationPath()).canonicalFilePath());
        QCOMPARE(port.settings().port, link); // the stored name stays the link
        QCOMPARE(answeringAddress(port, 9), 9);
        QCOMPARE(answeringAddress(port, 5), 0);
        port.close();

        // A link whose adapter is gone cannot be opened, and says which name it was.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), link));
        try {
            port.open();
            QFAIL("a dangling link opened");
        } catch (const PortError &e) {
            QVERIFY2(e.message().startsWith(link), qPrintable(e.message()));
            QVERIFY(!e.permissionDenied());
        }
    }

    void stableNamesAreListedWithTheirDevices()
    {
        QTemporaryDir dir;
        sim::LineSimulator line;
        QVERIFY(addNode(line, 5));
        const QString device = QFileInfo(line.stationPath()).canonicalFilePath();
        QVERIFY(QFile::link(line.stationPath(), dir.filePath(QStringLiteral("usb-FTDI_B-if00-port0"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), dir.filePath(QStringLiteral("usb-FTDI_A-gone"))));
        QFile plain(dir.filePath(QStringLiteral("usb-plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const QList<StablePortName> names = stable_port_names(dir.path());
        QCOMPARE(names.size(), 1);
        QCOMPARE(names.first().path, dir.filePath(QStringLiteral("usb-FTDI_B-if00-port0")));
        QCOMPARE(names.first().device, device);
        QCOMPARE(stable_port_names(dir.filePath(QStringLiteral("no-such-folder"))).size(), 0);

        QCOMPARE(port_device_path(QStringLiteral("ttyS0")), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(port_device_path(names.first().path), device);
    }

    // The device is there, but this user may not read and write it.
    void portWithoutPermissionNamesDialout()
    {
        sim::LineSimulator line;
        QVERIFY(addNode(line, 5));
        DeniedPort denied(line.stationPath());
        ComPort port;
        PortSettings settings;
        settings.port = line.stationPath();
        port.setSettings(settings);
        std::optional<PortError> error;
        {
            DeniedPort::ActingUser user;
            try {
                port.open();
            } catch (const PortError &e) {
                error = e;
            }
        }
        QVERIFY(!port.isOpen());
        QVERIFY(error);
        QVERIFY2(error->permissionDenied(), error->what());
        QVERIFY2(error->message().contains(QStringLiteral("группа dialout")), error->what());
        QVERIFY2(error->message().contains(line.stationPath()), error->what());

        // A port that is not there at all is no matter of permission.
        settings.port = QStringLiteral("/dev/qlx-no-such-port");
        port.setSettings(settings);
        try {
            port.open();
            QFAIL("a missing port opened");
        } catch (const PortError &e) {
            QVERIFY(!e.permissionDenied());
        }
    }
};

QTEST_GUILESS_MAIN(TestPortNames)
#include "test_port_names.moc"
