// "GetSerialNumber" from a computer over TCP through the real hubd, Lumora's
// link layer and command thread, back on the same connection: p50/p99 of
// the round trip to the reply (goal p50 under 15 ms: the 10 ms polls are the
// floor), beside a raw TCP echo of the same bytes over loopback. hubd's
// fixed ports: run it inside tests/system/nsrun. Prints figures; nothing
// here is a pass/fail test. hubd's output goes to a scratch folder that is
// removed at the end.
#include "FakeRemote.h"
#include "SerialPathFinder.h"
#include "process_util.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Vt::Korvex::UI;
using Clock = std::chrono::steady_clock;

namespace {

// Test double whose serial() hands out the real link layer, so commands that reach the fake remote
// are answered over the actual links. The pointer is not owned: main sets it and keeps the Serial
// alive.
class HubRemote : public remotetest::FakeRemote
{
public:
    Serial* real = nullptr;
    Serial* serial() override { return real; }
};

// Takes the vector by value because sorting would otherwise reorder the caller's samples. An empty
// set gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest-rank pick without interpolation: with 500 samples, p 0.5 reads index 250 and p 0.99
    // index 495. The min keeps p = 1.0 from indexing one past the end.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void print(const char* what, const std::vector<double>& ms)
{
    std::printf("%-46s n=%4zu  p50 %7.3f ms  p99 %7.3f ms\n", what, ms.size(), percentile(ms, 0.5),
                percentile(ms, 0.99));
}

int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back a small write until earlier data is
    // acknowledged, and that delay would end up in the figures.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A reply that does not come within 5 s makes read() fail, which readFrames reports as false,
    // so a lost reply ends the run instead of hanging it.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until `frames` STX-ended frames came; false on time-out or close.
bool readFrames(int fd, int frames)
{
    char buf[4096];
    int seen = 0;
    while (seen < frames) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        // One read may bring several frames or part of one, so terminators are counted rather than
        // reads. Bytes behind the last awaited frame are discarded with the buffer.
        seen += static_cast<int>(std::count(buf, buf + n, '\x02'));
    }
    return true;
}

std::string command(int id)
{
    return "\t{\"Data\":[],\"Header\":{\"ID\":\"" + std::to_string(id) +
           "\",\"Section\":\"GetSerialNumber\",\"Type\":\"Sema\"}}\x02";
}

// The computer: ACK and reply for each command, timed to the reply.
std::vector<double> throughLumora(int rounds)
{
    std::vector<double> ms;
    const int fd = connectTo(21967);
    if (fd < 0)
        return ms;
    for (int i = 0; i < rounds; ++i) {
        const std::string c = command(i);
        const auto t0 = Clock::now();
        // One command is in flight at a time. A short write, time-out or close ends the run, and
        // the samples so far are returned, so n in the printout falls below the rounds asked for.
        if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size()) || !readFrames(fd, 2))
            break;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    close(fd);
    return ms;
}

std::vector<double> rawEcho(int rounds)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(server, 1);
    // The bind left the port at 0, so the kernel picked a free one; this reads it back for
    // connectTo.
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread echo([server] {
        const int c = accept(server, nullptr, nullptr);
        char buf[4096];
        for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
            if (write(c, buf, static_cast<size_t>(n)) != n)
                break;
        close(c);
    });
    std::vector<double> ms;
    const int fd = connectTo(ntohs(a.sin_port));
    for (int i = 0; fd >= 0 && i < rounds; ++i) {
        const std::string c = command(i);
        const auto t0 = Clock::now();
        // The echo returns the command with its single STX, so one frame completes the round,
        // against two through hubd.
        if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size()) || !readFrames(fd, 1))
            break;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    if (fd >= 0)
        close(fd);
    // The echo thread leaves its loop when read() returns 0, so the client socket has to be closed
    // before this join.
    echo.join();
    close(server);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    char tmpl[] = "/tmp/links_hubd_bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    // Declared ahead of hubd and so destroyed after it; the folder is also removed on the early
    // return below.
    struct Scratch {
        std::string path;
        ~Scratch() { std::filesystem::remove_all(path); }
    } scratch{dir};
    Proc hubd;
    hubd.Start({HUBD_BIN}, dir, "hubd-bench");
    const auto end = Clock::now() + 20s;
    while (!Serial::probeHubd(QStringLiteral("127.0.0.1"), 500))
        if (Clock::now() > end) {
            std::fprintf(stderr, "hubd does not answer\n");
            return 1;
        }
    auto remote = std::make_shared<HubRemote>();
    auto serial = std::make_unique<Serial>();
    remote->real = serial.get();
    // The provider holds only a weak pointer, so the hook does not keep the remote alive.
    std::weak_ptr<HubRemote> weak = remote;
    RemoteHooks::setProvider([weak]() -> std::shared_ptr<RemoteHooks> { return weak.lock(); });
    serial->init();
    while (!serial->isLinked() && Clock::now() < end + 20s)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto* thread = new QThread;
    auto* worker = new SerialPathFinder(remote, SerialPathFinder::Clock());
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &SerialPathFinder::process);
    // The QThread object belongs to the main thread, which blocks in wait() at the end. A queued
    // quit would sit undelivered there, so it runs directly in the emitting thread.
    QObject::connect(worker, &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();
    QThread::msleep(500);  // the server's routes in place

    std::vector<double> lumora;
    std::atomic<bool> done{false};
    // The client blocks on its socket, so it gets its own thread while the main thread keeps
    // turning the link layer's events. The results are read only after the join.
    std::thread computer([&] {
        throughLumora(20);  // warm-up
        lumora = throughLumora(500);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    computer.join();
    const std::vector<double> raw = rawEcho(500);
    print("GetSerialNumber over TCP via hubd and Lumora", lumora);
    print("raw TCP echo of the same bytes", raw);

    // The worker is stopped and its thread waited for before either is deleted, and the link layer
    // goes before hubd is told to stop.
    emit worker->quit();
    thread->wait(10000);
    delete worker;
    delete thread;
    serial.reset();
    RemoteHooks::setProvider({});
    hubd.Signal(SIGTERM);
    int status = -1;
    hubd.Wait(status, 10s);
    return 0;
}
