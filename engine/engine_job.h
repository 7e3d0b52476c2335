// The one ownership rule for the engine's long-running objects that a window
// starts and observes (a device window's refresh cycle, the debugging wizard,
// a history table's session): a job.
//
// A job is owned by its creator (its QObject parent), never by the window that
// shows it. The window may close at any time: it calls release(), the job stops
// its own work (stopWork()), refuses new work, and deletes itself once it is
// idle, that is once every activity it began has ended. A job released while
// idle is deleted at the next turn of the event loop. Deletion is always
// deferred (deleteLater), so no coroutine of the job is ever running inside
// its own destruction.
//
// Every coroutine of the job that may outlive the command which started it is
// started through start(): the job keeps the task until it finishes, so no task
// is started and dropped. Every coroutine of the job counts as an activity for
// its whole length (an Activity held in its frame). A job deleted with its
// creator while a coroutine of its is suspended leaves that coroutine to its
// wait: each wait of a job names the job (or the station) as its owner and
// never finishes once the owner is gone, so nothing resumes on the job's
// remains.
#pragma once

#include <QObject>
#include <QPointer>

#include <list>

#include <qcoro/qcorotask.h>

namespace qlx {

class EngineJob : public QObject {
    Q_OBJECT
public:
    ~EngineJob() override;

    // The window is gone: the job stops its own work and deletes itself once idle.
    // Later calls change nothing.
    void release();
    bool released() const { return m_released; }

    // No activity of the job is under way.
    bool idle() const { return m_activities == 0; }

    // Tasks started with start() that have not finished yet.
    int runningTasks() const;

    // An activity of a job: counted from its construction to its destruction. A
    // coroutine of the job keeps one in its frame; the last one to end in a released
    // job deletes the job (later). It refers to its job weakly, so a frame that runs
    // on after its job was deleted with its creator touches nothing of it.
    class Activity {
    public:
        explicit Activity(EngineJob *job);
        ~Activity();
        Activity(const Activity &) = delete;
        Activity &operator=(const Activity &) = delete;

    private:
        QPointer<EngineJob> m_job;
    };

protected:
    explicit EngineJob(QObject *parent);

    // What the job stops when it is released (a timer, its own read). Called once,
    // from release(), before the job looks whether it is idle.
    virtual void stopWork() {}

    // Keeps `task` (already started, as QCoro tasks are) until it finishes: a job's
    // work that runs on by itself after the command that started it returned.
    void start(QCoro::Task<void> task);

private:
    void leave();
    void deleteWhenIdle();

    std::list<QCoro::Task<void>> m_tasks;
    int m_activities = 0;
    bool m_released = false;
    bool m_deleting = false;
};

} // namespace qlx
