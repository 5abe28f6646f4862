/*
 * Plays the application for code that reaches it through AppHooks: it hands out timers,
 * synchronisation state and devices, and records the events, synchronisation calls and tones it is
 * given. A test calls install, keeps the pointer, sets the state and later looks at what was
 * recorded. Calls may come from other threads, so the lists and the synchro time are guarded by
 * one mutex, and flags and counters are atomic.
 */
#pragma once
// The application object as the scheduler and the intake see it.

#include "AppHooks.h"
#include "BTDeviceList.h"
#include "Event.h"
#include "TimerSoftware.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVariant>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace rt {

struct Received {
    Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event> event;
    bool isFalling;
};

struct SynchroCall {
    uint channel;
    qlonglong ticks;
};

class FakeApp : public Vt::Korvex::UI::AppHooks
{
public:
    FakeApp()
    {
        for (auto& t : timers)
            t = std::make_unique<Vt::Korvex::UI::TimerSoftware>();
    }

    QVector<Vt::Korvex::UI::TimerSoftware*> softwareTimers() override
    {
        // The pointers stay owned by this object and are valid only while it lives.
        QVector<Vt::Korvex::UI::TimerSoftware*> v;
        for (auto& t : timers)
            v.append(t.get());
        return v;
    }
    boost::optional<qint64> synchroAtTime() const override
    {
        QMutexLocker lock(&mutex);
        return synchro;
    }
    // Reading clears the flag in one step, so a request set once is taken once, even by two
    // callers at the same time.
    bool takeCheckSynchro() override { return checkSynchro.exchange(false); }
    bool takeTestSynchro() override { return testSynchro.exchange(false); }
    bool isInSynchroMenu() const override { return inSynchroMenu; }
    void soundStart() override { ++tones; }
    void emitEventReceived(const QVariant& event, bool isFalling) override
    {
        QMutexLocker lock(&mutex);
        received.push_back({event.value<Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>>(), isFalling});
    }
    void emitSynchroEvent(uint physicalChannel, qlonglong ticks) override
    {
        QMutexLocker lock(&mutex);
        synchroCalls.push_back({physicalChannel, ticks});
    }
    Vt::Korvex::UI::BTDeviceList& btDevices() override { return bt; }
    Vt::Korvex::UI::EventGenerator* eventGenerator() override { return generator; }

    std::vector<Received> takeReceived()
    {
        QMutexLocker lock(&mutex);
        // Copying and clearing under one lock means no event is lost or returned twice.
        auto r = received;
        received.clear();
        return r;
    }
    void setSynchro(boost::optional<qint64> t)
    {
        QMutexLocker lock(&mutex);
        synchro = t;
    }

    // Installs this object as the application for as long as it lives.
    static std::shared_ptr<FakeApp> install()
    {
        auto app = std::make_shared<FakeApp>();
        std::weak_ptr<FakeApp> weak = app;
        // The provider holds only a weak pointer, so it does not keep the object alive; once the
        // test lets go, callers get null.
        Vt::Korvex::UI::AppHooks::setProvider([weak]() -> std::shared_ptr<AppHooks> { return weak.lock(); });
        return app;
    }

    std::array<std::unique_ptr<Vt::Korvex::UI::TimerSoftware>, 7> timers;
    // Mutable because the const read of the synchro time has to lock it too.
    mutable QMutex mutex;
    boost::optional<qint64> synchro;
    std::atomic<bool> checkSynchro{false};
    std::atomic<bool> testSynchro{false};
    std::atomic<bool> inSynchroMenu{false};
    std::atomic<int> tones{0};
    std::vector<Received> received;
    std::vector<SynchroCall> synchroCalls;
    Vt::Korvex::UI::BTDeviceList bt;
    Vt::Korvex::UI::EventGenerator* generator = nullptr;
};

}  // namespace rt
