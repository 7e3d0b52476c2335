// A station process for the Will test: publishes as its folder's ini/MQTT.ini says,
// prints "connected" once the broker took the connection, and runs until killed.
#include "engine/station_engine.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mqtt_station_helper FOLDER\n");
        return 2;
    }
    qlx::StationEngine engine{qlx::StationFolder(QString::fromLocal8Bit(argv[1]))};
    QObject::connect(&engine.mqtt(), &qlx::MqttPublisher::connectedChanged, [](bool up) {
        if (up) {
            std::printf("connected\n");
            std::fflush(stdout);
        }
    });
    engine.mqtt().applySettings();
    return app.exec();
}
