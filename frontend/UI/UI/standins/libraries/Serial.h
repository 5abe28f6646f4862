/*
 * Collects outgoing texts in a list, in the order the calls get the lock. Sending and reading back
 * share one mutex, so they may happen in different threads.
 */
#pragma once
// Temporary stand-in (see standins/README.md): records the texts sent.

#include "SemaMsg.h"
#include "SerialConstants.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

namespace Vt {
namespace Korvex {
namespace UI {

class Serial : public QObject
{
    Q_OBJECT
public:
    explicit Serial(QObject* parent = nullptr) : QObject(parent) {}

    void init() { ++initCount; }
    void serialOutText(SerialEnum::SerialChannelType uartType, unsigned linkId, const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        sent.append({uartType, linkId, text});
    }

    SemaMsg<SerialInfoType> semaDataRx;

    struct SentText {
        SerialEnum::SerialChannelType uartType;
        unsigned linkId;
        QString text;
    };
    // Gives a copy taken under the lock, so the caller can walk through it while other threads go
    // on sending.
    QList<SentText> sentTexts() const
    {
        QMutexLocker lock(&m_mutex);
        return sent;
    }
    int initCount = 0;

private:
    mutable QMutex m_mutex;
    // Touch this only with m_mutex held.
    QList<SentText> sent;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
