#pragma once
// Helpers for the hubd client tests: a Qt application, turning its event
// loop while waiting for a condition, and a record of log lines.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <functional>

namespace hubtest {

// Turns the event loop until pred holds or timeoutMs passed.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// For its scope, requests time out after a short MQ_TIMEOUT: for cases
// where hubd is gone or silent, whose answer never comes, so that the
// wait's length changes no verdict. Elsewhere the clients keep their own
// time-out, so that an answer on a busy machine is not taken for none.
class ShortTimeout {
public:
    ShortTimeout();
    ~ShortTimeout();
    ShortTimeout(const ShortTimeout&) = delete;
    ShortTimeout& operator=(const ShortTimeout&) = delete;

private:
    QVariant m_previous;
};

// Log lines of the test process, collected while an instance lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler m_previous;
};

}  // namespace hubtest
