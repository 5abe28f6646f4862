#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace Vt {
namespace Korvex {
namespace BizHW {

// The 10 ms tick of "/dev/tu_timerirq": the driver raises priority data
// every 10 ms; each one becomes a timeout(). Lives in the thread that
// created it.
class Timer10ms : public QObject
{
    Q_OBJECT
public:
    static constexpr int REOPEN_INTERVAL_MS = 5000;

    explicit Timer10ms(QObject* parent = nullptr,
                       const QString& path = QStringLiteral("/dev/tu_timerirq"),
                       int reopenIntervalMs = REOPEN_INTERVAL_MS);
    ~Timer10ms() override;

    bool isOpen() const { return m_fd >= 0; }

public slots:
    void start();
    void stop();

signals:
    void timeout();

private slots:
    void onActivated();
    void tryOpen();

private:
    QString m_path;
    int m_fd = -1;  // descriptor 0 is a valid one
    bool m_running = true;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_reopenTimer = nullptr;
};

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
