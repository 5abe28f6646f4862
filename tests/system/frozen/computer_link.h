// A computer on the command port of the simulated device's Lumora (through
// the real hubd): it sends commands and keeps every frame that comes back.
#pragma once

#include "frozen_device.h"
#include "remotecmd_lib.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace frozentest {

// ---- The device's clock, as the computer writes times ----------------------

constexpr long long kTicksPerSecond = 50000;

// The timing unit's ticks: the stand-in counts the host's clock.
inline long long nowTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * kTicksPerSecond + ts.tv_nsec / 20000;
}

// Ticks as strftime's format gives them ("%H:%M:%S", "%d/%m/%y").
inline std::string clockText(long long ticks, const char* format)
{
    const time_t s = static_cast<time_t>(ticks / kTicksPerSecond);
    tm parts{};
    gmtime_r(&s, &parts);
    char out[32];
    std::strftime(out, sizeof out, format, &parts);
    return out;
}

inline void sleepUntil(long long ticks)
{
    const long long left = ticks - nowTicks();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(left * 20));
}

// One computer's connection; every frame that comes back is kept.
class Computer
{
public:
    ~Computer() { close(); }

    // Connected and heard: bytes that reach hubd's new client connection
    // before its routes are in place go nowhere, so a harmless request is
    // sent again (on a new connection if need be) until acknowledged.
    bool open(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        for (int n = 0; Clock::now() < end; ++n) {
            close();
            if (!connectOnce())
                continue;
            for (int again = 0; again < 3; ++again) {
                const std::string id = "hello-" + std::to_string(n) + "-" + std::to_string(again);
                send("GetSerialNumber", id);
                if (waitFor([&](const std::string& f) { return isAck(f, id); }, 1s))
                    return true;
            }
        }
        return false;
    }
    bool send(const std::string& section, const std::string& id, const std::string& data = "")
    {
        const std::string frame = remotecmd::buildCommand("Sema", section, id, data);
        return fd >= 0 && ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    // The first frame since `from` (an index into frames()) that matches.
    bool waitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit,
                 std::string* found = nullptr, size_t from = 0)
    {
        return waitUntil(
            [&] {
                const std::vector<std::string> all = frames();
                for (size_t i = from; i < all.size(); ++i)
                    if (match(all[i])) {
                        if (found)
                            *found = all[i];
                        return true;
                    }
                return false;
            },
            limit);
    }
    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
    std::string transcript() const
    {
        std::string out;
        for (const std::string& f : frames())
            out += "  " + remotecmd::printable(f) + "\n";
        return out;
    }
    void close()
    {
        reader.stop();
        fd = -1;
    }

    static bool isAck(const std::string& frame, const std::string& id)
    {
        return remotecmd::headerField(frame, "Type") == "SemaACK" && remotecmd::headerField(frame, "ID") == id;
    }
    static bool isStatus(const std::string& frame)
    {
        return remotecmd::headerField(frame, "Type") == "Sema" && remotecmd::headerField(frame, "Section") == "Status";
    }

private:
    bool connectOnce()
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(StatusLink::kCommandPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            std::this_thread::sleep_for(100ms);
            return false;
        }
        fd = s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            parser = remotecmd::ReplyReader();
            taken.clear();
        }
        reader.start(s, [this](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            parser.feed(data, n);
            for (std::string& f : parser.take())
                taken.push_back(std::move(f));
        });
        return true;
    }

    int fd = -1;
    mutable std::mutex mutex;
    remotecmd::ReplyReader parser;
    std::vector<std::string> taken;
    FdReader reader;  // last: its thread ends before the rest goes
};

}  // namespace frozentest
