/*
 * Turns the given root into an absolute path once, resolving a relative one against the current
 * directory, and builds every settings, log, database and report path by joining a fixed subpath
 * to it.
 */
#include "base/station_folder.h"

#include "base/ini_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace qlx {

StationFolder::StationFolder(QString root)
    : m_root(QDir(root).absolutePath())
{
}

StationFolder StationFolder::fromArguments(const QStringList &arguments)
{
    // A --home given as the last argument, with no folder after it, is ignored and the
    // executable's folder rules apply.
    const qsizetype i = arguments.indexOf(QStringLiteral("--home"));
    if (i >= 0 && i + 1 < arguments.size())
        return StationFolder(arguments.at(i + 1));
    const QString program = QCoreApplication::applicationDirPath();
    // Only an exact /usr/bin match switches to the user's writable data folder.
    if (program == QStringLiteral("/usr/bin"))
        return StationFolder(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                 .filePath(QStringLiteral("quorlex")));
    return StationFolder(program);
}

QString StationFolder::iniFile(const QString &name) const
{
    return QDir(m_root).filePath(QStringLiteral("ini/") + name);
}

QString StationFolder::logsDir() const
{
    return QDir(m_root).filePath(QStringLiteral("logs"));
}

QString StationFolder::bdDir() const
{
    return QDir(m_root).filePath(QStringLiteral("bd"));
}

QString StationFolder::reportsDir() const
{
    return QDir(m_root).filePath(QStringLiteral("Reports"));
}

} // namespace qlx
