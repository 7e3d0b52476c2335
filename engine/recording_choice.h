// Whether polls are recorded to the history database and to the daily logs: for
// each, whether it can be (the database or the logs folder opened) and whether the
// operator chose it ("Записывать историю в БД" / "в файл"). Polling asks it for
// every node, the main menu shows it and the device windows take their own
// choices from it when they open and follow what can be recorded. It only holds
// the choice: the station folder's settings keep the operator's last one.
#pragma once

#include <QObject>

namespace qlx {

class RecordingChoice : public QObject {
    Q_OBJECT
public:
    explicit RecordingChoice(QObject *parent = nullptr);

    bool databaseAvailable() const { return m_databaseAvailable; }
    bool databaseChosen() const { return m_databaseChosen; }
    bool filesAvailable() const { return m_filesAvailable; }
    bool filesChosen() const { return m_filesChosen; }

    // A choice counts only while its target can be recorded to.
    bool toDatabase() const { return m_databaseAvailable && m_databaseChosen; }
    bool toFiles() const { return m_filesAvailable && m_filesChosen; }

    // Each emits changed() when the value is new.
    void setDatabaseAvailable(bool on);
    void setDatabaseChosen(bool on);
    void setFilesAvailable(bool on);
    void setFilesChosen(bool on);

signals:
    void changed();

private:
    void set(bool &field, bool on);

    // As a new menu item: enabled, not ticked.
    bool m_databaseAvailable = true;
    bool m_databaseChosen = false;
    bool m_filesAvailable = true;
    bool m_filesChosen = false;
};

} // namespace qlx
