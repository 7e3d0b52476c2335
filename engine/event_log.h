// The station's event log: time-stamped lines, only ever appended. A log that
// already holds more than 1000 lines is emptied by the next change.
//
// Every line has a priority (error, warning, information: the syslog levels 3, 4
// and 6). The log also echoes lines to standard error: by default the warnings and
// errors, each as "quorlex-station: LINE"; as a service's journal, every line with
// its syslog priority prefix ("<3>LINE"), so that journald keeps its level.
#pragma once

#include <QObject>
#include <QStringList>

namespace qlx {

class EventLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 1000;

    enum class Priority { Error = 3, Warning = 4, Info = 6 };
    enum class Echo { None, Problems, Journal };

    const QStringList &lines() const { return m_lines; }
    void append(const QString &line, Priority priority = Priority::Info);
    // A line that begins with the time stamp.
    void appendStamped(const QString &text, Priority priority = Priority::Info);

    Echo echo() const { return m_echo; }
    void setEcho(Echo echo) { m_echo = echo; }

    // One line for standard error as a service's journal reads it: the priority
    // prefix, line breaks inside the text turned into blanks, and the line end.
    static QByteArray journalLine(const QString &text, Priority priority);

signals:
    void appended(const QString &line);
    void cleared();

private:
    QStringList m_lines;
    Echo m_echo = Echo::Problems;
};

} // namespace qlx
