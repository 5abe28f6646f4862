/*
 * Turns SIGTERM into an orderly quit on the GUI thread and stops standard exceptions from leaving
 * Qt's event delivery. The signal handler counts the signal and, for the first one, writes a byte
 * into a pipe. A socket notifier on the read end then runs onSigtermPipe in the GUI thread, which
 * lets the application object close down or, when there is none, quits Qt directly. Counter, flag
 * and pipe are shared at file level because a signal handler gets no object.
 */
#include "LumoraApplication.h"

#include "Application.h"
#include "mortlog.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <exception>

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {

std::atomic<int> g_sigtermCount{0};
std::atomic<bool> g_quitRequested{false};
// -1 marks an end that does not exist: the handler then skips its write, and installSignalHandlers
// knows the pipe is still to be made.
int g_sigtermPipe[2] = {-1, -1};

// Signal context: count, write the sixth signal's back-trace, and wake the
// GUI thread for the first one. Nothing else.
void sigtermHandler(int)
{
    // write may change errno under the interrupted code, so the old value is put back at the end.
    const int savedErrno = errno;
    // fetch_add returns the count before this signal: 0 for the first, 5 for the sixth.
    const int before = g_sigtermCount.fetch_add(1);
    if (before == 5) {
        // The launcher is about to kill us: leave the interrupted stack behind.
        syslog(LOG_INFO, "Backtrace");
        kv8::Mortlog::backtraceToSyslog(0);
    }
    if (before == 0 && g_sigtermPipe[1] >= 0) {
        const char byte = 1;
        ssize_t written = write(g_sigtermPipe[1], &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

void sigfpeHandler(int)
{
    static const char text[] = "SIGFPE\n";
    // Without the terminating zero: 7 bytes.
    ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
    (void)written;
    kv8::Mortlog::crash("SIGFPE", 0);
}

}  // namespace

LumoraApplication::LumoraApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

LumoraApplication::~LumoraApplication()
{
    qDebug() << "********~LumoraApplication********";
}

bool LumoraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        qCritical("****Exception**** LumoraApplication %s", e.what());
    }
    // After an exception the event counts as handled.
    return true;
}

void LumoraApplication::installSignalHandlers()
{
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the reading loop in
    // onSigtermPipe ends when the pipe is empty.
    if (g_sigtermPipe[0] < 0 && pipe2(g_sigtermPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qWarning("SIGTERM pipe could not be created: %s", strerror(errno));

    struct sigaction fpe = {};
    fpe.sa_handler = sigfpeHandler;
    sigemptyset(&fpe.sa_mask);
    sigaction(SIGFPE, &fpe, nullptr);

    struct sigaction term = {};
    term.sa_handler = sigtermHandler;
    sigemptyset(&term.sa_mask);
    term.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &term, nullptr);

    // A second call finds the notifier set and adds no other.
    if (g_sigtermPipe[0] >= 0 && !m_sigtermNotifier) {
        m_sigtermNotifier = new QSocketNotifier(g_sigtermPipe[0], QSocketNotifier::Read, this);
        connect(m_sigtermNotifier, &QSocketNotifier::activated, this, &LumoraApplication::onSigtermPipe);
    }
}

bool LumoraApplication::quitRequested()
{
    return g_quitRequested.load();
}

int LumoraApplication::sigtermCount()
{
    return g_sigtermCount.load();
}

void LumoraApplication::onSigtermPipe()
{
    char buffer[16];
    // The notifier fires again as long as bytes are left, so the pipe is emptied first.
    while (read(g_sigtermPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (_application) {
        qInfo() << "Terminating Application";
        if (_application->getIsClosing()) {
            qInfo() << "Application is already closing";
            return;
        }
        // Set before the quit is asked for, so that main still sees it if the event loop has not
        // started.
        g_quitRequested = true;
        _application->showWaitPlease(false, true);
        _application->quitWhenLinksLeft();
        return;
    }
    g_quitRequested = true;
    QCoreApplication::quit();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
