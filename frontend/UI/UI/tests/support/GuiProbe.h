// Whether the GUI thread keeps turning its event loop while a daemon sits on
// a request, as the launcher's ping needs. A daemon double's handler calls
// check() before it answers: a call queued into the GUI thread must run
// while the request is held. When the GUI thread itself waits for this very
// answer the call cannot run: it sleeps with the call queued. A call not run
// within boundMs is a stall once the GUI thread is seen asleep for a further
// second on end; a GUI thread that is only slow (a busy machine) is running
// or waiting for a CPU, and the probe waits on for it. The clients' time-out
// must be longer than boundMs and that second, or a waiting GUI thread would
// be freed by its own time-out first.
//
// A call that runs inside a nested event loop (deeper than the GUI thread's
// loop was when the probe was made) is counted apart: the GUI thread then
// turns, but its caller below the nested loop waits, and whatever it holds
// (a lock, a handler's turn) stays held.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <string>
#include <mutex>

namespace rt {

class GuiProbe
{
public:
    // Made in the GUI thread.
    explicit GuiProbe(int boundMs = 2000, QObject* gui = QCoreApplication::instance())
        : bound(boundMs), gui(gui), baseLevel(gui->thread()->loopLevel()),
          guiTask("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/stat")
    {
    }

    // From a daemon double's thread; true when the GUI thread ran the call.
    bool check()
    {
        struct Turn {
            std::mutex mutex;
            std::condition_variable cv;
            bool ran = false;
            int level = 0;
        };
        auto turn = std::make_shared<Turn>();
        QMetaObject::invokeMethod(
            gui,
            [turn] {
                std::lock_guard<std::mutex> lock(turn->mutex);
                turn->ran = true;
                turn->level = QThread::currentThread()->loopLevel();
                turn->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(turn->mutex);
        bool ran = turn->cv.wait_for(lock, std::chrono::milliseconds(bound), [&] { return turn->ran; });
        // Late: asleep a second on end with the call queued is waiting on
        // something; else it is slow, and is waited for (bounded).
        int asleep = 0;
        for (int tick = 0; !ran && asleep < 100 && tick < 6000; ++tick) {
            asleep = guiAsleep() ? asleep + 1 : 0;
            ran = turn->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return turn->ran; });
        }
        ++checked;
        if (!ran)
            ++stalled;
        else if (turn->level > baseLevel)
            ++nestedCount;
        return ran;
    }

    int checks() const { return checked; }
    int stalls() const { return stalled; }
    // Calls that ran inside a nested event loop.
    int nested() const { return nestedCount; }

private:
    // The GUI thread's state: sleeping (S) or in an uninterruptible wait (D).
    bool guiAsleep() const
    {
        std::ifstream in(guiTask);
        std::string stat;
        std::getline(in, stat);
        const auto end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size())
            return false;
        const char state = stat[end + 2];
        return state == 'S' || state == 'D';
    }

    int bound;
    QObject* gui;
    int baseLevel;
    std::string guiTask;
    std::atomic<int> checked{0};
    std::atomic<int> stalled{0};
    std::atomic<int> nestedCount{0};
};

}  // namespace rt
