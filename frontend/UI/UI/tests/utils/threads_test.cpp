/*
 * Creates worker objects on threads of their own, stops them and checks when worker and thread are
 * freed. createThread returns a worker already living on a thread that the test must still start;
 * stopThread takes the address of the worker pointer and sets it to null. A QPointer therefore
 * watches the thread, which goes either before stopThread returns or later through a deferred
 * delete that the test has to deliver itself.
 */
#include "SerialPathFinder.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using Vt::Korvex::UI::SerialPathFinder;
using Vt::Korvex::UI::Utils;

namespace {

// A worker that finishes only when released; counts the quit requests.
class StubbornWorker : public QObject
{
    Q_OBJECT
public:
    explicit StubbornWorker(QObject* parent = nullptr) : QObject(parent) {}
    static std::atomic<bool> release;
    static std::atomic<int> quits;
    static std::atomic<int> destroyed;
    ~StubbornWorker() override { ++destroyed; }

public slots:
    void process()
    {
        // Never returns to the thread's event loop until released, so no quit request can end it
        // earlier.
        while (!release)
            QThread::msleep(5);
        emit finished();
    }

signals:
    void quit();
    void finished();
};

std::atomic<bool> StubbornWorker::release{false};
std::atomic<int> StubbornWorker::quits{0};
std::atomic<int> StubbornWorker::destroyed{0};

TEST(Threads, CreateRunsNamedWorkerAndStopFreesIt)
{
    SerialPathFinder* worker = Utils::createThread<SerialPathFinder>(QStringLiteral("SerialPathFinder thread"));
    ASSERT_NE(worker, nullptr);
    QThread* thread = worker->thread();
    ASSERT_NE(thread, QThread::currentThread());
    EXPECT_EQ(thread->objectName(), QStringLiteral("SerialPathFinder thread"));
    QPointer<QThread> watch(thread);
    thread->start();
    Utils::stopThread(&worker, true);
    EXPECT_EQ(worker, nullptr);
    EXPECT_TRUE(watch.isNull());
}

TEST(Threads, StopWithoutQuitLeavesFinishedThreadToDeleteItself)
{
    SerialPathFinder* worker = Utils::createThread<SerialPathFinder>(QString());
    QPointer<QThread> watch(worker->thread());
    EXPECT_TRUE(watch->objectName().isEmpty());
    watch->start();
    emit worker->quit();
    Utils::stopThread(&worker, false);
    EXPECT_EQ(worker, nullptr);
    // Waits up to 5 s. Deferred deletes are sent explicitly because processEvents() alone does not
    // deliver them.
    for (int i = 0; i < 500 && !watch.isNull(); ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    EXPECT_TRUE(watch.isNull());
}

// A worker that never ends within the limit: stopThread gives up after
// about ten seconds without destroying a running thread (which would abort
// the program); worker and thread go once the thread really ends.
TEST(Threads, GivesUpOnStuckWorkerWithoutKillingTheProgram)
{
    StubbornWorker::release = false;
    StubbornWorker::destroyed = 0;
    StubbornWorker* worker = Utils::createThread<StubbornWorker>(QStringLiteral("stuck"));
    QPointer<QThread> watch(worker->thread());
    // Connected without a context object, the lambda runs in the emitting thread. It thus counts
    // each request even while the worker's own thread is stuck.
    QObject::connect(worker, &StubbornWorker::quit, [] { ++StubbornWorker::quits; });
    watch->start();
    Utils::stopThread(&worker, true);
    EXPECT_EQ(worker, nullptr);
    EXPECT_GE(StubbornWorker::quits.load(), 10);
    ASSERT_FALSE(watch.isNull());

    StubbornWorker::release = true;
    for (int i = 0; i < 1000 && !watch.isNull(); ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    EXPECT_TRUE(watch.isNull());
    // Freed late but exactly once, though stopThread had already given up the pointer.
    EXPECT_EQ(StubbornWorker::destroyed.load(), 1);
}

TEST(Threads, NullWorkerIsIgnored)
{
    SerialPathFinder* worker = nullptr;
    Utils::stopThread(&worker, true);
    EXPECT_EQ(worker, nullptr);
}

}  // namespace

#include "threads_test.moc"
