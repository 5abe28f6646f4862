// Lumora as a process inside the test's private namespaces: tmpfs over
// /mnt, /opt and /tmp, a private /dev whose tty0 is a plain file (the console
// mode switch must never reach the host) and whose ledmem takes the LED
// matrix's pictures, pings on port 4000.
#pragma once

#include "../chronod/process_util.h"

#include <zmq.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace lumoratest {

// The host's /tmp stays reachable here once a tmpfs covers /tmp (a build
// tree may lie below it).
inline const std::string kHostTmp = "/mnt/.host-tmp";

inline std::string hostPath(const std::string& path)
{
    return path.rfind("/tmp/", 0) == 0 ? kHostTmp + path.substr(4) : path;
}

inline bool privateDev();
inline bool privateSysAttributes();

inline bool mountPrivateTree()
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (mount("lumora-test", "/mnt", "tmpfs", 0, "mode=755") != 0)
        return false;
    mkdir(kHostTmp.c_str(), 0755);
    if (mount("/tmp", kHostTmp.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    if (mount("lumora-test", "/opt", "tmpfs", 0, "mode=755") != 0 || !MountPrivateTmp("lumora-test") ||
        !MountPrivateXkb())
        return false;
    // Sanitizer suppression files below the host's /tmp stay readable.
    if (const char* lsan = getenv("LSAN_OPTIONS")) {
        std::string options = lsan;
        for (auto at = options.find("=/tmp/"); at != std::string::npos; at = options.find("=/tmp/", at + 1))
            options.replace(at + 1, 4, kHostTmp);
        setenv("LSAN_OPTIONS", options.c_str(), 1);
    }
    for (const char* dir : {"/mnt/config", "/mnt/data", "/opt/app", "/tmp/media"})
        mkdir(dir, 0755);
    return privateSysAttributes() && privateDev();
}

// The status LEDs and the backlight are plain files here: the host's LED and
// backlight classes are never written. Where the host has no such class,
// the whole class folder is covered (nothing can be made inside sysfs).
inline bool privateSysAttributes()
{
    struct stat st;
    const bool both = stat("/sys/class/leds", &st) == 0 && stat("/sys/class/backlight", &st) == 0;
    const std::vector<const char*> covered =
        both ? std::vector<const char*>{"/sys/class/leds", "/sys/class/backlight"} : std::vector<const char*>{"/sys/class"};
    for (const char* dir : covered) {
        if (mount("lumora-sys", dir, "tmpfs", 0, "mode=755") != 0) {
            std::perror(dir);
            return false;
        }
    }
    mkdir("/sys/class/leds", 0755);
    mkdir("/sys/class/backlight", 0755);
    for (const char* led : {"red", "green", "blue"}) {
        const std::string dir = std::string("/sys/class/leds/pca963x:led_") + led;
        mkdir(dir.c_str(), 0755);
    }
    mkdir("/sys/class/backlight/backlight", 0755);
    std::ofstream("/sys/class/backlight/backlight/max_brightness") << "255\n";
    return true;
}

// A private /dev: the harmless nodes of the host, a private pts instance,
// the console a plain file (KDGETMODE on it fails harmlessly) and the LED
// matrix a plain file (the picture goes nowhere).
inline bool privateDev()
{
    const std::string dev = "/mnt/.dev";
    mkdir(dev.c_str(), 0755);
    if (mount("lumora-dev", dev.c_str(), "tmpfs", 0, "mode=755") != 0)
        return false;
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty", "fuse"}) {
        const std::string host = std::string("/dev/") + node;
        struct stat st;
        if (stat(host.c_str(), &st) != 0)
            continue;
        std::ofstream(dev + "/" + node).flush();
        if (mount(host.c_str(), (dev + "/" + node).c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    mkdir((dev + "/pts").c_str(), 0755);
    mkdir((dev + "/shm").c_str(), 01777);
    if (mount("lumora-pts", (dev + "/pts").c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=620") != 0)
        return false;
    if (symlink("pts/ptmx", (dev + "/ptmx").c_str()) != 0 || symlink("/proc/self/fd", (dev + "/fd").c_str()) != 0)
        return false;
    std::ofstream(dev + "/tty0").flush();
    std::ofstream(dev + "/ledmem").flush();
    return mount(dev.c_str(), "/dev", nullptr, MS_MOVE, nullptr) == 0;
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

inline const char* kVersion = "1.3.0";

// A fresh device: this version installed, no settings beyond `ini`.
inline void freshDevice(const std::string& ini)
{
    std::remove("/mnt/config/Cadrix.ini");
    writeFile("/opt/app/VERSION", std::string(kVersion) + "\n");
    if (!ini.empty())
        writeFile("/mnt/config/Cadrix.ini", "[General]\n" + ini);
}

inline std::string iniValue(const std::string& key)
{
    const std::string text = Proc::Read("/mnt/config/Cadrix.ini");
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "<absent>";
    const auto begin = at + key.size() + 2;
    return text.substr(begin, text.find('\n', begin) - begin);
}

// One REQ socket per ping, as the launcher does after a failure.
class Pinger
{
public:
    explicit Pinger(int timeoutMs = 1000) : timeout(timeoutMs) {}

    bool ping()
    {
        zmq::socket_t socket(context, zmq::socket_type::req);
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, timeout);
        socket.set(zmq::sockopt::sndtimeo, timeout);
        socket.connect("tcp://127.0.0.1:4000");
        if (!socket.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore) ||
            !socket.send(zmq::message_t(), zmq::send_flags::none))
            return false;
        zmq::message_t reply;
        if (!socket.recv(reply) || reply.to_string() != "Pong")
            return false;
        return true;
    }

private:
    zmq::context_t context;
    int timeout;
};

class Lumora : public Proc
{
public:
    void start(const std::string& name = "lumora")
    {
        Start({hostPath(LUMORA_BIN)}, "/tmp", name);
    }
    bool waitLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return WaitFor(outPath, text, limit);
    }
    size_t count(const std::string& text) const
    {
        const std::string out = Out();
        size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
};

}  // namespace lumoratest
