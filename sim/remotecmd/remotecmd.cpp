// remotecmd [--host H] [--port P] [--unix PATH] [--timeout MS] [--type T]
//           [--id ID] SECTION [DATA-OBJECT]
// remotecmd [--host H] [--port P] [--unix PATH] [--timeout MS] --raw TEXT
// Sends one command (or raw bytes, with \r \n \t \\ \xHH escapes) on a remote
// link and prints each frame that comes back on a line of its own, until the
// command's answer (the frame of its Section, read from the frame sent for
// raw bytes; events and status frames of other Sections are printed on) or
// the time-out; raw bytes without a command end at the first frame (a
// synchronisation answer). Exit status 0 when the acknowledgement (raw: any
// frame) came, 1 when not or on bad arguments, 2 without a connection. -h
// lists the sections with an example each.
#include "remotecmd_lib.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "Usage: remotecmd [--host H] [--port P] [--unix PATH] [--timeout MS] [--type T] [--id ID] "
    "SECTION [DATA-OBJECT]\n"
    "       remotecmd [--host H] [--port P] [--unix PATH] [--timeout MS] --raw TEXT\n";

// As the daemons do: a named complaint on stderr, the usage after it, exit 1.
int usage(const std::string& complaint)
{
    std::fprintf(stderr, "%s\n%s", complaint.c_str(), kUsage);
    return 1;
}

int connectTcp(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

int connectUnix(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", port = "21967", unixPath, type = "Sema", id = "1", raw;
    int timeoutMs = 5000;
    bool isRaw = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(remotecmd::sectionsHelp().c_str(), stdout);
            return 0;
        }
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string t;
        if (a == "--host" || a == "--port" || a == "--unix" || a == "--type" || a == "--id" || a == "--timeout" ||
            a == "--raw") {
            if (!value(t))
                return usage("Missing value of '" + a + "'");
            if (a == "--host")
                host = t;
            else if (a == "--port")
                port = t;
            else if (a == "--unix")
                unixPath = t;
            else if (a == "--type")
                type = t;
            else if (a == "--id")
                id = t;
            else if (a == "--timeout")
                timeoutMs = std::atoi(t.c_str());
            else {
                raw = t;
                isRaw = true;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("Unknown option '" + a + "'");
        } else {
            break;
        }
    }
    std::string bytes;
    if (isRaw) {
        if (i != argc)
            return usage("Unexpected argument '" + std::string(argv[i]) + "' after --raw");
        bytes = remotecmd::unescape(raw);
    } else {
        if (i >= argc)
            return usage("Missing SECTION");
        if (argc - i > 2)
            return usage("Unexpected argument '" + std::string(argv[i + 2]) + "'");
        bytes = remotecmd::buildCommand(type, argv[i], id, i + 1 < argc ? argv[i + 1] : "");
    }

    const int fd = unixPath.empty() ? connectTcp(host, port) : connectUnix(unixPath);
    if (fd < 0) {
        std::fprintf(stderr, "remotecmd: cannot connect to %s\n",
                     unixPath.empty() ? (host + ":" + port).c_str() : unixPath.c_str());
        return 2;
    }
    for (std::size_t off = 0; off < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            std::perror("remotecmd: write");
            close(fd);
            return 2;
        }
        off += static_cast<std::size_t>(n);
    }

    remotecmd::ReplyReader reader;
    remotecmd::Answer answer(bytes);
    bool done = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        reader.feed(buf, static_cast<std::size_t>(n));
        // The reply may come reads after its acknowledgement (Bluetooth
        // sends 20 bytes a notification), and others between them.
        for (const auto& frame : reader.take()) {
            std::printf("%s\n", remotecmd::printable(frame).c_str());
            std::fflush(stdout);
            if (answer.take(frame)) {
                done = true;
                break;
            }
        }
    }
    close(fd);
    return (isRaw ? done || answer.acknowledged() : answer.acknowledged()) ? 0 : 1;
}
