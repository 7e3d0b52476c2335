#include "engine/device_refresh.h"

#include "base/logging.h"
#include "base/node_table.h"
#include "base/clock.h"
#include "base/event_turn.h"
#include "engine/recorder.h"
#include "engine/setpoint.h"
#include "engine/station.h"
#include "engine/station_engine.h"
#include "storage/daily_logs.h"

#include <QPointer>

#include <algorithm>

namespace qlx {

namespace {

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Raised inside a refresh for a failure that the error trap reports.
struct RefreshFailed {
    QString why;
};

} // namespace

DeviceRefresh::DeviceRefresh(StationEngine &engine, int address, QObject *parent)
    : EngineJob(parent),
      m_engine(engine),
      m_address(address),
      m_random(QRandomGenerator::securelySeeded())
{
    m_timer.setInterval(kInitialIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DeviceRefresh::onTick);
    // A tick that found the line held is made up as soon as the line is free, before the
    // read that would hold it next (polling's next node) can take it.
    // The start is posted (it runs from the event loop, never inside the release of
    // another's claim) ahead of the resumption of a read waiting for the line, which
    // is posted after it.
    connect(&m_engine.station().line(), &Transaction::inUseChanged, this, [this](bool inUse) {
        if (inUse || !m_tickPending || m_running || released() || !m_timer.isActive())
            return;
        m_tickPending = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_running || released() || !m_timer.isActive())
                    return;
                start(refresh_data());
            },
            Qt::QueuedConnection);
    });
}

DeviceRefresh::~DeviceRefresh()
{
    // Deleted with its engine while a read is in flight: the read stops before its next
    // request, and the refresh's coroutine, finding this object gone, touches nothing.
    if (m_running)
        m_stop->request();
}

int DeviceRefresh::slot() const
{
    return m_address >= 1 && m_address <= 255 ? find_slot(m_address) : 0;
}

void DeviceRefresh::selectChannel(int channel)
{
    if (channel < 1 || channel > kChannels || channel == m_channel)
        return;
    m_channel = channel;
    emit changed();
}

void DeviceRefresh::setInterval(int ms)
{
    const int bounded = std::clamp(ms, kMinIntervalMs, kMaxIntervalMs);
    if (bounded == m_timer.interval())
        return;
    m_timer.setInterval(bounded); // a running timer's wait starts again
    emit intervalChanged(bounded);
}

void DeviceRefresh::setAutoRefresh(bool on)
{
    if (on == m_timer.isActive() || (on && released()))
        return;
    if (on) {
        m_timer.start();
        start(refresh_data()); // the first refresh at once
    } else {
        m_timer.stop();
    }
    emit autoRefreshChanged(on);
}

void DeviceRefresh::onTick()
{
    // A tick during this window's own refresh is skipped: never two reads of one window.
    if (m_running || released())
        return;
    m_tickPending = m_engine.station().line().inUse();
    start(refresh_data());
}

void DeviceRefresh::setUpdating(bool on)
{
    if (m_updating == on)
        return;
    m_updating = on;
    emit updatingChanged(on);
}

void DeviceRefresh::Change_interval()
{
    const int old = m_timer.interval();
    // 64 chances in 100 up, 36 down; the bounds keep the interval between 1 s and a day.
    const int step = m_random.bounded(100) >= 36 ? kNudgeMs : -kNudgeMs;
    const int now = std::clamp(old + step, kMinIntervalMs, kMaxIntervalMs);
    setInterval(now);
    if (m_logNudges && now != old) { // a nudge against a bound changes nothing
        m_engine.station().eventLog().append(time_stamp() + QStringLiteral(" - Узел ") + QString::number(m_address)
                                             + QStringLiteral(" Измемен интервал обновления с ") + secondsText(old)
                                             + QStringLiteral(" на ") + secondsText(now));
    }
}

void DeviceRefresh::errorTrap(const QString &why)
{
    qCWarning(lcLine) << "device refresh of node" << m_address << "failed:" << why;
    const QString text = QStringLiteral(" Узел ") + QString::number(m_address)
                         + QStringLiteral(" - Ошибка при обновлении данных.");
    Station &station = m_engine.station();
    station.eventLog().append(time_stamp() + text);
    station.setStatusPanel(1, time_stamp() + text);
    Change_interval();
}

void DeviceRefresh::record(const NodeRead &read, const QDateTime &at)
{
    const Tarr_node &node = read.node;
    // A full read leaves a row of the node's setpoints in the setpoint log, as polling's does.
    if (read.setpointsRead())
        m_engine.station().writeLog(DailyLog::Setpoints, [&] { m_engine.logs().write_setpoint_row(node, at); });
    if (m_recordDb && m_engine.database().isOpen())
        write_history(m_engine.station(), m_engine.database(), m_engine.logs(), node, at, HistorySource::DeviceWindow);
    if (m_recordFile)
        m_engine.logs().write_value_row(node, true, at); // a failure goes to the error trap
}

QCoro::Task<void> DeviceRefresh::refresh_data()
{
    if (m_running || released())
        co_return;
    const Activity activity(this); // a released object goes once this refresh has ended
    m_running = true;
    setUpdating(true);
    // This object may be deleted under any wait below (its engine closing): each wait is
    // followed by a look at `self`, and `stop` lives in the frame.
    const QPointer<DeviceRefresh> self(this);
    const std::shared_ptr<ReadStop> stop = m_stop;
    // The line is taken at once when it is free, so the read that would hold it next
    // waits for this refresh instead of mixing its exchanges with it.
    Transaction &line = m_engine.station().line();
    LineClaim claim = line.inUse() ? LineClaim{} : line.claim(LineWork::Read);
    co_await service_events(0, this);
    if (!self)
        co_return;
    bool finished = true;
    try {
        int n = slot();
        if (n == 0)
            throw RefreshFailed{QStringLiteral("the node is no longer in the node table")};
        if (!claim) {
            // Another read, a scan or a wizard send holds the line: nothing is read; the
            // label stays up.
            Change_interval();
            finished = false;
        } else {
            const bool full = m_full;
            const std::int32_t saved = arr_nodes[n].state.display_quantity;
            stop->clear();
            // Bound to the node in slot n for the whole read: a rescan that refills the slot
            // meanwhile stops it, and nothing of it is kept.
            ReadControl control = Station::readControl(stop.get());
            control.owner = this; // requests still queued when this object goes are never sent
            const NodeRead read = co_await Read_slot(m_engine.station().line(), n,
                                                     full ? QStringLiteral("F") : QStringLiteral("NF"), control);
            if (!self)
                co_return;
            m_lastRead = read;
            if (read.stopped || released()) {
                finished = false; // the window closed: nothing of this refresh is kept
            } else {
                if (read.torn)
                    throw RefreshFailed{QStringLiteral("the node left its slot while it was read")};
                if (read.refused)
                    throw RefreshFailed{QStringLiteral("the node is no longer in the node table")};
                if (read.programming) {
                    emit changed(); // the panel shows П Р О Г; nothing to record
                    emit m_engine.station().nodeStateChanged(m_address, QStringLiteral("programming"));
                } else if (!read.complete()) {
                    throw RefreshFailed{QStringLiteral("the read did not get every channel")};
                } else {
                    if (full)
                        m_full = false;
                    Tarr_state &state = arr_nodes[n].state;
                    if (!full && saved < 9 && m_keepDisplay)
                        state.display_quantity = saved;
                    else
                        selectChannel(state.display_channel);
                    emit changed();
                    if (state.settings_changed == 1)
                        m_settingsNotice = QStringLiteral("Настройка прибора была изменена - ") + time_stamp();
                    const QDateTime at = current_time(); // one time for the refresh's rows and message
                    record(read, at);
                    emit m_engine.station().pollRecorded(PollRecord{at, m_address, read.full, read.node});
                }
            }
        }
    } catch (const RefreshFailed &e) {
        errorTrap(e.why);
    } catch (const std::exception &e) {
        errorTrap(QString::fromUtf8(e.what()));
    }
    claim.release();
    if (finished) {
        ++m_refreshes;
        setUpdating(false);
    }
    co_await service_events(0, this);
    if (!self)
        co_return;
    m_running = false;
}

QCoro::Task<bool> DeviceRefresh::refreshCommand(bool full)
{
    if (full)
        m_full = true;
    if (m_engine.station().line().inUse() || m_running || released())
        co_return false;
    co_await refresh_data();
    co_return true;
}

bool DeviceRefresh::requestRefresh(bool full)
{
    if (full)
        m_full = true;
    if (m_engine.station().line().inUse() || m_running || released())
        return false;
    start(refresh_data());
    return true;
}

void DeviceRefresh::stopWork()
{
    m_timer.stop();
    if (m_running)
        m_stop->request(); // this window's read only
}

} // namespace qlx
