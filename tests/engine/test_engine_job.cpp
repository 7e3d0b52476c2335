// The job base of the engine: owned by its creator, released by its window, and
// deleted by itself once idle, never while one of its activities runs.
#include "base/one_shot.h"
#include "engine/engine_job.h"

#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

using namespace qlx;

namespace {

// A job whose one kind of work waits for a shot the test fires.
class WaitingJob : public EngineJob {
public:
    explicit WaitingJob(QObject *parent = nullptr) : EngineJob(parent) {}

    // Starts the work and keeps its task; it ends once `go` has fired.
    void begin(OneShot<> &go) { start(work(go)); }

    int stops = 0;
    int finished = 0;

private:
    void stopWork() override { ++stops; }

    QCoro::Task<void> work(OneShot<> &go)
    {
        const Activity activity(this);
        co_await go.wait();
        ++finished;
    }
};

// Runs the event loop until `condition` holds, at most `ms` milliseconds.
bool turnUntil(const std::function<bool()> &condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

// Lets the event loop run until a call posted now has run (deferred deletions included).
bool turnOnce()
{
    QObject marker;
    bool turned = false;
    QMetaObject::invokeMethod(&marker, [&] { turned = true; }, Qt::QueuedConnection);
    return turnUntil([&] { return turned; });
}

} // namespace

class TestEngineJob : public QObject {
    Q_OBJECT
private slots:
    // Released while idle: the job stops its work once and goes at the next turn of the
    // event loop, not inside release().
    void releasedWhileIdleGoesLater()
    {
        QPointer<WaitingJob> job = new WaitingJob;
        QVERIFY(job->idle());
        job->release();
        QVERIFY(job); // deferred
        QCOMPARE(job->stops, 1);
        QVERIFY(job->released());
        job->release(); // a second release changes nothing
        QCOMPARE(job->stops, 1);
        QVERIFY(turnUntil([&] { return job.isNull(); }));
    }

    // Released while its work runs: the job stays until the work has ended, the task it
    // started is kept until then, and the job goes after it.
    void releasedWhileBusyGoesOnceIdle()
    {
        OneShot<> go(OneShot<>::Resume::FromEventLoop);
        QPointer<WaitingJob> job = new WaitingJob;
        job->begin(go);
        QVERIFY(!job->idle());
        QCOMPARE(job->runningTasks(), 1);
        job->release();
        QCOMPARE(job->stops, 1);
        // Turns of the event loop change nothing while the work waits.
        QVERIFY(turnOnce());
        QVERIFY(job);
        QCOMPARE(job->runningTasks(), 1);
        go.fire();
        QVERIFY(turnUntil([&] { return job.isNull(); }));
    }

    // Never released, the job stays with its creator after its work has ended; a task that
    // finished is dropped when the next one starts.
    void ownedJobStaysWithItsCreator()
    {
        auto creator = std::make_unique<QObject>();
        QPointer<WaitingJob> job = new WaitingJob(creator.get());
        {
            OneShot<> go(OneShot<>::Resume::Directly);
            job->begin(go);
            go.fire();
        }
        QVERIFY(job->idle());
        QCOMPARE(job->finished, 1);
        QCOMPARE(job->runningTasks(), 0);
        OneShot<> second(OneShot<>::Resume::Directly);
        job->begin(second);
        QCOMPARE(job->runningTasks(), 1);
        second.fire();
        QCOMPARE(job->finished, 2);
        QVERIFY(turnOnce());
        QVERIFY(job);
        creator.reset();
        QVERIFY(job.isNull());
    }
};

QTEST_GUILESS_MAIN(TestEngineJob)
#include "test_engine_job.moc"
