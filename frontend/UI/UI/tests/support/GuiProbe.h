// Whether the GUI thread keeps turning its event loop while a daemon sits on
// a request, as the launcher's ping needs. A daemon double's handler calls
// check() before it answers: a call queued into the GUI thread must run
// while the request is held. When the GUI thread itself waits for this very
// answer the call cannot run, and the hold ends after boundMs as a stall.
// The clients' time-out must be longer than boundMs, or a waiting GUI thread
// would be freed by its own time-out first.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace rt {

class GuiProbe
{
public:
    explicit GuiProbe(int boundMs = 2000, QObject* gui = QCoreApplication::instance()) : bound(boundMs), gui(gui) {}

    // From a daemon double's thread; true when the GUI thread ran the call.
    bool check()
    {
        struct Turn {
            std::mutex mutex;
            std::condition_variable cv;
            bool ran = false;
        };
        auto turn = std::make_shared<Turn>();
        QMetaObject::invokeMethod(
            gui,
            [turn] {
                std::lock_guard<std::mutex> lock(turn->mutex);
                turn->ran = true;
                turn->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(turn->mutex);
        const bool ran = turn->cv.wait_for(lock, std::chrono::milliseconds(bound), [&] { return turn->ran; });
        ++checked;
        if (!ran)
            ++stalled;
        return ran;
    }

    int checks() const { return checked; }
    int stalls() const { return stalled; }

private:
    int bound;
    QObject* gui;
    std::atomic<int> checked{0};
    std::atomic<int> stalled{0};
};

}  // namespace rt
