// Recovery panel figures (software rendering, offscreen):
//  1. in-process: screen creation to first frame and to first status text,
//     p50 of 10 starts;
//  2. "EvtUpdateInProgress" published by the updater -> the bar's value
//     changed, p50/p99;
//  3. the program itself, started 10 times inside nsrun against a stand-in
//     updater on its fixed ports: exec to first status text (p50), and its
//     resident memory when idle.
// Usage: safepanel_bench (re-runs its third part under nsrun).
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "Application.h"
#include "fake_updater.h"

using Vt::Lumora::safepanel::Application;
using Vt::Lumora::safepanel::StatusEnum;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the nearest rank without interpolating: 10 samples at p 0.5 give index 4.5 + 0.5 = 5, the
// sixth smallest; 300 at p 0.99 give index 296. Without samples the result is 0, so a printed 0
// can mean that nothing was measured.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Members are destroyed from the bottom up: the QML objects before their engine, the engine before
// the application object its context refers to. The window is not owned; it belongs to root's tree
// and is null if the screen could not be created.
struct Screen {
    std::unique_ptr<Application> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
};

// Both context properties are set before create(), because bindings in main.qml are evaluated
// while it is built.
Screen makeScreen(safepaneltest::FakeUpdater& updater, voltdsim::VoltdSim& voltd) {
    Screen s;
    s.app = std::make_unique<Application>(safepaneltest::platform(updater, voltd, "/nonexistent.ini"));
    s.engine = std::make_unique<QQmlEngine>();
    s.engine->rootContext()->setContextProperty("application", s.app.get());
    s.engine->rootContext()->setContextProperty("appEmulator", false);
    QQmlComponent component(s.engine.get(), QUrl("qrc:/main.qml"));
    s.root.reset(component.create());
    if (s.root) s.window = s.root->findChild<QQuickWindow*>("mainForm");
    return s;
}

// Each of the 10 starts builds a new application and screen, while one updater and one power
// daemon stay up throughout, so their own start is not timed.
void inProcess() {
    safepaneltest::FakeUpdater updater;
    auto voltd = safepaneltest::makeVoltd(80, true);
    std::vector<double> frame, status;
    for (int run = 0; run < 10; ++run) {
        const auto t0 = Clock::now();
        // Declared before the screen so that they outlive it: the frame handler holds references
        // to them. A zero time point means "not seen yet".
        Clock::time_point firstFrame{}, firstStatus{};
        Screen s = makeScreen(updater, *voltd);
        if (!s.window) {
            std::fprintf(stderr, "screen not created\n");
            return;
        }
        QObject::connect(s.window, &QQuickWindow::frameSwapped, [&] {
            if (firstFrame == Clock::time_point{}) firstFrame = Clock::now();
        });
        // The text is polled, so it is also found when it was set while the screen was being
        // built, before a signal could have been connected here.
        bizmqtest::waitFor([&] {
            if (firstStatus == Clock::time_point{} && !s.app->userInfoText().isEmpty()) firstStatus = Clock::now();
            return firstFrame != Clock::time_point{} && firstStatus != Clock::time_point{};
        }, 20000);
        frame.push_back(ms(firstFrame - t0));
        status.push_back(ms(firstStatus - t0));
    }
    std::printf("in-process start (application + screen) to first frame: p50 %.1f ms (goal < 1500)\n",
                percentile(frame, 0.5));
    std::printf("in-process start to first status text:                  p50 %.1f ms (goal < 1500)\n",
                percentile(status, 0.5));

    // Progress events through the updater's publisher to the bar.
    Screen s = makeScreen(updater, *voltd);
    QQuickItem* bar = s.window ? s.window->findChild<QQuickItem*>("progressBar") : nullptr;
    if (!bar) return;
    // The value is polled while the event loop runs (5 ms steps at most).
    QQmlProperty value(bar, "value");
    std::vector<double> latency;
    // Seeing 1 on the bar shows that events get through before timing begins; the first timed
    // target is 2, so it is a real change too.
    Updater::EvtUpdateInProgress first;
    first.set_progress(1);
    updater.publish("EvtUpdateInProgress", first, [&] { return value.read().toInt() == 1; });
    for (int i = 0; i < 300; ++i) {
        Updater::EvtUpdateInProgress p;
        // Targets run from 2 to 98 and start over: i = 96 gives 98, i = 97 gives 2. Neighbours
        // differ, so an old value cannot pass for the new one. The event carries no type, so
        // onUpdateInProgress() passes the number on unscaled.
        const int target = 2 + i % 97;
        p.set_progress(target);
        const auto t0 = Clock::now();
        updater.publishOnce("EvtUpdateInProgress", p);
        Clock::time_point seen{};
        bizmqtest::waitFor([&] {
            if (value.read().toInt() == target) {
                seen = Clock::now();
                return true;
            }
            return false;
        }, 5000);
        // An event not seen within 5 s gives no sample; the printed count tells how many of the
        // 300 arrived.
        if (seen != Clock::time_point{}) latency.push_back(ms(seen - t0));
    }
    std::printf("EvtUpdateInProgress published -> bar value changed (%zu): p50 %.2f ms, p99 %.2f ms (goal p99 < 50)\n",
                latency.size(), percentile(latency, 0.5), percentile(latency, 0.99));
}

// Inside nsrun: the program's real starts against a stand-in updater on the
// fixed ports (REP answering GetInfoHwSw/GetStatus, a silent PUB).
int processStarts() {
    // The empty /mnt hides the settings file at its default path, so the program starts without a
    // translation.
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0 || ::mount("tmpfs", "/mnt", "tmpfs", 0, "") != 0) {
        std::perror("mount");
        return 1;
    }
    auto voltd = std::make_unique<voltdsim::VoltdSim>();
    voltd->setValue("battPerc", 80);
    voltd->setValue("extSupplyValid", 1);
    zmq::context_t ctx;
    zmq::socket_t rep(ctx, zmq::socket_type::rep), pub(ctx, zmq::socket_type::pub);
    rep.bind("tcp://127.0.0.1:3000");
    pub.bind("tcp://127.0.0.1:3001");
    std::atomic<bool> stop{false};
    std::thread server([&] {
        // The timeout lets the loop look at stop every 100 ms; otherwise recv() would block for
        // good after the last request.
        rep.set(zmq::sockopt::rcvtimeo, 100);
        while (!stop) {
            zmq::message_t name, body;
            if (!rep.recv(name)) continue;
            // A REP socket may answer only after the whole request has been read, so the remaining
            // frames are consumed too.
            for (bool more = name.more(); more && rep.recv(body);) more = body.more();
            const std::string n = name.to_string();
            std::string reply = n == "GetInfoHwSw" ? "RespInfoHwSw" : n == "GetStatus" ? "RespStatus" : "RPCSuccess";
            rep.send(zmq::buffer(reply), zmq::send_flags::sndmore);
            rep.send(zmq::message_t(), zmq::send_flags::none);
        }
    });
    std::vector<double> status;
    long rssKb = 0;
    for (int run = 0; run < 10; ++run) {
        int fds[2];
        if (::pipe(fds) != 0) break;
        const auto t0 = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("QT_QUICK_BACKEND", "software", 1);
            ::execl(SAFEPANEL_BIN, SAFEPANEL_BIN, nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now, so reading ends when the program exits, and a
        // failed start gives no sample instead of a hang.
        FILE* err = ::fdopen(fds[0], "r");
        char line[1024];
        while (std::fgets(line, sizeof line, err)) {
            // setUserInfoText() logs this prefix whenever the text changes, so the first such line
            // marks the first status text.
            if (std::strstr(line, "Info text: ")) {
                status.push_back(ms(Clock::now() - t0));
                break;
            }
        }
        // Memory is read in the first run only, after 2 s of settling.
        if (run == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::ifstream in("/proc/" + std::to_string(pid) + "/status");
            std::string key;
            while (in >> key)
                if (key == "VmRSS:") in >> rssKb;
        }
        ::kill(pid, SIGTERM);
        // Drain the rest so the program never blocks on its stderr.
        while (std::fgets(line, sizeof line, err)) {
        }
        std::fclose(err);
        ::waitpid(pid, nullptr, 0);
    }
    stop = true;
    server.join();
    std::printf("program exec to first status text (%zu starts): p50 %.1f ms (goal < 1500)\n", status.size(),
                percentile(status, 0.5));
    std::printf("program resident memory, idle: %ld KiB\n", rssKb);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--process") == 0) return processStarts();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    {
        QGuiApplication app(argc, argv);
        Vt::Lumora::safepanel::StatusEnum::registerType();
        // Silences this process only; the programs started later still log the line the third part
        // waits for.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        inProcess();
    }
    // Flushed before the fork so that these figures come out ahead of the child's, which shares
    // stdout.
    std::fflush(stdout);
    char self[4096];
    // readlink() adds no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(KV8_NSRUN_BIN, KV8_NSRUN_BIN, self, "--process", nullptr);
        std::perror("nsrun");
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
