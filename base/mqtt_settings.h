// The MQTT publishing settings, ini/MQTT.ini section [MQTT]. Read once when
// publishing starts; a value out of its range is replaced and the replacement
// said (like the station's other settings). The password is kept here only to
// be handed to the client; nothing prints it.
#pragma once

#include "base/station_folder.h"

#include <QString>
#include <QStringList>

namespace qlx {

struct MqttSettings {
    static constexpr int kDefaultPort = 1883;
    static constexpr int kDefaultTlsPort = 8883;
    static constexpr int kDefaultQoS = 1;
    static constexpr int kDefaultKeepAlive = 60;      // s
    static constexpr int kDefaultOutboxLimitMB = 100;

    bool enabled = false;
    QString host = QStringLiteral("localhost");
    int port = kDefaultPort;
    QString clientId;        // default: the machine's host name
    QString username;        // empty: no user name sent
    QString password;
    bool tls = false;
    QString caFile;          // relative paths are relative to the station folder
    QString certFile;
    QString keyFile;
    QString topic;           // prefix without a trailing '/', default quorlex/<ClientId>
    int qos = kDefaultQoS;   // 0..2
    int keepAlive = kDefaultKeepAlive;
    int outboxLimitMB = kDefaultOutboxLimitMB;
    int protocol = 4;        // 4: MQTT 3.1.1, 5: MQTT 5 ("Protocol" = 3.1.1 or 5)

    // Reads ini/MQTT.ini; `corrections` gets one event-log text for each value replaced.
    static MqttSettings read(const StationFolder &folder, QStringList *corrections = nullptr);
    // "Enabled" written at once (the menu item "Публикация MQTT").
    static bool writeEnabled(const StationFolder &folder, bool on);
    static QString path(const StationFolder &folder);
};

} // namespace qlx
