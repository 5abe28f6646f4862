#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <boost/optional.hpp>
#include <queue>

namespace Vt {
namespace Korvex {
namespace UI {

// Hands values from one or more posting threads to one taking thread; an
// empty optional is a bare wake-up.
template <typename T>
class SemaMsg
{
public:
    QMutex mutex;
    QWaitCondition sema;
    QMutex mutexAck;
    QWaitCondition semaAck;
    std::queue<boost::optional<T>> msgBody;

    void post(boost::optional<T> value = boost::none)
    {
        QMutexLocker lock(&mutex);
        msgBody.push(std::move(value));
        sema.wakeAll();
    }

    // Waits up to timeoutMs for a value; false when none came.
    bool take(boost::optional<T>& out, unsigned long timeoutMs)
    {
        {
            QMutexLocker lock(&mutex);
            if (msgBody.empty())
                sema.wait(&mutex, timeoutMs);
            if (msgBody.empty())
                return false;
            out = std::move(msgBody.front());
            msgBody.pop();
        }
        QMutexLocker lock(&mutexAck);
        semaAck.wakeAll();
        return true;
    }
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
