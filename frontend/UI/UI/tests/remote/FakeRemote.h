// The application as the remote command thread sees it, recording what it
// is asked; and a link layer whose writes are recorded.
#pragma once

#include "BTDeviceList.h"
#include "RecordingDevice.h"
#include "RemoteHooks.h"
#include "RemoteTargets.h"
#include "Serial.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace remotetest {

using namespace Vt::Korvex::UI;

// One write asked of the link layer. The thread is kept as a pointer to compare, so that a test
// can tell which worker wrote the answer.
struct Written {
    SerialEnum::SerialType kind;
    quint32 linkId;
    QByteArray bytes;
    QThread* thread;
};

class FakeRemote : public RemoteHooks
{
public:
    FakeRemote()
    {
        // The writer runs on whichever thread answers, while the test reads from its own, so the
        // list is touched only under the mutex.
        serialObject.setWriter([this](SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes) {
            QMutexLocker lock(&mutex);
            written.append({kind, linkId, bytes, QThread::currentThread()});
        });
    }

    Serial* serial() override { return &serialObject; }
    QObject* guiObject() override { return gui; }
    bool isClosing() override { return false; }
    links::sync::Device& syncDevice() override { return device; }
    BTDeviceList& btDevices() override { return devices; }
    RemoteTargets* remoteTargets() override { return targets; }
    QString serialNumber() override
    {
        // The hook runs before the throw and the answer, so a test can hold the command here, or
        // set throwOnSerialNumber from within the hook and have it count for this same call.
        if (duringSerialNumber)
            duringSerialNumber();
        if (throwOnSerialNumber)
            throw std::runtime_error("serial number unreadable");
        return QStringLiteral("000042");
    }
    int displayboardMode() override { return mode; }
    int displayboardTimeColor() override { return 3; }
    bool isInTimingMenu() override { return inTimingMenu; }
    // With menuOpens false the request is counted but the timing menu stays closed, and an open
    // one closes.
    void showDisplayboardOutputMenu() override
    {
        ++menuShown;
        inTimingMenu = menuOpens;
    }
    void drawDisplayText(int x, const QString& text, int color) override
    {
        // One entry per text in the form x|text|color: x 5, "GO" and colour 2 give "5|GO|2".
        drawn << QStringLiteral("%1|%2|%3").arg(x).arg(text).arg(color);
    }
    void clearDisplay() override { ++cleared; }
    void setDisplayboardOutput(const QString& text) override { outputs << text; }
    void clearOldStatus() override { ++oldStatusCleared; }
    void clearSyncDifference() override { ++syncDifferenceCleared; }

    // Bytes from a link, as hubd delivers them.
    void send(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes)
    {
        // The bytes are wrapped in hubd's packet type and handed to the receive handler of their
        // link kind, on the caller's thread.
        protoHubd::intf::DataPacket packet;
        packet.set_data(bytes.toStdString());
        switch (kind) {
        case SerialEnum::SER_USB: serialObject.onUSBDataRx(linkId, packet); break;
        case SerialEnum::BLUETOOTH: serialObject.onBluetoothDataRx(linkId, packet); break;
        case SerialEnum::MODEM: serialObject.onModemDataRx(linkId, packet); break;
        // Kinds without a case of their own arrive as server TCP.
        default: serialObject.onServerTCPDataRx(linkId, packet); break;
        }
    }
    QList<Written> takeWritten()
    {
        // Copy and clear share one lock: a write arriving meanwhile lands either in this result or
        // in the next one, and is neither lost nor returned twice.
        QMutexLocker lock(&mutex);
        QList<Written> out = written;
        written.clear();
        return out;
    }
    int writtenCount()
    {
        QMutexLocker lock(&mutex);
        return written.size();
    }

    Serial serialObject;
    QObject* gui = nullptr;
    links::sync::RecordingDevice device;
    BTDeviceList devices;
    RemoteTargets* targets = nullptr;
    // Atomic, so a test may change it while a worker reads it.
    std::atomic<bool> throwOnSerialNumber{false};
    // Runs while "GetSerialNumber" is executed: a command that takes long.
    std::function<void()> duringSerialNumber;
    int mode = 1;
    bool inTimingMenu = true;
    bool menuOpens = true;
    int menuShown = 0;
    QStringList drawn;
    QStringList outputs;
    int cleared = 0;
    int oldStatusCleared = 0;
    int syncDifferenceCleared = 0;

private:
    QMutex mutex;
    QList<Written> written;
};

}  // namespace remotetest
