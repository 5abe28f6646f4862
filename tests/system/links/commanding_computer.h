// A computer that sends commands as fast as the device answers them, on
// hubd's command port or on the USB cable: each as soon as the answers to
// the one before are in, as a timing program does. What comes back is kept;
// a command that is not answered within the computer's patience ends its
// run.
#pragma once

#include "remotecmd_lib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linkstest {

class CommandingComputer
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPort = 21967;

    // Sends its commands in turn: `sections`, each acknowledged and
    // answered by a frame of its section (or an error).
    CommandingComputer(std::string name, std::vector<std::string> sections, std::chrono::milliseconds patience)
        : name(std::move(name)), sections(std::move(sections)), patience(patience)
    {
    }
    ~CommandingComputer()
    {
        stop();
        if (fd >= 0 && owned)
            ::close(fd);
    }
    CommandingComputer(const CommandingComputer&) = delete;
    CommandingComputer& operator=(const CommandingComputer&) = delete;

    // Connects to the command port and starts sending from a thread of its
    // own.
    bool start()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        owned = true;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return false;
        socket = true;
        begin();
        return true;
    }
    // The same on a serial line's end that the caller keeps open (the pty of
    // the USB cable).
    void start(int line)
    {
        fd = line;
        begin();
    }
    // Asks the run to end once the command in flight is answered (or the
    // patience is out), and returns at once: a device in this process goes
    // on turning its event loop meanwhile.
    void finish() { stopping = true; }
    bool ended() const { return over.load(); }
    // Ends the run, waiting for it.
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
    // Commands whose answers are all in.
    int answered() const { return done.load(); }
    // The run ended early: a command went unanswered, or a send failed.
    bool failed() const { return broken.load(); }

    // Empty when every command sent was acknowledged and answered once, in
    // the order sent, and nothing else answered; else what went wrong.
    std::string check() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> expected;
        for (int k = 0; k < sent; ++k) {
            expected.push_back("ack " + idOf(k));
            expected.push_back("answer " + sectionOf(k));
        }
        const std::vector<std::string> got = summary();
        if (got == expected && !broken)
            return {};
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at])
            ++at;
        std::string out = name + ": " + why + (why.empty() ? "" : "; ") + std::to_string(sent) + " commands sent, " +
                          std::to_string(got.size()) + " of " + std::to_string(expected.size()) +
                          " answers as expected up to " + std::to_string(at) + ":";
        for (size_t i = at >= 3 ? at - 3 : 0; i < at + 4 && (i < got.size() || i < expected.size()); ++i)
            out += "\n  " + std::string(i < got.size() ? got[i] : "(nothing)") + "   expected " +
                   (i < expected.size() ? expected[i] : "(nothing)");
        return out;
    }

private:
    std::string idOf(int k) const { return name + "-" + std::to_string(k); }
    const std::string& sectionOf(int k) const { return sections[static_cast<size_t>(k) % sections.size()]; }

    // The frames that answer the commands, in order: "ack ID" and "answer
    // SECTION"; others (the start light's status sent to every link, what
    // answers another sender on the link) left out. Under the lock.
    std::vector<std::string> summary() const
    {
        std::vector<std::string> out;
        for (const std::string& frame : frames) {
            const std::string type = remotecmd::headerField(frame, "Type");
            const std::string section = remotecmd::headerField(frame, "Section");
            const std::string id = remotecmd::headerField(frame, "ID");
            if (type == "SemaACK" && id.rfind(name + "-", 0) == 0)
                out.push_back("ack " + id);
            else if (type == "SemaACK")
                continue;
            else if (type == "SemaError" || std::find(sections.begin(), sections.end(), section) != sections.end())
                out.push_back("answer " + (section.empty() ? std::string("(no section)") : section));
        }
        return out;
    }

    void begin()
    {
        thread = std::thread([this] {
            run();
            over = true;
        });
    }
    void run()
    {
        for (int k = 0; !stopping; ++k) {
            const std::string bytes = remotecmd::buildCommand("Sema", sectionOf(k), idOf(k), "");
            remotecmd::Answer answer(bytes);
            size_t from = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                from = frames.size();
                sent = k + 1;
            }
            const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                     : ::write(fd, bytes.data(), bytes.size());
            if (n != static_cast<ssize_t>(bytes.size())) {
                fail("command " + idOf(k) + " could not be sent");
                return;
            }
            const auto end = Clock::now() + patience;
            bool acked = false, answeredNow = false;
            while (!answeredNow) {
                if (Clock::now() > end) {
                    fail("command " + idOf(k) + " not answered within " + std::to_string(patience.count()) + " ms" +
                         (acked ? " (acknowledged)" : ""));
                    return;
                }
                if (!readSome()) {
                    fail("the connection ended at command " + idOf(k));
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                for (; from < frames.size(); ++from) {
                    acked = acked || (remotecmd::headerField(frames[from], "Type") == "SemaACK" &&
                                      remotecmd::headerField(frames[from], "ID") == idOf(k));
                    answeredNow = answer.take(frames[from]) || answeredNow;
                }
                answeredNow = answeredNow && acked;
            }
            ++done;
        }
    }
    // Waits a little for bytes; false once the device closed the connection.
    bool readSome()
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno == EIO))
            return false;
        if (n < 0)
            return true;
        std::lock_guard<std::mutex> lock(mutex);
        reader.feed(buf, static_cast<size_t>(n));
        for (std::string& f : reader.take())
            frames.push_back(std::move(f));
        return true;
    }
    void fail(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        why = what;
        broken = true;
    }

    const std::string name;
    const std::vector<std::string> sections;
    const std::chrono::milliseconds patience;
    int fd = -1;
    bool owned = false;
    bool socket = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> broken{false};
    std::atomic<bool> over{false};
    std::atomic<int> done{0};
    mutable std::mutex mutex;
    int sent = 0;
    std::string why;
    remotecmd::ReplyReader reader;
    std::vector<std::string> frames;
    std::thread thread;  // last: joined before the rest goes
};

}  // namespace linkstest
