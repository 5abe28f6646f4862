/*
 * Puts the console into graphics mode and turns SIGTERM and SIGINT into a normal quit. The handler
 * only writes a byte to a process-wide pipe, because logging and Qt calls are not allowed in a
 * signal handler; a notifier then wakes the event loop, which runs onSignal().
 */
#include "Console.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Vt::Lumora::safepanel {

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    // The interrupted code may be about to read errno, so write() must not change it.
    const int saved = errno;
    const char byte = 1;
    ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    (void)written;
    errno = saved;
}
}  // namespace

void switchConsoleToGraphics() {
    int fd = -1;
    for (const char* path : {"/dev/tty0", "/dev/tty", "/dev/console"}) {
        fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0) break;
    }
    if (fd < 0) {
        qWarning("Failed to open tty: %s", std::strerror(errno));
        return;
    }
    int mode = 0;
    if (::ioctl(fd, KDGETMODE, &mode) == 0 && mode != KD_GRAPHICS) ::ioctl(fd, KDSETMODE, KD_GRAPHICS);
}

SignalQuit::SignalQuit(QObject* parent) : QObject(parent) {
    // The pipe is created once and reused by a later object. Being non-blocking, it cannot stall
    // the handler, and the read loop in onSignal() ends when it is empty.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Signal pipe could not be created: %s", std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalQuit::onSignal);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalQuit::~SignalQuit() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

void SignalQuit::onSignal() {
    char buffer[16];
    // Emptied completely, so several signals lead to one quit.
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    qInfo() << "Got SIGINT/SIGTERM. Terminating";
    QCoreApplication::quit();
}

}  // namespace Vt::Lumora::safepanel
