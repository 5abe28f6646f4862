#pragma once

#include <QObject>

#include <atomic>

class QSocketNotifier;

namespace Vt {
namespace Korvex {
namespace UI {

// A 10 ms tick from a monotonic timerfd: the tick source of the simulated
// device and of the benchmarks, with the interface of the timing unit's tick
// (timeout(), start(), stop()). Lives in the thread that created it.
class TimerfdTick : public QObject
{
    Q_OBJECT
public:
    explicit TimerfdTick(QObject* parent = nullptr, int periodUs = 10000);
    ~TimerfdTick() override;

    bool isOpen() const { return m_fd >= 0; }
    // Expirations that came while an earlier one was still being handled.
    quint64 missedTicks() const { return m_missed; }

public slots:
    void start();
    void stop();

signals:
    void timeout();

private slots:
    void onActivated();

private:
    int m_fd = -1;
    int m_periodUs;
    QSocketNotifier* m_notifier = nullptr;
    std::atomic<quint64> m_missed{0};
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
