#pragma once
// Whether a call comes back while a daemon (or a child, a drive) holds its
// answer: the test holds the answer, runs the call, and lets the answer go
// only afterwards. A call that waits for the answer would hang; a watchdog
// lets the answer go after a bound far beyond any scheduling delay and the
// call then counts as having waited. The bound is a way out of a hang, not
// a measure of speed: a call that does not wait returns at once, however
// slow the machine.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace rt {

constexpr std::chrono::seconds HELD_CALL_BOUND{15};

// `release` lets the held answer go (any thread, maybe twice). True when
// `call` returned before the watchdog had to release.
inline bool returnsWhileHeld(const std::function<void()>& call, const std::function<void()>& release,
                             std::chrono::seconds bound = HELD_CALL_BOUND)
{
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    bool forced = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, bound, [&] { return returned; })) {
            forced = true;
            lock.unlock();
            release();
        }
    });
    call();
    bool waited = false;
    {
        std::lock_guard<std::mutex> lock(m);
        returned = true;
        waited = forced;
    }
    cv.notify_all();
    watchdog.join();
    return !waited;
}

// A gate for a double's handler: the answer waits while it is closed,
// however long the test waits; the gate's end opens it and waits for the
// answers it held to pass.
class AnswerGate
{
public:
    AnswerGate() = default;
    AnswerGate(const AnswerGate&) = delete;
    AnswerGate& operator=(const AnswerGate&) = delete;
    ~AnswerGate()
    {
        open();
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return held == 0; });
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m);
        closed = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            closed = false;
        }
        cv.notify_all();
    }
    // The double's thread; counts the answers held.
    void pass()
    {
        std::unique_lock<std::mutex> lock(m);
        ++held;
        cv.wait(lock, [this] { return !closed; });
        --held;
        cv.notify_all();
    }
    int holding() const
    {
        std::lock_guard<std::mutex> lock(m);
        return held;
    }

private:
    mutable std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    int held = 0;
};

}  // namespace rt
