#pragma once

#include <QObject>

#include <atomic>
#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

// Runs a function in the thread of a GUI-thread object and waits for it;
// directly when called in that thread or without an object. The caller
// never blocks the GUI thread: the wait is on the function only. A call not
// yet started is given up when quit is set or after timeoutMs (false).
// An exception of the function is thrown on in the caller. The function
// itself never waits on another process, a child or a drive: the GUI thread
// runs it.
class GuiCall
{
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;
    static bool run(QObject* context, const std::function<void()>& fn, const std::atomic<bool>* quit = nullptr,
                    int timeoutMs = DEFAULT_TIMEOUT_MS);
    // For setters: false in the object's own thread (the caller goes on);
    // from any other thread fn runs there as with run, and true.
    static bool handOver(QObject* context, const char* what, const std::function<void()>& fn);
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
