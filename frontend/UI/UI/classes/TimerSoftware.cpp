/*
 * Steps a countdown under the same recursive mutex that the value accessors take, so a tick and a
 * write cannot interleave.
 */
#include "TimerSoftware.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

TimerSoftware::TimerSoftware(QObject* parent)
    : QObject(parent)
    , value(
          [this]() {
              QMutexLocker lock(&mutex);
              return mValue;
          },
          [this](quint32 v) {
              QMutexLocker lock(&mutex);
              mValue = v;
          })
{
}

void TimerSoftware::tick()
{
    bool ended = false;
    {
        QMutexLocker lock(&mutex);
        if (mValue == 0 || mValue == TIMER_NOTUSED)
            return;
        if (mValue == 1 && isSignalConnected) {
            mValue = TIMER_NOTUSED;
            ended = true;
        } else {
            --mValue;
        }
    }
    // Emitted after unlocking, so a receiver's work does not block other threads that use value.
    if (ended)
        emit timerEnd();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
