#pragma once

#include <QVariant>
#include <QVector>

#include <boost/optional.hpp>
#include <functional>
#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

class BTDeviceList;
class EventGenerator;
class TimerSoftware;

// What the scheduler and the timing-event intake need of the application
// object. The application object implements it and installs a provider that
// hands out a strong reference (empty once the application is gone); tests
// install a fake.
class AppHooks
{
public:
    virtual ~AppHooks() = default;

    // Scheduler: the software countdowns, counted down on every tick.
    virtual QVector<TimerSoftware*> softwareTimers() = 0;

    // Intake. synchroAtTime is read under the synchro output's lock.
    virtual boost::optional<qint64> synchroAtTime() const = 0;
    // Read and clear in one step: the GUI thread sets these flags.
    virtual bool takeCheckSynchro() = 0;
    virtual bool takeTestSynchro() = 0;
    virtual bool isInSynchroMenu() const = 0;
    virtual void soundStart() = 0;
    // Emitted on the application object from the intake thread.
    virtual void emitEventReceived(const QVariant& event, bool isFalling) = 0;
    virtual void emitSynchroEvent(uint physicalChannel, qlonglong ticks) = 0;
    virtual BTDeviceList& btDevices() = 0;
    // The on-screen generator (GUI thread); may be null.
    virtual EventGenerator* eventGenerator() = 0;

    using Provider = std::function<std::shared_ptr<AppHooks>()>;
    static void setProvider(Provider provider);
    // A strong reference to the application, or null.
    static std::shared_ptr<AppHooks> get();
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
