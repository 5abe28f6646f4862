#pragma once
// The facade's output worker: the timed-output and input-filter requests to
// chronod, one at a time in the order they were asked, on a thread of their
// own, so that no caller (the start light's step among them) waits for the
// timing daemon.

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "biztu.h"
#include "callclient.h"
#include "zmq/zmq_kv8.h"

namespace Vt {
namespace Korvex {
namespace UI {

class SystemHwOutputs : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DISARM_TIME = std::numeric_limits<qint64>::max();

    explicit SystemHwOutputs(const std::optional<kv8zmq::Address>& chronod);
    ~SystemHwOutputs() override;

    // The requests of one output change: disarm, set, clear, arm at time.
    void setDigitalPin(qint64 time, quint32 newPins, quint32 pinToSet, quint32 pinToReset);
    void disableDigitalOut();
    void setNoiseFilter(bool isStartOn, bool isLapOn);
    // What is queued is no longer sent; the destructor then waits only for
    // the job running. Lets the facade wind all its workers down at once.
    void requestStop() { stopping = true; }
    // Any thread: the request in flight ends at once, later ones are refused.
    void abortCalls() { calls.abort(); }
    // Until everything queued has been sent (bounded).
    bool waitIdle(int ms) const;
    int pending() const { return queued.load(); }

private:
    void post(std::function<void()> job);
    // The client, made in thread on first use; throws once the calls are aborted.
    BizMQ::BizTU& client();

    QThread thread;
    QObject* worker = nullptr;  // lives in thread
    BizMQ::CallClient<BizMQ::BizTU> calls;  // used in thread
    std::atomic<int> queued{0};
    std::atomic<bool> stopping{false};
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
