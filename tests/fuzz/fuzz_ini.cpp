// The settings files (ini/QLXN.ini as the station reads it). Input: the file's bytes.
//
// Properties: a file that is no settings file gives the defaults and is left
// untouched until a setting changes; in a readable file, a setting written reads
// back as written and leaves every other setting as it was.
#include "fuzz_support.h"

#include "base/ini_file.h"
#include "base/station_folder.h"
#include "base/station_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qlx;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

const QList<std::pair<QString, QString>> &keys()
{
    static const QList<std::pair<QString, QString>> all = {
        {QStringLiteral("Network"), QStringLiteral("FastSpeed")}, {QStringLiteral("Monitor"), QStringLiteral("Time_refresh")},
        {QStringLiteral("Monitor"), QStringLiteral("Node_retry")}, {QStringLiteral("Record"), QStringLiteral("in_bd")},
        {QStringLiteral("Record"), QStringLiteral("in_file")},     {QStringLiteral("Quorlex"), QStringLiteral("TimOut")},
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where there is a tmpfs: every settings write ends in fsync.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/qlx-fuzz-ini-XXXXXX")
                                                                        : QDir::tempPath() + QStringLiteral("/qlx-fuzz-ini-XXXXXX"));
    FUZZ_CHECK(dir.isValid());
    const StationFolder folder(dir.path());
    QDir().mkpath(dir.filePath(QStringLiteral("ini")));
    const QString path = folder.iniFile(QStringLiteral("QLXN.ini"));
    QFile::remove(path + QStringLiteral(".bad"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    put(path, bytes);

    IniFile ini(path);
    const bool readable = ini.readableAsSettings();
    {
        StationSettings settings(folder);
        const bool inBd = settings.recordInDb();
        const bool inFile = settings.recordInFile();
        const int refresh = settings.refreshInterval();
        const int retry = settings.takeNodeRetry();
        FUZZ_CHECK(refresh >= 1 && refresh <= StationSettings::kDayMs);
        FUZZ_CHECK(retry >= 0 && retry <= StationSettings::kDayMs / 1000);
        if (!readable) {
            FUZZ_CHECK(!inBd && inFile && !settings.fastSpeed());
            FUZZ_CHECK(refresh == StationSettings::kDefaultRefreshInterval);
            FUZZ_CHECK(retry == StationSettings::kDefaultNodeRetry);
            FUZZ_CHECK(!settings.takeCorrections().isEmpty());
            // Storing the settings in use changes nothing.
            settings.setRecordInDb(inBd);
            settings.setRecordInFile(inFile);
            settings.setRefreshInterval(refresh);
            FUZZ_CHECK(contents(path) == bytes);
            // A change the operator makes starts a new file; the old one is kept.
            settings.setRecordInDb(true);
            FUZZ_CHECK(contents(path + QStringLiteral(".bad")) == bytes);
            FUZZ_CHECK(IniFile(path).readableAsSettings());
            FUZZ_CHECK(settings.recordInDb() && StationSettings(folder).recordInDb());
            return 0;
        }
    }

    // A readable file: one setting written reads back, the others stay.
    put(path, bytes);
    QList<QString> before;
    for (const auto &[section, key] : keys())
        before << ini.readString(section, key, QStringLiteral("\x01"));
    const int value = int(size % 100000);
    if (!ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("Time_refresh"), value))
        return 0; // the folder cannot be written: nothing to compare
    FUZZ_CHECK(ini.readInteger(QStringLiteral("Monitor"), QStringLiteral("Time_refresh"), -1) == value);
    for (int i = 0; i < keys().size(); ++i) {
        if (keys()[i].second == QStringLiteral("Time_refresh"))
            continue;
        FUZZ_CHECK(ini.readString(keys()[i].first, keys()[i].second, QStringLiteral("\x01")) == before[i]);
    }
    FUZZ_CHECK(ini.readableAsSettings());
    return 0;
}
