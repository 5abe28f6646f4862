/*
 * Forwards the start light's requests to the application object and to the renderer, serial link,
 * GPS and system facade that hang from it. One recursive mutex guards the pointer to the
 * application, and methods that need it take the lock first and then test for null. After detach()
 * commands are dropped, and queries answer with null, false, zeros or a default. A few calls run
 * at once on the caller's thread, while message boxes and a single repetition preset are queued to
 * the application's own thread. The info bar, the version text and posted tasks need neither the
 * lock nor the application.
 */
#include "SemaPeers.h"

#include "Application.h"
#include "BizHW.h"
#include "GPS.h"
#include "Serial.h"
#include "SystemHw.h"
#include "TimerSoftware.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QThreadPool>

namespace Vt {
namespace Korvex {
namespace UI {

// Final: no method sets the pointer again, so later calls take their null branch.
void SemaPeers::detach()
{
    QMutexLocker lock(&mutex);
    app = nullptr;
}

Displayboard* SemaPeers::renderer()
{
    QMutexLocker lock(&mutex);
    return app ? app->displayboard : nullptr;
}

void SemaPeers::setSound(uint freqHz, uint durationMs)
{
    QMutexLocker lock(&mutex);
    if (app && app->systemHw)
        app->systemHw->setSound(freqHz, durationMs);
}

void SemaPeers::setSynchroAtTime(const boost::optional<qint64>& time)
{
    QMutexLocker lock(&mutex);
    if (app)
        app->setSynchroAtTime(time, false);
}

void SemaPeers::sendText(const QString& text)
{
    QMutexLocker lock(&mutex);
    // A missing link is treated like a missing application: the text is dropped and the caller is
    // not told.
    if (app && app->serial)
        app->serial->serialOutText(SerialEnum::SERIAL_CHANNEL_ALL, 0, text);
}

void SemaPeers::sendEvent(const Common::EntityPtr<Common::Event>& event)
{
    QMutexLocker lock(&mutex);
    if (app && app->serial)
        app->serial->serialOutEvent(event);
}

void SemaPeers::saveEvent(const Common::EntityPtr<Common::Event>& event)
{
    QMutexLocker lock(&mutex);
    if (app)
        app->saveEvent(event);
}

void SemaPeers::showInfoMessage(const QString& text, int ms, const QString& color)
{
    Utils::showInfoMessage(text, ms, color);
}

void SemaPeers::showMessageBox(const QString& text, int ms)
{
    // The queued call stores its own copy of the text, so the caller's string may go as soon as
    // this returns. The slot is looked up by name at run time: renaming onShowMessageBox still
    // compiles, but the box no longer opens.
    QMutexLocker lock(&mutex);
    if (app)
        QMetaObject::invokeMethod(app, "onShowMessageBox", Qt::QueuedConnection, Q_ARG(QString, text),
                                  Q_ARG(int, ms));
}

void SemaPeers::askSure(const QString& text, std::function<void(bool yes)> answer)
{
    QMutexLocker lock(&mutex);
    // Without the application the question has no answer but no.
    if (!app) {
        // Runs on the caller's thread with the lock still held. The mutex is recursive, so the
        // answer may call back into this class from here.
        answer(false);
        return;
    }
    // Opened on the application's thread; nothing here waits for it.
    app->getMessageBox().sure(text, app, std::move(answer));
}

int SemaPeers::displayboardMode()
{
    QMutexLocker lock(&mutex);
    return app ? app->getDisplayboardMode() : 0;
}

bool SemaPeers::isInTimingMenu()
{
    QMutexLocker lock(&mutex);
    return app && app->getIsInTimingMenu();
}

bool SemaPeers::isInTestMenu()
{
    QMutexLocker lock(&mutex);
    return app && app->getIsInTestMenu();
}

int SemaPeers::displayboardTimeColor()
{
    QMutexLocker lock(&mutex);
    return app ? app->getDisplayboardTimeColor() : 2;
}

QString SemaPeers::versionText()
{
    return BizHW::versionNumber();
}

// Takes the whole snapshot under one hold of the lock. A part that is absent leaves its fields at
// the defaults of SemaDeviceStatus, so without a GPS the battery and wifi values are still filled
// in.
SemaDeviceStatus SemaPeers::deviceStatus()
{
    QMutexLocker lock(&mutex);
    SemaDeviceStatus s;
    if (!app)
        return s;
    s.isSynchronized = app->getIsSynchronized();
    if (GPS* gps = app->gps) {
        s.isGPSEnabled = gps->isEnabled();
        s.isGPSValid = gps->isValidSignal();
        s.gpsSynchedStatus = gps->getTuIsSynced() ? 1 : 0;
        s.isGPSSynchedByContinuous = gps->getIsSynchedByCountinuos();
        bool ok = false;
        // The count arrives as text: "7" gives 7, while text that is no number clears ok and
        // leaves the default in place rather than a 0.
        const int n = gps->numSatellites().toInt(&ok);
        if (ok)
            s.gpsNumSatellites = n;
    }
    if (SystemHw* hw = app->systemHw) {
        s.isWifiEnabled = hw->wifiEnabled;
        s.wifiSignalLevel = hw->wifiSignalLevel;
        s.batteryPerc = hw->batteryPercent();
        s.isExtSupplyValid = hw->extSupplyValid();
        s.isLowBattery = hw->lowBattery();
    }
    return s;
}

TimerSoftware* SemaPeers::beeperTimer()
{
    QMutexLocker lock(&mutex);
    return app ? &app->getTimerSoftware(TIMER_BEEPER) : nullptr;
}

std::array<qint64, 3> SemaPeers::repetitionPresets()
{
    QMutexLocker lock(&mutex);
    if (!app)
        return {{0, 0, 0}};
    return {{app->repetitionTime1, app->repetitionTime2, app->repetitionTime3}};
}

// Takes the three values in the order repetitionPresets() returns them. Assigning the fields goes
// round setRepetitionTime(), which would call back into the start light.
void SemaPeers::setRepetitionPresetsDirect(const std::array<qint64, 3>& presets)
{
    QMutexLocker lock(&mutex);
    if (!app)
        return;
    app->repetitionTime1 = presets[0];
    app->repetitionTime2 = presets[1];
    app->repetitionTime3 = presets[2];
    // Stored as well: the next start of the program reads them.
    app->settings.setValue(SettingsKeys::RepetitionTime1, presets[0]);
    app->settings.setValue(SettingsKeys::RepetitionTime2, presets[1]);
    app->settings.setValue(SettingsKeys::RepetitionTime3, presets[2]);
}

void SemaPeers::setRepetitionPreset(qint64 ticks)
{
    QMutexLocker lock(&mutex);
    if (!app)
        return;
    // Later, on the application's thread: it calls back into the start light.
    Application* a = app;
    // The application is also the context object, so Qt discards the queued call if the
    // application is destroyed before it runs.
    QMetaObject::invokeMethod(a, [a, ticks] { a->setRepetitionTime(ticks); }, Qt::QueuedConnection);
}

void SemaPeers::stepRepetitionPreset()
{
    Application* a;
    {
        QMutexLocker lock(&mutex);
        a = app;
    }
    if (a)
        a->setRepetitionTimeIndex(a->getRepetitionTimeIndex() + 1);
}

CyclicHandler* SemaPeers::scheduler()
{
    QMutexLocker lock(&mutex);
    return app ? app->getCyclicHandler() : nullptr;
}

// Runs the task on a thread of Qt's global pool, where it waits its turn if the threads are all
// busy. It must not count on running on the caller's thread.
void SemaPeers::post(std::function<void()> task)
{
    QThreadPool::globalInstance()->start(std::move(task));
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
