#include "engine/engine_job.h"

#include <algorithm>

namespace qlx {

namespace {

bool finished(const QCoro::Task<void> &task)
{
    return task.isReady();
}

} // namespace

EngineJob::EngineJob(QObject *parent)
    : QObject(parent)
{
}

// A task still suspended is let go of, not destroyed: its frame stays where its wait
// left it (see above) and is freed by QCoro should it ever finish.
EngineJob::~EngineJob() = default;

void EngineJob::release()
{
    if (m_released)
        return;
    m_released = true;
    stopWork();
    deleteWhenIdle();
}

int EngineJob::runningTasks() const
{
    return int(std::count_if(m_tasks.begin(), m_tasks.end(), [](const QCoro::Task<void> &t) { return !finished(t); }));
}

void EngineJob::start(QCoro::Task<void> task)
{
    m_tasks.remove_if(finished);
    if (!task.isReady())
        m_tasks.push_back(std::move(task));
}

void EngineJob::leave()
{
    --m_activities;
    deleteWhenIdle();
}

void EngineJob::deleteWhenIdle()
{
    if (!m_released || m_activities > 0 || m_deleting)
        return;
    m_deleting = true;
    deleteLater();
}

EngineJob::Activity::Activity(EngineJob *job)
    : m_job(job)
{
    ++job->m_activities;
}

EngineJob::Activity::~Activity()
{
    if (m_job)
        m_job->leave();
}

} // namespace qlx
