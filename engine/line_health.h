// Line health: the line's communication counters (kept by the transaction layer)
// with what polling made of each node (polls recorded and not, exclusions,
// returns), the availability of the last hour, the nodes that stand out, and
// the hourly rows of Line_stats.
//
// Every hour on the hour (station clock) and when the station closes, one row
// per node asked in the period and one for the line (address 0) go into the
// history database. A period whose rows could not be written is said in the
// event log once; its figures are not carried into the next.
#pragma once

#include "line/line_tally.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <vector>

namespace qlx {

class Polling;
class Station;
class TDM_local;
struct LineStatsRow;

// What polling made of a node.
struct PollFigures {
    quint64 recorded = 0;
    quint64 notRecorded = 0;
    quint64 exclusions = 0;
    quint64 returns = 0;
};

// One row of the figures: a node, or the line (address 0).
struct HealthRow {
    int address = 0;
    CommCounters counters;
    PollFigures polls;
    double hourAvailability = 1; // complete answers over requests within the last hour
    int passesSinceAnswer = 0;   // polling passes since its last complete answer
    bool standsOut = false;      // below 99 % in the last hour, or no answer for more than three passes
};

class LineHealth;

// The state report's section on the line: each node's availability and time-outs
// since the start (or the last reset), the line's last.
QStringList line_health_report(const LineHealth &health);

class LineHealth : public QObject {
    Q_OBJECT
public:
    LineHealth(Station &station, TDM_local &dm, Polling &polling, QObject *parent = nullptr);

    // The line's row first, then one for each node of the node list, in its order.
    QList<HealthRow> rows() const;
    HealthRow nodeRow(int address) const;
    QDateTime since() const;
    // The operator's reset: the shown figures start again (the stored period goes on).
    void reset();

    // Stores the period up to now (the station closes); nothing when nothing happened.
    void close();
    // How often the clock is looked at for the hour (ms); tests shorten it.
    void setHourCheckInterval(int ms) { m_hourCheck.setInterval(ms); }

    static constexpr double kAvailabilityFloor = 0.99;
    static constexpr int kPassesWithoutAnswer = 3;

signals:
    // The figures moved (a pass ended, a reset, a period stored).
    void changed();
    // A period's rows were written (true) or could not be (false).
    void periodStored(bool written);

private:
    struct Sample {
        QDateTime at;
        std::map<int, std::pair<quint64, quint64>> nodes; // address -> requests, complete
    };
    void passEnded();
    void checkHour();
    void storePeriod(const QDateTime &end);
    QList<LineStatsRow> periodRows(const LineTally::Period &period, const QDateTime &end) const;

    Station &m_station;
    TDM_local &m_dm;
    std::map<int, PollFigures> m_polls;       // shown
    std::map<int, PollFigures> m_periodPolls; // since the last stored period
    std::map<int, std::pair<int, quint64>> m_lastAnswer; // address -> pass of its last complete answer, complete then
    int m_passes = 0;
    QDateTime m_periodStart;
    std::vector<Sample> m_samples; // about one a minute over the last hour
    QTimer m_hourCheck;
};

} // namespace qlx
