#include "engine/event_log.h"

#include "base/clock.h"

#include <cstdio>

namespace qlx {

void EventLog::append(const QString &line, Priority priority)
{
    if (m_echo == Echo::Journal) {
        const QByteArray bytes = journalLine(line, priority);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    } else if (m_echo == Echo::Problems && priority != Priority::Info) {
        std::fprintf(stderr, "quorlex-station: %s\n", line.toLocal8Bit().constData());
    }
    m_lines.append(line);
    emit appended(line);
    // The count is taken as it stood before this line: a log of 1000 lines takes one
    // more, and one of 1001 lines is emptied by the next.
    if (m_lines.size() - 1 > kMaxLines) {
        m_lines.clear();
        emit cleared();
    }
}

void EventLog::appendStamped(const QString &text, Priority priority)
{
    append(time_stamp() + text, priority);
}

QByteArray EventLog::journalLine(const QString &text, Priority priority)
{
    QString flat = text;
    flat.replace(QStringLiteral("\n\r"), QStringLiteral(" "));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return '<' + QByteArray::number(int(priority)) + '>' + flat.toUtf8() + '\n';
}

} // namespace qlx
