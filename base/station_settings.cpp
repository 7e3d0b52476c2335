/*
 * Reads and writes the station's two settings files, with one unreadable flag per file set at
 * construction. Integer reads go through checkedInteger, which bounds values and collects one
 * correction text per bad value. Boolean reads fall back to their defaults while their file is
 * unreadable. Every setter passes the value in use to write, which leaves an unreadable file alone
 * unless the value changes.
 */
#include "base/station_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace qlx {

namespace {
const QString kNetwork = QStringLiteral("Network");
const QString kMonitor = QStringLiteral("Monitor");
const QString kRecord = QStringLiteral("Record");
const QString kQuorlex = QStringLiteral("Quorlex");

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

StationSettings::StationSettings(const StationFolder &folder)
    : m_qlxn(folder.iniFile(QStringLiteral("QLXN.ini"))),
      m_time(folder.iniFile(QStringLiteral("Time.ini")))
{
    // Each pair holds a member file and its flag, so both files are checked in one loop.
    for (const auto &[ini, unreadable] : {std::pair{&m_qlxn, &m_qlxnUnreadable}, std::pair{&m_time, &m_timeUnreadable}}) {
        *unreadable = !ini->readableAsSettings();
        if (*unreadable)
            m_corrections << QStringLiteral("Файл настроек %1 не читается как файл настроек; используются значения "
                                            "по умолчанию, файл не перезаписывается, пока настройки не изменены")
                                 .arg(QDir::toNativeSeparators(ini->path()));
    }
}

void StationSettings::write(IniFile &ini, bool &unreadable, const QString &section, const QString &key,
                            const QString &value, const QString &inUse)
{
    if (unreadable) {
        // Saving a value equal to the default in use leaves the unreadable file untouched.
        if (value == inUse)
            return;
        // The operator changed a setting: the new file starts afresh, the old one is kept.
        const QString bad = ini.path() + QStringLiteral(".bad");
        // Any older .bad is removed so the rename can succeed; if the rename still fails, the
        // unreadable file is deleted, so the write starts from an empty file.
        QFile::remove(bad);
        if (!QFile::rename(ini.path(), bad))
            QFile::remove(ini.path());
        unreadable = false;
    }
    ini.writeString(section, key, value);
}

int StationSettings::checkedInteger(const IniFile &ini, const QString &section, const QString &key, int fallback,
                                    int min, int max) const
{
    // An unreadable file or a missing key gives the fallback without a correction.
    if ((&ini == &m_qlxn && m_qlxnUnreadable) || (&ini == &m_time && m_timeUnreadable) || !ini.hasKey(section, key))
        return fallback;
    const QString text = ini.readString(section, key).trimmed();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    int used = fallback;
    // Only a number above max is bounded to max; non-numeric text, or a number below min, gives
    // the fallback. Example: TimOut = 20000 with max 10000 gives 10000 and a correction; TimOut =
    // 0 gives 100.
    if (ok && value >= min && value <= max)
        return static_cast<int>(value);
    if (ok && value > max)
        used = max;
    m_corrections << QStringLiteral("Недопустимое значение настройки %1 = \"%2\" (%3, раздел [%4]); используется %5")
                         .arg(key, text, QFileInfo(ini.path()).fileName(), section)
                         .arg(used);
    return used;
}

int StationSettings::takeAnswerWait()
{
    const int ms = checkedInteger(m_time, kQuorlex, QStringLiteral("TimOut"), kDefaultAnswerWait, 1, kMaxAnswerWait);
    // Not written back while Time.ini is unreadable, so that file is not overwritten here.
    if (!m_timeUnreadable)
        m_time.writeInteger(kQuorlex, QStringLiteral("TimOut"), ms);
    return ms;
}

int StationSettings::takeNodeRetry()
{
    const QString key = QStringLiteral("Node_retry");
    if (!m_qlxnUnreadable && !m_qlxn.hasKey(kMonitor, key))
        m_qlxn.writeInteger(kMonitor, key, kDefaultNodeRetry);
    // The upper bound is a day in seconds, 86400.
    return checkedInteger(m_qlxn, kMonitor, key, kDefaultNodeRetry, 0, kDayMs / 1000);
}

QStringList StationSettings::takeCorrections()
{
    return std::exchange(m_corrections, {});
}

bool StationSettings::fastSpeed() const
{
    return !m_qlxnUnreadable && m_qlxn.readBool(kNetwork, QStringLiteral("FastSpeed"), false);
}

void StationSettings::setFastSpeed(bool on)
{
    write(m_qlxn, m_qlxnUnreadable, kNetwork, QStringLiteral("FastSpeed"), flag(on), flag(fastSpeed()));
}

int StationSettings::refreshInterval() const
{
    const int ms = checkedInteger(m_qlxn, kMonitor, QStringLiteral("Time_refresh"), kDefaultRefreshInterval, 0, kDayMs);
    // A stored 0 passes the range check and is then replaced by 5000.
    return ms != 0 ? ms : kDefaultRefreshInterval;
}

void StationSettings::setRefreshInterval(int ms)
{
    write(m_qlxn, m_qlxnUnreadable, kMonitor, QStringLiteral("Time_refresh"), QString::number(ms),
          QString::number(refreshInterval()));
}

bool StationSettings::recordInDb() const
{
    return !m_qlxnUnreadable && m_qlxn.readBool(kRecord, QStringLiteral("in_bd"), false);
}

void StationSettings::setRecordInDb(bool on)
{
    write(m_qlxn, m_qlxnUnreadable, kRecord, QStringLiteral("in_bd"), flag(on), flag(recordInDb()));
}

bool StationSettings::recordInFile() const
{
    // Unlike the other flags, this one defaults to true, so an unreadable file keeps file
    // recording on.
    return m_qlxnUnreadable || m_qlxn.readBool(kRecord, QStringLiteral("in_file"), true);
}

void StationSettings::setRecordInFile(bool on)
{
    write(m_qlxn, m_qlxnUnreadable, kRecord, QStringLiteral("in_file"), flag(on), flag(recordInFile()));
}

} // namespace qlx
