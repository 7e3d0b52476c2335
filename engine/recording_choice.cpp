/*
 * Keeps the four recording flags, and every setter goes through set(), so changed() fires only
 * when a flag actually flips; calling a setter again with the value it already holds emits
 * nothing.
 */
#include "engine/recording_choice.h"

namespace qlx {

RecordingChoice::RecordingChoice(QObject *parent) : QObject(parent)
{
}

void RecordingChoice::set(bool &field, bool on)
{
    if (field == on)
        return;
    field = on;
    emit changed();
}

void RecordingChoice::setDatabaseAvailable(bool on)
{
    set(m_databaseAvailable, on);
}

void RecordingChoice::setDatabaseChosen(bool on)
{
    set(m_databaseChosen, on);
}

void RecordingChoice::setFilesAvailable(bool on)
{
    set(m_filesAvailable, on);
}

void RecordingChoice::setFilesChosen(bool on)
{
    set(m_filesChosen, on);
}

} // namespace qlx
