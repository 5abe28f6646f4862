// A matrix that records every picture it is given and every latch; it can
// refuse writes or latches, and be slow, on demand.
#pragma once

#include "bizdisplayboard.h"
#include "ledmatrix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct SinkLog {
    std::mutex mutex;
    std::vector<ledmatrix::Frame> written;  // every write
    std::vector<ledmatrix::Frame> latched;  // what each successful latch showed
    ledmatrix::Frame mask{};
    std::atomic<bool> failWrite{false};
    std::atomic<bool> failLatch{false};
    std::atomic<int> slowUs{0};  // pause between the parts of each write
    std::atomic<int> latchMs{0};  // each latch waits this long first (the firmware's answer)
    std::atomic<int> attempts{0};  // writes tried, refused ones too
    // While held, a latch waits for release() (a firmware that never answers).
    std::mutex gateMutex;
    std::condition_variable gateOpen;
    bool held = false;
    std::atomic<bool> waitingAtGate{false};

    void hold()
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            held = false;
        }
        gateOpen.notify_all();
    }

    size_t writes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written.size();
    }
    size_t latches()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return latched.size();
    }
    ledmatrix::Frame shown()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return latched.empty() ? ledmatrix::Frame{} : latched.back();
    }
};

class RecordingSink : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    explicit RecordingSink(std::shared_ptr<SinkLog> log) : log(std::move(log)) {}

    bool write(const unsigned char* pixels, int size) override
    {
        ++log->attempts;
        if (log->failWrite)
            return false;
        ledmatrix::Frame frame{};
        // Four rows at a time, pausing between (a slow device).
        for (int at = 0; at < size && at < ledmatrix::kSize; at += 4 * ledmatrix::kColumns) {
            if (at > 0 && log->slowUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(log->slowUs));
            const int n = std::min(size - at, 4 * ledmatrix::kColumns);
            std::memcpy(frame.data() + at, pixels + at, static_cast<size_t>(n));
        }
        std::lock_guard<std::mutex> lock(log->mutex);
        log->written.push_back(frame);
        log->mask = frame;
        return true;
    }
    bool latch() override
    {
        if (log->latchMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(log->latchMs));
        {
            std::unique_lock<std::mutex> lock(log->gateMutex);
            log->waitingAtGate = log->held;
            log->gateOpen.wait(lock, [this] { return !log->held; });
            log->waitingAtGate = false;
        }
        if (log->failLatch)
            return false;
        std::lock_guard<std::mutex> lock(log->mutex);
        log->latched.push_back(log->mask);
        return true;
    }

private:
    std::shared_ptr<SinkLog> log;
};
