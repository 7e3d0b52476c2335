// The window "Связь": the line's communication figures, one row for the line and
// one per node of the node list, sortable, refreshed while it is open. A node
// below 99 % in the last hour, or without an answer for more than three polling
// passes, stands out. "Сбросить" starts the shown figures again; it is disabled
// while the operator lock is on. The window only observes the engine's line
// health: it sends nothing on the line.
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace qlx {

class LineHealth;
class Station;

class LineHealthWindow : public QWidget {
    Q_OBJECT
public:
    LineHealthWindow(LineHealth &health, Station &station, QWidget *parent = nullptr);

    // Fills the table from the figures now.
    void refreshTable();

    QTableWidget *table() const { return m_table; }
    QPushButton *resetButton() const { return m_reset; }
    QLabel *sinceLabel() const { return m_since; }

    // Column headers, in order.
    static QStringList headers();

private:
    void followLock();

    LineHealth &m_health;
    Station &m_station;
    QTableWidget *m_table = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_since = nullptr;
    QTimer m_refresh;
};

} // namespace qlx
