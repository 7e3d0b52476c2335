/*
 * Builds MqttSettings from the [MQTT] section of MQTT.ini, starting from the struct's defaults.
 * Numbers go through bounded, which checks the range and records each replacement in the caller's
 * corrections list. Texts are trimmed, and an empty host or client id gets a default. Relative
 * certificate paths are resolved against the station folder. The topic prefix loses any trailing
 * slashes and is checked for wildcards. writeEnabled changes only the Enabled key.
 */
#include "base/mqtt_settings.h"

#include "base/ini_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace qlx {

namespace {
const QString kSection = QStringLiteral("MQTT");

// The key as an integer within [min, max]; `fallback` when absent; a value that is not
// a number or below min gives `fallback`, one above max gives max, each said.
int bounded(const IniFile &ini, const QString &key, int fallback, int min, int max, QStringList *corrections)
{
    // An absent key gives the fallback without a report; only a value that is present but unusable
    // is reported.
    if (!ini.hasKey(kSection, key))
        return fallback;
    const QString text = ini.readString(kSection, key).trimmed();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (ok && value >= min && value <= max)
        return int(value);
    // Example: Port=70000 parses but exceeds 65535, so 65535 is used; Port=abc or Port=0 gives the
    // fallback.
    const int used = ok && value > max ? max : fallback;
    if (corrections)
        *corrections << QStringLiteral("Недопустимое значение настройки %1 = \"%2\" (%3, раздел [%4]); используется %5")
                            .arg(key, text, QFileInfo(ini.path()).fileName(), kSection)
                            .arg(used);
    return used;
}

QString filePath(const StationFolder &folder, const QString &path)
{
    // An empty path stays empty; any other path is made absolute from the station folder root.
    if (path.isEmpty())
        return {};
    return QDir(folder.root()).absoluteFilePath(path);
}
} // namespace

QString MqttSettings::path(const StationFolder &folder)
{
    return folder.iniFile(QStringLiteral("MQTT.ini"));
}

MqttSettings MqttSettings::read(const StationFolder &folder, QStringList *corrections)
{
    const IniFile ini(path(folder));
    MqttSettings s;
    s.enabled = ini.readBool(kSection, QStringLiteral("Enabled"), false);
    s.host = ini.readString(kSection, QStringLiteral("Host"), s.host).trimmed();
    if (s.host.isEmpty())
        s.host = QStringLiteral("localhost");
    s.tls = ini.readBool(kSection, QStringLiteral("TLS"), false);
    // TLS is read before Port because it chooses the default port: 8883 with TLS, 1883 without.
    s.port = bounded(ini, QStringLiteral("Port"), s.tls ? kDefaultTlsPort : kDefaultPort, 1, 65535, corrections);
    s.clientId = ini.readString(kSection, QStringLiteral("ClientId")).trimmed();
    // The client id falls back to the machine host name, then to a fixed name if that too is
    // empty.
    if (s.clientId.isEmpty())
        s.clientId = QSysInfo::machineHostName();
    if (s.clientId.isEmpty())
        s.clientId = QStringLiteral("quorlex");
    s.username = ini.readString(kSection, QStringLiteral("Username"));
    s.password = ini.readString(kSection, QStringLiteral("Password"));
    s.caFile = filePath(folder, ini.readString(kSection, QStringLiteral("CAFile")).trimmed());
    s.certFile = filePath(folder, ini.readString(kSection, QStringLiteral("CertFile")).trimmed());
    s.keyFile = filePath(folder, ini.readString(kSection, QStringLiteral("KeyFile")).trimmed());
    s.topic = ini.readString(kSection, QStringLiteral("Topic")).trimmed();
    while (s.topic.endsWith(QLatin1Char('/')))
        s.topic.chop(1);
    // A prefix containing '#' or '+' is replaced and reported; an empty one is replaced without a
    // report. Example: "plant/#/" loses its slash, still contains '#', and becomes quorlex/<client
    // id>.
    if (s.topic.isEmpty() || s.topic.contains(QLatin1Char('#')) || s.topic.contains(QLatin1Char('+'))) {
        const QString used = QStringLiteral("quorlex/") + s.clientId;
        if (!s.topic.isEmpty() && corrections)
            *corrections << QStringLiteral("Недопустимое значение настройки Topic = \"%1\" (MQTT.ini, раздел [MQTT]); "
                                           "используется %2").arg(s.topic, used);
        s.topic = used;
    }
    s.qos = bounded(ini, QStringLiteral("QoS"), kDefaultQoS, 0, 2, corrections);
    s.keepAlive = bounded(ini, QStringLiteral("KeepAlive"), kDefaultKeepAlive, 5, 65535, corrections);
    s.outboxLimitMB = bounded(ini, QStringLiteral("OutboxLimitMB"), kDefaultOutboxLimitMB, 1, 1024 * 1024, corrections);
    const QString protocol = ini.readString(kSection, QStringLiteral("Protocol")).trimmed();
    // Only "5" selects MQTT 5; empty text or "3.1.1" keeps 4 without a report, and anything else
    // keeps 4 and is reported.
    if (protocol == QStringLiteral("5"))
        s.protocol = 5;
    else if (!protocol.isEmpty() && protocol != QStringLiteral("3.1.1") && corrections)
        *corrections << QStringLiteral("Недопустимое значение настройки Protocol = \"%1\" (MQTT.ini, раздел [MQTT]); "
                                       "используется 3.1.1").arg(protocol);
    return s;
}

bool MqttSettings::writeEnabled(const StationFolder &folder, bool on)
{
    IniFile ini(path(folder));
    return ini.writeBool(kSection, QStringLiteral("Enabled"), on);
}

} // namespace qlx
