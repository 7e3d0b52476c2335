// The station folder: where the settings (ini/), daily logs (logs/), database
// link (bd/) and saved reports (Reports/) live. It is the executable's folder
// unless `--home DIR` names another; for the program installed in /usr/bin, where
// nobody may write, it is the user's ~/.local/share/quorlex.
#pragma once

#include <QString>
#include <QStringList>

namespace qlx {

class StationFolder {
public:
    explicit StationFolder(QString root);

    // `--home DIR` from the arguments, else the executable's folder (the user's data
    // folder for the installed program).
    static StationFolder fromArguments(const QStringList &arguments);

    QString root() const { return m_root; }
    QString iniFile(const QString &name) const; // ini/<name>
    // The serial port's settings file, ini/Com_setup_modbus.ini.
    QString portSettingsFile() const { return iniFile(QStringLiteral("Com_setup_modbus.ini")); }
    QString logsDir() const;
    QString bdDir() const;
    QString reportsDir() const;

private:
    QString m_root;
};

} // namespace qlx
