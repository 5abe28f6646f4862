// What the start light needs of its neighbours: the LED panel, tones, the
// start output, the links, the event log, the info bar, the message box, the
// application's fields and a pool for work that may wait. The application
// installs its implementation; tests install a recorder. Every member has a
// harmless default, so a start light without neighbours runs quietly.
#pragma once

#include "Event.h"

#include <QString>

#include <boost/optional.hpp>

#include <array>
#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

class CyclicHandler;
class Displayboard;
class TimerSoftware;

// Device state reported in the start light's status message.
struct SemaDeviceStatus {
    bool isSynchronized = false;
    bool isGPSEnabled = false;
    bool isGPSValid = false;
    int gpsSynchedStatus = 0;
    bool isGPSSynchedByContinuous = false;
    boost::optional<int> gpsNumSatellites;
    bool isWifiEnabled = false;
    int wifiSignalLevel = 0;
    int batteryPerc = 0;
    bool isExtSupplyValid = false;
    bool isLowBattery = false;
};

class SemaHooks
{
public:
    virtual ~SemaHooks() = default;

    // The LED panel renderer; the drawing calls below go to it when set.
    virtual Displayboard* renderer() { return nullptr; }
    virtual void showSema(int mode, bool isShowingTimeOfDay, int color, int yellowPixelsCount, bool isNetTime,
                          bool isOff);
    virtual void showTime(int mode, bool isShowingTimeOfDay, const boost::optional<qint64>& time, bool isNetTime,
                          int color, const boost::optional<int>& bib);
    virtual void showText(int mode, bool isShowingTimeOfDay, const QString& text, int color);
    virtual void showTimeOfDay(int mode, const QString& time, bool isSequenceActive);
    virtual void resetStartTimeText(bool isShowingTimeOfDay);
    virtual void resetPanel(bool sendPixels);
    virtual void resetRect(int x, int y, int width, int height, bool sendPixels);
    // Small font on a dark background, not written yet.
    virtual void drawText(int x, int y, const QString& text, int color);
    // True when the panel was written.
    virtual bool refreshPanel();

    // Tones and the start output (empty: cancel the pending one).
    virtual void setSound(uint /*freqHz*/, uint /*durationMs*/) {}
    virtual void setSynchroAtTime(const boost::optional<qint64>& /*time*/) {}

    // Links (every link but the modem) and the event log.
    virtual void sendText(const QString& /*text*/) {}
    virtual void sendEvent(const Common::EntityPtr<Common::Event>& /*event*/) {}
    virtual void saveEvent(const Common::EntityPtr<Common::Event>& /*event*/) {}

    // The info bar, and the message box: shown without waiting for it.
    virtual void showInfoMessage(const QString& /*text*/, int /*ms*/, const QString& /*color*/) {}
    virtual void showMessageBox(const QString& /*text*/, int /*ms*/) {}
    // A yes/no question: asked without waiting; the operator's answer
    // reaches `answer` later, on the application's thread.
    virtual void askSure(const QString& /*text*/, std::function<void(bool yes)> answer) { answer(true); }

    // Application fields.
    virtual int displayboardMode() { return 0; }
    virtual bool isInTimingMenu() { return false; }
    virtual bool isInTestMenu() { return false; }
    virtual int displayboardTimeColor() { return 2; }
    virtual QString versionText() { return QString(); }
    virtual SemaDeviceStatus deviceStatus() { return {}; }
    // The net-time countdown of 10 ms steps, or null.
    virtual TimerSoftware* beeperTimer() { return nullptr; }
    // Repetition presets of the application (ticks) and its selected index.
    virtual std::array<qint64, 3> repetitionPresets() { return {{0, 0, 0}}; }
    virtual void setRepetitionPresetsDirect(const std::array<qint64, 3>& /*presets*/) {}
    virtual void setRepetitionPreset(qint64 /*ticks*/) {}
    virtual void stepRepetitionPreset() {}

    // The scheduler, when it runs, and a pool for tasks off the step.
    virtual CyclicHandler* scheduler() { return nullptr; }
    virtual void post(std::function<void()> task) { task(); }
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
