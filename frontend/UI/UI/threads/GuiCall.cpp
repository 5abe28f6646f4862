/*
 * Posts a function to another object's thread and blocks the caller until it has run, passing its
 * exception back. run() and the queued lambda share a CallState whose mutex decides whether the
 * call starts or is cancelled first; handOver() wraps run() for setters and logs failures.
 */
#include "GuiCall.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <exception>
#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
struct CallState {
    QMutex mutex;
    QWaitCondition cond;
    bool started = false;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr error;
};
}  // namespace

bool GuiCall::run(QObject* context, const std::function<void()>& fn, const std::atomic<bool>* quit, int timeoutMs)
{
    if (!context || context->thread() == QThread::currentThread()) {
        fn();
        return true;
    }
    // Shared ownership, because a caller that gives up returns while the lambda may still be
    // queued.
    auto state = std::make_shared<CallState>();
    QMetaObject::invokeMethod(
        context,
        [state, fn] {
            {
                QMutexLocker lock(&state->mutex);
                // The caller has already returned false, so data that fn refers to may be gone.
                if (state->cancelled)
                    return;
                state->started = true;
            }
            std::exception_ptr error;
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            QMutexLocker lock(&state->mutex);
            state->error = error;
            state->done = true;
            state->cond.wakeAll();
        },
        Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    QMutexLocker lock(&state->mutex);
    while (!state->done) {
        // Once started the function uses the caller's data: wait it out.
        if (!state->started && ((quit && quit->load()) || timer.elapsed() >= timeoutMs)) {
            state->cancelled = true;
            return false;
        }
        // Setting quit does not signal the condition, so it is polled every 50 ms.
        state->cond.wait(&state->mutex, 50);
    }
    if (state->error)
        std::rethrow_exception(state->error);
    return true;
}

bool GuiCall::handOver(QObject* context, const char* what, const std::function<void()>& fn)
{
    if (!context || context->thread() == QThread::currentThread())
        return false;
    try {
        if (!run(context, fn))
            qCritical("%s: not done, its thread did not take it in time", what);
    } catch (const std::exception& e) {
        qCritical("%s: %s", what, e.what());
    }
    // True means the caller must not do the work itself, even when the call timed out or threw.
    return true;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
