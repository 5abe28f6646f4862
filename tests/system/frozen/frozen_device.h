// The simulated device for the frozen-daemon test and its benchmark: the
// timing-unit stand-in (ticks, LED matrix, GNSS pulses), the real chronod
// and hubd, the navd and voltd stand-ins, BlueZ, connman and wpa_supplicant
// stand-ins on a private bus, a virtual display and Lumora on it. Inside the
// private namespaces of tests/system/nsrun only: every mount is private and
// every process ends with the namespace.
//
// What the test watches from outside: Lumora's ping on port 4000 (a new
// REQ socket per ping, as the launcher after a failure), the screen by
// xwd, taps by xdotool, and each picture the LED matrix latches (the
// stand-in writes it to matrix.txt; the start light's step draws the time
// of day once a second).
#pragma once

#include "../chronod/process_util.h"
#include "../lumora/xwdimage.h"
#include "zmq/zmq_kv8.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace frozentest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = 20ms)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

inline int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last lines of a log, for failure messages.
inline std::string tail(const std::string& text, size_t lines = 25)
{
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// A field of a JSON frame as Lumora writes it (compact), the first of its
// name: a text's characters, or a number's or bool's as written.
inline std::string jsonText(const std::string& frame, const std::string& key)
{
    const std::string k = "\"" + key + "\":\"";
    const size_t at = frame.find(k);
    if (at == std::string::npos)
        return {};
    const size_t from = at + k.size();
    return frame.substr(from, frame.find('"', from) - from);
}
inline std::string jsonValue(const std::string& frame, const std::string& key)
{
    const std::string k = "\"" + key + "\":";
    const size_t at = frame.find(k);
    if (at == std::string::npos)
        return {};
    const size_t from = at + k.size();
    return frame.substr(from, frame.find_first_of(",}", from) - from);
}

// The device's event log, every file of it oldest first, one row a line:
// Id;BibNumber;PhysicalChannel;Time;Date;IsAuto;IsSkipped;IsScartIn.
inline std::vector<std::vector<std::string>> eventLogRows()
{
    std::vector<std::string> names;
    if (DIR* d = opendir("/mnt/data")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("Events_", 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name : names) {
        std::ifstream in("/mnt/data/" + name);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::stringstream from(line);
            for (std::string x; std::getline(from, x, ';');)
                fields.push_back(x);
            if (fields.size() == 8)
                rows.push_back(std::move(fields));
        }
    }
    return rows;
}

// ---- Lumora's ping, sampled from a thread ---------------------------------

class PingMonitor
{
public:
    struct Sample {
        Clock::time_point sent;
        double ms;  // until the answer; the time-out when unanswered
        bool answered;
    };

    PingMonitor(std::chrono::milliseconds every, std::chrono::milliseconds timeout = 3000ms)
        : every(every), timeout(timeout)
    {
    }
    ~PingMonitor() { stop(); }

    void start()
    {
        stopping = false;
        thread = std::thread([this] { loop(); });
    }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
    std::vector<Sample> samples() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
    // The samples sent in [from, to).
    std::vector<Sample> samples(Clock::time_point from, Clock::time_point to) const
    {
        std::vector<Sample> out;
        for (const Sample& s : samples())
            if (s.sent >= from && s.sent < to)
                out.push_back(s);
        return out;
    }

private:
    void loop()
    {
        zmq::context_t context;
        auto next = Clock::now();
        while (!stopping) {
            Sample s{Clock::now(), 0, false};
            {
                zmq::socket_t socket(context, zmq::socket_type::req);
                socket.set(zmq::sockopt::linger, 0);
                socket.connect(kv8zmq::localEndpoint(kv8zmq::UI_WATCHDOG_RPC));
                socket.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
                socket.send(zmq::message_t(), zmq::send_flags::none);
                zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
                const auto deadline = s.sent + timeout;
                // Short polls, so that a stop is never held up by a long wait.
                while (!stopping && Clock::now() < deadline) {
                    if (zmq::poll(&item, 1, 20ms) > 0) {
                        zmq::message_t reply;
                        s.answered = socket.recv(reply) && reply.to_string() == "Pong";
                        break;
                    }
                }
                s.ms = msBetween(s.sent, Clock::now());
            }
            if (stopping && !s.answered)
                break;  // cut short by the stop: no sample
            {
                std::lock_guard<std::mutex> lock(mutex);
                taken.push_back(s);
            }
            next += every;
            const auto now = Clock::now();
            if (next < now)
                next = now;
            std::this_thread::sleep_until(next);
        }
    }

    std::chrono::milliseconds every, timeout;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Sample> taken;
};

// ---- A descriptor read from a thread ----------------------------------------

// Hands each batch of bytes read from the descriptor to `take` until
// stopped or the descriptor ends; closes it on stop.
class FdReader
{
public:
    ~FdReader() { stop(); }

    void start(int descriptor, std::function<void(const char*, size_t)> take)
    {
        fd = descriptor;
        stopping = false;
        thread = std::thread([this, take = std::move(take)] {
            alignas(8) char buffer[4096];
            while (!stopping) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                if (n > 0)
                    take(buffer, static_cast<size_t>(n));
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int descriptor() const { return fd; }

private:
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// ---- Pictures latched by the LED matrix --------------------------------------

// Each picture the stand-in writes lands as DIR/matrix.txt (renamed into
// place); the time it appears, and the timing unit's tick count then.
class FrameWatch
{
public:
    struct Frame {
        Clock::time_point at;
        long long ticks;  // -1 when not read
    };

    explicit FrameWatch(std::string dir, bool readTicks = false) : dir(std::move(dir)), readTicks(readTicks) {}
    ~FrameWatch() { stop(); }

    bool start()
    {
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO) < 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        reader.start(fd, [this](const char* bytes, size_t n) { take(bytes, n); });
        return true;
    }
    void stop() { reader.stop(); }
    std::vector<Frame> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    // The longest time without a picture in [from, to], the ends included.
    double longestGap(Clock::time_point from, Clock::time_point to) const
    {
        Clock::time_point last = from;
        double longest = 0;
        for (const Frame& f : frames()) {
            if (f.at < from || f.at > to)
                continue;
            longest = std::max(longest, msBetween(last, f.at));
            last = f.at;
        }
        return std::max(longest, msBetween(last, to));
    }

private:
    // Whole events only: the kernel never splits one across reads.
    void take(const char* bytes, size_t n)
    {
        const auto now = Clock::now();
        for (size_t at = 0; at + sizeof(inotify_event) <= n;) {
            inotify_event e;
            std::memcpy(&e, bytes + at, sizeof e);
            const char* name = bytes + at + sizeof e;
            if (e.len > 0 && std::strcmp(name, "matrix.txt") == 0) {
                const long long ticks = readTicks ? currentTicks() : -1;
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back({now, ticks});
            }
            at += sizeof e + e.len;
        }
    }
    static long long currentTicks()
    {
        std::ifstream in("/dev/ticks");
        long long ticks = -1;
        in >> ticks;
        return ticks;
    }

    std::string dir;
    bool readTicks;
    mutable std::mutex mutex;
    std::vector<Frame> seen;
    FdReader reader;  // last: its thread ends before the rest goes
};

// ---- The device ----------------------------------------------------------------

enum class Daemon { Chronod, Hubd, Navd, Voltd };

inline const char* daemonName(Daemon d)
{
    switch (d) {
    case Daemon::Chronod: return "chronod";
    case Daemon::Hubd: return "hubd";
    case Daemon::Navd: return "navd";
    case Daemon::Voltd: return "voltd";
    }
    return "?";
}

inline const std::vector<Daemon>& allDaemons()
{
    static const std::vector<Daemon> all{Daemon::Chronod, Daemon::Hubd, Daemon::Navd, Daemon::Voltd};
    return all;
}

struct Paths {
    std::string lumora, chronod, hubd, tudevice, navd, voltd, devenv, dbusTemplates, alsaConf, xvfb, xwd, xdotool;
};

// The programs as this build and the machine have them.
inline Paths buildPaths()
{
    return {LUMORA_BIN, CHRONOD_BIN, HUBD_BIN,       TUDEVICE_BIN, NAVD_BIN, VOLTD_BIN, DEVENV_SCRIPT,
            DBUS_TEMPLATES, KV8_ALSA_CONF, XVFB_BIN, XWD_BIN, XDOTOOL_BIN};
}

// hubd made slow for the life of this object: each time it announces that
// a link came or went (a router event on its event relay) it is stopped
// with SIGSTOP for `stall` at once, so that whatever its clients ask about
// the link is answered that much later; resumed at the end.
class Slowed
{
public:
    Slowed(pid_t pid, std::chrono::milliseconds stall) : pid(pid)
    {
        if (pid <= 0)
            return;
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::subscribe, "protoHubd::router::Event");
        socket.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_PUB));
        thread = std::thread([this, stall] {
            while (!ending) {
                zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
                if (zmq::poll(&item, 1, std::chrono::milliseconds(20)) <= 0)
                    continue;
                zmq::message_t frame;
                while (socket.recv(frame, zmq::recv_flags::dontwait)) {
                }
                kill(this->pid, SIGSTOP);
                ++stalls;
                const auto end = Clock::now() + stall;
                while (!ending && Clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                kill(this->pid, SIGCONT);
            }
        });
    }
    Slowed(const Slowed&) = delete;
    Slowed& operator=(const Slowed&) = delete;
    ~Slowed()
    {
        ending = true;
        if (thread.joinable())
            thread.join();
        if (pid > 0)
            kill(pid, SIGCONT);
    }
    int stalled() const { return stalls; }

private:
    pid_t pid;
    zmq::context_t context;
    zmq::socket_t socket{context, zmq::socket_type::sub};
    std::atomic<bool> ending{false};
    std::atomic<int> stalls{0};
    std::thread thread;
};

// A daemon stopped with SIGSTOP for the life of this object, then resumed.
class Frozen
{
public:
    Frozen() = default;
    explicit Frozen(pid_t pid) : pid(pid)
    {
        if (pid > 0)
            kill(pid, SIGSTOP);
    }
    Frozen(Frozen&& o) noexcept : pid(o.pid) { o.pid = -1; }
    Frozen& operator=(Frozen&& o) noexcept
    {
        thaw();
        pid = o.pid;
        o.pid = -1;
        return *this;
    }
    ~Frozen() { thaw(); }
    void thaw()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

class Device
{
public:
    explicit Device(Paths paths) : paths(std::move(paths)) {}
    ~Device() { stop(); }

    static constexpr const char* kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";
    static constexpr const char* kDisplay = ":42";

    // The device's file system: the stand-ins' /dev, /sys and /mnt, then
    // /opt with the installed version, a private /tmp with the media
    // folders, the console a plain file. Empty on success, else why not.
    std::string prepare()
    {
        if (run("sh " + paths.devenv) != 0)
            return "devenv failed (needs root in private namespaces: nsrun)";
        if (mount("frozen-opt", "/opt", "tmpfs", 0, "mode=755") != 0 || !MountPrivateTmp("frozen-tmp") ||
            !MountPrivateXkb())
            return std::string("cannot mount /opt, /tmp or /var/lib/xkb: ") + std::strerror(errno);
        for (const char* folder : {"/opt/app", "/tmp/media", "/tmp/.X11-unix", "/mnt/run", "/mnt/run/matrix"})
            mkdir(folder, 0755);
        chmod("/tmp/.X11-unix", 01777);
        std::ofstream("/opt/app/VERSION") << "1.3.0\n";
        std::ofstream("/dev/tty0").flush();
        return {};
    }

    // Starts the stand-ins and every daemon. Empty on success, else why not.
    std::string start()
    {
        tu.Start({paths.tudevice, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks", "--bind-ledmem",
                  "/dev/ledmem", "--matrix-out", matrixDir(), "--pps"},
                 dir, "tudevice", true);
        if (!Proc::WaitFor(tu.outPath, "mounted", 10s))
            return "timing-unit stand-in: " + tu.Err();
        xvfb.Start({paths.xvfb, kDisplay, "-screen", "0", "240x320x24", "-nolisten", "tcp"}, dir, "xvfb");
        startBus();
        for (Daemon d : allDaemons()) {
            const std::string why = startDaemon(d);
            if (!why.empty())
                return why;
        }
        if (!waitUntil([] { return access("/tmp/.X11-unix/X42", F_OK) == 0; }, 10s))
            return "Xvfb: " + xvfb.Err();
        return {};
    }

    // A daemon started until it answers: a start that failed or did not
    // answer in time (a starved machine) is stopped and tried again, twice
    // at most.
    std::string startDaemon(Daemon d)
    {
        std::string why;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            why = startDaemonOnce(d);
            if (why.empty())
                return why;
            std::printf("[ device   ] %s did not start (attempt %d): %s\n", daemonName(d), attempt,
                        tail(why, 5).c_str());
            daemon(d).Kill();
        }
        return why;
    }

    std::string startDaemonOnce(Daemon d)
    {
        Proc& p = daemon(d);
        switch (d) {
        case Daemon::Navd:
            p.Start({paths.navd}, dir, "navd", true);
            if (!Proc::WaitFor(p.outPath, "navd ready", 60s))
                return "navd-sim: " + p.Err();
            return {};
        case Daemon::Voltd:
            p.Start({paths.voltd}, dir, "voltd", true);
            return answersPing(kv8zmq::VOLTD_RPC, "GetBatteryValue", 60s, p.pid) ? std::string() : "voltdsim: " + p.Err();
        case Daemon::Chronod:
            // Its own boot time, and no right to set the host's clock.
            p.Start({"/usr/bin/unshare", "--time", "--boottime", "2000", "/usr/bin/setpriv", "--bounding-set",
                     "-sys_time", paths.chronod},
                    dir, "chronod");
            return answersPing(kv8zmq::CHRONOD_RPC, "Ping", 60s, p.pid) ? std::string() : "chronod: " + p.Err();
        case Daemon::Hubd:
            if (!busAddress.empty())
                setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
            p.Start({paths.hubd}, dir, "hubd");
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            return answersPing(kv8zmq::HUBD_RPC, "Ping", 60s, p.pid) ? std::string() : "hubd: " + p.Err();
        }
        return "unknown daemon";
    }

    void stopDaemon(Daemon d)
    {
        Proc& p = daemon(d);
        if (p.pid <= 0)
            return;
        kill(p.pid, SIGCONT);
        p.Signal(SIGTERM);
        int status;
        if (!p.Wait(status, 10s))
            p.Kill();
    }

    void stop()
    {
        stopLumora();
        for (Daemon d : allDaemons())
            stopDaemon(d);
        for (Proc* p : {&tablet, &wpa, &connman, &bluez, &bus, &xvfb})
            p->Kill();
        if (tu.pid > 0) {
            tu.Send("quit\n");
            int status;
            if (!tu.Wait(status, 10s))
                tu.Kill();
        }
    }

    Proc& daemon(Daemon d)
    {
        switch (d) {
        case Daemon::Chronod: return chronod;
        case Daemon::Hubd: return hubd;
        case Daemon::Navd: return navd;
        case Daemon::Voltd: return voltd;
        }
        return chronod;
    }
    Frozen freeze(Daemon d) { return Frozen(daemon(d).pid); }
    // Stalls of 4 s: longer than the launcher waits for a ping, shorter
    // than a request's time-out.
    std::unique_ptr<Slowed> slow(Daemon d)
    {
        return std::make_unique<Slowed>(daemon(d).pid, std::chrono::milliseconds(4000));
    }

    // ---- A tablet: the Bluetooth central the BlueZ stand-in plays ----

    bool hasTablet() const { return !busAddress.empty(); }
    // One of its commands: connect, pair, send TEXT, disconnect. The tablet
    // comes with the first.
    bool toTablet(const std::string& command)
    {
        if (tablet.pid <= 0 && hasTablet()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
            tablet.Start({"/usr/bin/python3", paths.dbusTemplates + "/btcentral", "/dev/stdin"}, dir, "tablet", true);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            if (!Proc::WaitFor(tablet.outPath, "btcentral ready", 20s))
                return false;
        }
        return tablet.Send(command + "\n");
    }
    // What it printed.
    std::string tabletLog() const { return tablet.Out(); }
    // What the serial port sent it, as it printed it: frame by frame, in
    // order, control bytes escaped as \t and \x02.
    std::string tabletReceived() const
    {
        std::string frames;
        const std::string log = tablet.Out();
        const std::string mark = " bytes: ";
        for (size_t at = 0; at < log.size();) {
            const size_t end = log.find('\n', at);
            if (end == std::string::npos)
                break;
            const std::string line = log.substr(at, end - at);
            const size_t text = line.find(mark);
            if (line.rfind("received ", 0) == 0 && text != std::string::npos)
                frames += line.substr(text + mark.size());
            at = end + 1;
        }
        return frames;
    }
    // The same split into frames at each STX (printed as \x02).
    std::vector<std::string> tabletFrames() const
    {
        std::vector<std::string> frames;
        const std::string printed = tabletReceived();
        const std::string stx = "\\x02";
        for (size_t at = 0;;) {
            const size_t end = printed.find(stx, at);
            if (end == std::string::npos)
                return frames;
            frames.push_back(printed.substr(at, end - at));
            at = end + stx.size();
        }
    }

    // ---- Lumora ----

    // The whole device up, Lumora started fresh with the settings given.
    // Empty on success, else why not.
    std::string startWithLumora(const std::string& cadrixIni)
    {
        std::string why = prepare();
        if (why.empty())
            why = start();
        if (why.empty())
            startLumora(cadrixIni);
        return why;
    }
    // Empty once Lumora has started up and opened its links, else why not
    // with its last lines.
    std::string lumoraUp() const
    {
        if (!lumoraSays("Start-up completed", 60s))
            return "Lumora did not start up:\n" + tail(lumoraLog());
        if (!lumoraSays("Remote links open", 30s))
            return "Lumora did not open its links:\n" + tail(lumoraLog());
        return {};
    }

    // A fresh start: the settings given, Lumora on the display.
    void startLumora(const std::string& cadrixIni)
    {
        std::remove("/mnt/config/Cadrix.ini");
        std::remove("/mnt/config/Lumora.ini");
        std::ofstream("/mnt/config/Cadrix.ini") << "[General]\nVersion=1.3.0\n" << cadrixIni;
        onDisplay();
        unsetenv("QUILLO_MQ_ADDRESS");
        if (!paths.alsaConf.empty()) {
            setenv("ALSA_CONFIG_PATH", paths.alsaConf.c_str(), 1);
            setenv("KV8_TONES_FILE", "/mnt/run/tones.raw", 1);
            setenv("KV8_TONES_STAMPS", "/mnt/run/tones.stamps", 1);
            setenv("KV8_MIXER_LOG", "/mnt/run/mixer.log", 1);
        }
        lumora.Start({paths.lumora}, dir, "lumora");
    }
    // Started again with the settings it stored, as the launcher does.
    void startLumoraAgain()
    {
        onDisplay();
        lumora.Start({paths.lumora}, dir, "lumora");
    }
    // Qt programs started from here draw on the virtual display.
    static void onDisplay()
    {
        setenv("DISPLAY", kDisplay, 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
    }
    bool lumoraSays(const std::string& text, std::chrono::milliseconds limit) const
    {
        return Proc::WaitFor(lumora.outPath, text, limit);
    }
    // SIGTERM, then a bounded wait; killed when it does not end. True when
    // it ended by itself.
    bool stopLumora(std::chrono::milliseconds limit = 20s)
    {
        if (lumora.pid <= 0)
            return false;
        lumora.Signal(SIGTERM);
        int status;
        if (lumora.Wait(status, limit))
            return true;
        lumora.Kill();
        return false;
    }
    std::string lumoraLog() const { return lumora.Out() + lumora.Err(); }

    // ---- Timing unit ----

    // A start line's impulse now, its falling edge (as a photocell's).
    bool startLine() { return tu.Send("start falling\n"); }

    // ---- Screen ----

    bool shot(XwdImage& image) const
    {
        const std::string file = dir + "/shot.xwd";
        if (run(paths.xwd + " -root -silent -display " + kDisplay + " -out " + file) != 0)
            return false;
        return image.load(file);
    }
    bool tap(int x, int y) const { return xdotool("mousemove " + xy(x, y) + " click 1"); }
    bool press(int x, int y, std::chrono::milliseconds held) const
    {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", held.count() / 1000.0);
        return xdotool("mousemove " + xy(x, y) + " mousedown 1 sleep " + seconds + " mouseup 1");
    }

    // Where the LED matrix's pictures land.
    std::string matrixDir() const { return dir + "/matrix"; }

    const std::string dir = "/mnt/run";
    Proc lumora;

private:
    static std::string xy(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
    bool xdotool(const std::string& args) const
    {
        return run(std::string("DISPLAY=") + kDisplay + " " + paths.xdotool + " " + args) == 0;
    }

    // A request of the two-frame envelope; any answer within the limit counts.
    // No answer either once the program `pid` has ended.
    static bool answersPing(int port, const std::string& method, std::chrono::milliseconds limit, pid_t pid)
    {
        zmq::context_t context;
        const auto end = Clock::now() + limit;
        while (Clock::now() < end && running(pid)) {
            zmq::socket_t s(context, zmq::socket_type::req);
            s.set(zmq::sockopt::linger, 0);
            s.connect(kv8zmq::localEndpoint(port));
            s.send(zmq::buffer(method), zmq::send_flags::sndmore);
            s.send(zmq::message_t(), zmq::send_flags::none);
            zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, 500ms) > 0)
                return true;
        }
        return false;
    }

    // Neither gone nor a zombie.
    static bool running(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return false;
        const size_t state = line.rfind(')');
        return state != std::string::npos && line.compare(state, 3, ") Z") != 0;
    }

    // BlueZ, connman and wpa_supplicant stand-ins on a private bus, which
    // hubd takes for its system bus. Left out when python3-dbusmock is
    // missing: hubd then runs without them.
    void startBus()
    {
        if (paths.dbusTemplates.empty() || run("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
            return;
        const std::string socket = dir + "/system_bus_socket";
        bus.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket}, dir, "dbus");
        if (!waitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 10s))
            return;
        busAddress = "unix:path=" + socket;
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        bluez.Start({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", paths.dbusTemplates + "/bluez_peripheral.py"},
                    dir, "bluez");
        // connman's folder, where hubd copies network files, covered when
        // the host has one (never made on the host).
        std::string connmanDir = dir + "/connman";
        if (access("/var/lib/connman", F_OK) == 0 &&
            mount("frozen-connman", "/var/lib/connman", "tmpfs", 0, "mode=700") == 0)
            connmanDir = "/var/lib/connman";
        mkdir(connmanDir.c_str(), 0700);
        connman.Start({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", paths.dbusTemplates + "/connman.py", "-p",
                       R"({"ConfigDir": ")" + connmanDir + R"(", "Networks": [["Clubhouse", 80, true, "ready"]]})"},
                      dir, "connman");
        wpa.Start({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", paths.dbusTemplates + "/wpa_supplicant.py"},
                  dir, "wpa_supplicant");
        // The controller's advertising attributes, in the private /sys.
        run("mkdir -p /sys/kernel/debug/bluetooth/hci0");
        // hubd finds the adapter and connman at its start.
        waitUntil([] {
            return run("/usr/bin/dbus-send --session --dest=org.bluez --print-reply / org.bluez.Mock.AddAdapter "
                       "string:hci0 string:frozen >/dev/null 2>&1") == 0;
        }, 15s, 100ms);
        waitUntil([] {
            return run("/usr/bin/dbus-send --session --dest=net.connman --print-reply / net.connman.Mock.GetCalls "
                       ">/dev/null 2>&1") == 0;
        }, 15s, 100ms);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    Paths paths;
    std::string busAddress;
    Proc tu, xvfb, bus, bluez, connman, wpa, tablet, chronod, hubd, navd, voltd;
};

// ---- A computer on the TCP link --------------------------------------------

// Connected to the command port that Lumora opens through hubd; asks for the
// start light's status messages, which then go out from the periodic step
// with the device's state (GPS, Wi-Fi, battery) read each time. Reads all
// that comes back.
class StatusLink
{
public:
    static constexpr uint16_t kCommandPort = 21967;

    ~StatusLink() { close(); }

    bool open(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        int fd = -1;
        while (fd < 0 && Clock::now() < end) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kCommandPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                fd = -1;
                std::this_thread::sleep_for(100ms);
            }
        }
        if (fd < 0)
            return false;
        reader.start(fd, [this](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            // The start of the conversation tells what was asked; later
            // bytes are only read off.
            if (bytes.size() < 65536)
                bytes.append(data, n);
        });
        return true;
    }
    bool send(const std::string& section)
    {
        const std::string frame = "\t{\"Data\":[],\"Header\":{\"ID\":\"frozen\",\"Section\":\"" + section +
                                  "\",\"Type\":\"Sema\"}}\x02";
        const int fd = reader.descriptor();
        return fd >= 0 && ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
    void close() { reader.stop(); }

private:
    mutable std::mutex mutex;
    std::string bytes;
    FdReader reader;  // last: its thread ends before the rest goes
};

// ---- Screens ------------------------------------------------------------------

// The share of pixels that differ left of the tool bar (the clock and the
// info bar change by themselves): the layout is turned onto the portrait
// display, its tool bar is the right edge (x 218 and up).
inline double screenDifference(const XwdImage& a, const XwdImage& b)
{
    if (a.width != b.width || a.height != b.height || a.width < 218)
        return 1.0;
    long differ = 0, all = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < 216; ++x, ++all) {
            const Rgb p = a.at(x, y), q = b.at(x, y);
            differ += p.r != q.r || p.g != q.g || p.b != q.b;
        }
    return static_cast<double>(differ) / static_cast<double>(all);
}

// More than this share of the screen differs: another page (a pressed
// button or a moved slider changes far less).
constexpr double kPageChange = 0.02;

// Milliseconds from `since` until the screen differs from `before` in two
// pictures in a row (a pressed button's flash is one); -1 when it did not
// within `limit`.
inline double msUntilChanged(const Device& device, const XwdImage& before, Clock::time_point since,
                             std::chrono::milliseconds limit)
{
    const auto end = since + limit;
    double first = -1;
    XwdImage now;
    while (Clock::now() < end) {
        if (!device.shot(now))
            continue;
        const auto taken = Clock::now();
        if (screenDifference(before, now) > kPageChange) {
            if (first >= 0)
                return first;
            first = msBetween(since, taken);
        } else {
            first = -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Waits until two pictures 150 ms apart are the same (transitions over),
// at most `limit`.
inline bool settle(const Device& device, std::chrono::milliseconds limit = 3s)
{
    XwdImage a, b;
    const auto end = Clock::now() + limit;
    if (!device.shot(a))
        return false;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(150ms);
        if (!device.shot(b))
            continue;
        if (screenDifference(a, b) == 0)
            return true;
        std::swap(a, b);
    }
    return false;
}

}  // namespace frozentest
