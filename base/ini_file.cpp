/*
 * Reads and writes a profile-style settings file, loading the whole file into lines on every call.
 * load splits the UTF-8 text into lines, dropping each CR and any trailing blank lines. readString
 * walks these lines, tracks whether the current section matches, and returns the first matching
 * key. writeString edits the line list in place or adds the key. save then writes the list back
 * through QSaveFile with CRLF line ends, so a failed write leaves the old file as it was.
 */
#include "base/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace qlx {

namespace {

std::optional<QString> sectionName(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return t.mid(1, t.size() - 2).trimmed();
    return std::nullopt;
}

struct KeyLine {
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // A line without '=', a line whose first character is '=', and a line starting with ';' are
    // not key lines.
    if (eq <= 0 || line.trimmed().startsWith(QLatin1Char(';')))
        return std::nullopt;
    return KeyLine{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
}

QStringList IniFile::load() const
{
    QFile file(m_path);
    // A missing or unreadable file reads as no lines, so every lookup falls back.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool IniFile::save(const QStringList &lines) const
{
    // The folder is created first, so the first write into a new station folder can succeed.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray data;
    for (const QString &l : lines)
        data += l.toUtf8() + "\r\n";
    file.write(data);
    return file.commit();
}

QString IniFile::readString(const QString &section, const QString &key, const QString &fallback) const
{
    bool inSection = false;
    for (const QString &line : load()) {
        if (auto name = sectionName(line)) {
            inSection = same(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = keyLine(line); kv && same(kv->key, key))
            return kv->value;
    }
    return fallback;
}

bool IniFile::readableAsSettings() const
{
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // The first pass checks the raw bytes; the second pass checks that every line has a recognised
    // shape.
    for (const char c : bytes) {
        const auto u = static_cast<quint8>(c);
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F)
            return false;
    }
    for (const QString &line : load()) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')) || sectionName(line)
            || keyLine(line))
            continue;
        return false;
    }
    return true;
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    // The key counts as present when the read returns anything other than this fallback.
    const QString marker = QStringLiteral("\x01missing\x01");
    return readString(section, key, marker) != marker;
}

int IniFile::readInteger(const QString &section, const QString &key, int fallback) const
{
    bool ok = false;
    // A missing key reads as empty text, which fails toInt and gives the fallback.
    const int v = readString(section, key).toInt(&ok);
    return ok ? v : fallback;
}

bool IniFile::readBool(const QString &section, const QString &key, bool fallback) const
{
    // The fallback passes through as 1 or 0, so "2" or "-1" reads true and a non-number gives the
    // fallback.
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    QStringList lines = load();
    int sectionStart = -1;
    // sectionStart is the line after the matching header. insertAt follows the last non-blank line
    // of the section, so a new key lands before the blank lines that separate it from the next
    // section.
    int insertAt = -1;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (auto name = sectionName(lines[i])) {
            inSection = same(*name, section);
            if (inSection)
                sectionStart = insertAt = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = keyLine(lines[i]); kv && same(kv->key, key)) {
            // Keeps the key's spelling from the file and replaces the value; spaces around '=' are
            // dropped.
            lines[i] = kv->key + QLatin1Char('=') + value;
            return save(lines);
        }
        if (!lines[i].trimmed().isEmpty())
            insertAt = i + 1;
    }
    const QString entry = key + QLatin1Char('=') + value;
    // With no such section, a blank line is added after any non-blank text, then the header and
    // the entry go at the end of the file.
    if (sectionStart < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
    } else {
        lines.insert(insertAt, entry);
    }
    return save(lines);
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace qlx
