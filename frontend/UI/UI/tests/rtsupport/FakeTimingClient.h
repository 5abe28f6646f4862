/*
 * Lets a test hold, fail or cut short a confirmation at a chosen moment. Confirming notes the
 * event number, waits at a gate that starts open, and then returns or throws. The gate and the
 * abort flag share a standard mutex and condition variable, while the list of confirmed numbers
 * has its own lock, so it can be read while a confirmation is blocked.
 */
#pragma once
// The timing daemon as the intake sees it: records confirmations and
// registrations; a confirmation can fail or block on a gate, and is cut
// short by abortCalls as the real client's is.

#include "HandleEvents.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

class FakeTimingClient : public Vt::Korvex::UI::IntakeTimingClient
{
    Q_OBJECT
public:
    void confirmEvent(quint32 eventId) override
    {
        {
            QMutexLocker lock(&m_mutex);
            // Noted before the wait, so blocked and failed confirmations are in the list too.
            m_confirms.push_back(eventId);
        }
        confirming = true;
        bool cut = false;
        {
            std::unique_lock<std::mutex> l(gateMutex);
            gateCv.wait(l, [this] { return gateOpen || aborted; });
            // An abort wins over failConfirm, which is looked at only after the gate.
            cut = aborted;
        }
        confirming = false;
        if (cut)
            throw std::runtime_error("Calls aborted");
        if (failConfirm)
            throw std::runtime_error("Timeout waiting for response, reqType ConfirmEvent");
    }
    void abortCalls() override
    {
        std::lock_guard<std::mutex> l(gateMutex);
        // Nothing resets this, so later confirmations are cut short as well, even with the gate
        // closed.
        aborted = true;
        gateCv.notify_all();
    }
    void registerEventHandler() override { ++registrations; }

    std::vector<quint32> confirms()
    {
        QMutexLocker lock(&m_mutex);
        return m_confirms;
    }
    void closeGate()
    {
        std::lock_guard<std::mutex> l(gateMutex);
        gateOpen = false;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> l(gateMutex);
        gateOpen = true;
        gateCv.notify_all();
    }

    std::atomic<bool> failConfirm{false};
    std::atomic<bool> confirming{false};
    std::atomic<int> registrations{0};

public slots:
    void deliver(const TuMessages::EventInput& e) { emit eventInputReceived(e); }

private:
    QMutex m_mutex;
    std::vector<quint32> m_confirms;
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool gateOpen = true;
    bool aborted = false;
};
