#include "FacadeWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Vt::Korvex::UI::FacadeWorker;

namespace {

// Holds the worker inside a job until released, as a silent daemon would.
class Gate
{
public:
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

class Record
{
public:
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(s);
    }
    std::vector<std::string> items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_items;
};

}  // namespace

TEST(FacadeWorker, PostingNeverWaitsForABusyJobAndKeyedJobsKeepOnlyTheLast)
{
    FacadeWorker worker(QStringLiteral("test worker"));
    Gate gate;
    Record record;
    std::thread::id jobThread;
    worker.post([&] {
        jobThread = std::this_thread::get_id();
        gate.hold();
        record.add("first");
    });
    ASSERT_TRUE(gate.waitEntered());

    // The caller goes on while the job hangs.
    const auto before = std::chrono::steady_clock::now();
    worker.post(QStringLiteral("setup"), [&] { record.add("setup 1"); });
    worker.post([&] { record.add("plain"); });
    worker.post(QStringLiteral("setup"), [&] { record.add("setup 2"); });
    worker.post(QStringLiteral("scan"), [&] { record.add("scan"); });
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_TRUE(worker.busy(QStringLiteral("setup")));
    EXPECT_FALSE(worker.waitForIdle(50));

    gate.open();
    ASSERT_TRUE(worker.waitForIdle(5000));
    EXPECT_EQ(record.items(), (std::vector<std::string>{"first", "setup 2", "plain", "scan"}));
    EXPECT_NE(jobThread, std::this_thread::get_id());
    EXPECT_FALSE(worker.busy(QStringLiteral("setup")));
}

TEST(FacadeWorker, AFailingJobLeavesTheWorkerRunning)
{
    FacadeWorker worker(QStringLiteral("test worker"));
    std::atomic<int> ran{0};
    worker.post([] { throw std::runtime_error("daemon gone"); });
    worker.post([] { throw 42; });
    worker.post([&] { ++ran; });
    ASSERT_TRUE(worker.waitForIdle(5000));
    EXPECT_EQ(ran, 1);
}

TEST(FacadeWorker, StopDropsWhatIsQueuedAndFinishesTheRunningJob)
{
    std::atomic<int> ran{0};
    std::atomic<bool> sawStopping{false};
    Gate gate;
    FacadeWorker worker(QStringLiteral("test worker"));
    worker.post([&] {
        gate.hold();
        sawStopping = worker.stopping();
        ++ran;
    });
    ASSERT_TRUE(gate.waitEntered());
    worker.post([&] { ran += 100; });
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.open();
    });
    worker.stop();
    opener.join();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(sawStopping);
    worker.post([&] { ran += 1000; });
    EXPECT_TRUE(worker.waitForIdle(100));
    EXPECT_EQ(ran, 1);
}

// Several workers wind down at once: requestStop() returns while a job still
// holds its worker, and stop() then joins.
TEST(FacadeWorker, RequestStopLeavesTheRunningJobAndStopJoins)
{
    std::atomic<int> ran{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> openedWithoutReturn{false};
    Gate gate;
    FacadeWorker worker(QStringLiteral("test worker"));
    worker.post([&] {
        gate.hold();
        ++ran;
    });
    ASSERT_TRUE(gate.waitEntered());
    worker.post([&] { ran += 100; });
    // Opens once requestStop() has come back, or after 5 s in any case.
    std::thread opener([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!returned && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        openedWithoutReturn = !returned;
        gate.open();
    });
    worker.requestStop();
    returned = true;
    EXPECT_TRUE(worker.stopping());
    worker.stop();
    opener.join();
    EXPECT_FALSE(openedWithoutReturn);
    EXPECT_EQ(ran, 1);
}

// A request that replaces a waiting one either takes that one's place or
// goes behind what was asked meanwhile; requests under other keys keep
// their order either way.
TEST(FacadeWorker, AReplacingJobTakesThePlaceItIsGiven)
{
    using R = FacadeWorker::Replace;
    struct Row {
        R replace;
        std::vector<std::string> ran;
    };
    const Row rows[] = {
        {R::KeepPlace, {"held", "start 2", "stop"}},
        {R::ToEnd, {"held", "stop", "start 2"}},
    };
    for (const Row& row : rows) {
        FacadeWorker worker(QStringLiteral("test worker"));
        Gate gate;
        Record record;
        worker.post([&] {
            gate.hold();
            record.add("held");
        });
        ASSERT_TRUE(gate.waitEntered());
        worker.post(QStringLiteral("start"), [&] { record.add("start 1"); }, row.replace);
        worker.post(QStringLiteral("stop"), [&] { record.add("stop"); }, row.replace);
        worker.post(QStringLiteral("start"), [&] { record.add("start 2"); }, row.replace);
        gate.open();
        ASSERT_TRUE(worker.waitForIdle(5000));
        EXPECT_EQ(record.items(), row.ran);
    }
}

// Jobs without a key each count and are never merged: while the worker
// hangs, at most MAX_PENDING_UNKEYED of them wait, the next is refused (its
// poster told), and none of those taken is lost or reordered. Keyed jobs
// take one place each and still go in; once the queue drains, new ones are
// taken again.
TEST(FacadeWorker, UnkeyedJobsAreBoundedWithoutLosingThoseTaken)
{
    FacadeWorker worker(QStringLiteral("test worker"));
    Gate gate;
    Record record;
    worker.post([&] { gate.hold(); });
    ASSERT_TRUE(gate.waitEntered());
    std::vector<std::string> expected;
    for (int i = 0; i < FacadeWorker::MAX_PENDING_UNKEYED; ++i) {
        const std::string name = "command " + std::to_string(i);
        EXPECT_TRUE(worker.post([&record, name] { record.add(name); })) << name;
        expected.push_back(name);
    }
    EXPECT_FALSE(worker.post([&] { record.add("one too many"); }));
    EXPECT_TRUE(worker.post(QStringLiteral("status"), [&] { record.add("status"); }));
    expected.push_back("status");
    gate.open();
    ASSERT_TRUE(worker.waitForIdle(5000));
    EXPECT_EQ(record.items(), expected);
    EXPECT_TRUE(worker.post([&] { record.add("later"); }));
    ASSERT_TRUE(worker.waitForIdle(5000));
    EXPECT_EQ(record.items().back(), "later");
}
