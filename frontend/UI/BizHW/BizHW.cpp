#include "BizHW.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

#ifdef BIZHW_HAVE_BIZTU
#include "biztu.h"
#include "callclient.h"

#include <QCoreApplication>
#include <memory>
#include <mutex>
#include <vector>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace BizHW {

namespace {

// Returns line number `skip` (0 = first) of a text file; empty when the file
// cannot be opened or has fewer lines.
QString readLine(const QString& path, int skip)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    for (int i = 0; i < skip && !in.atEnd(); ++i)
        in.readLine();
    return in.atEnd() ? QString() : in.readLine();
}

qint64 monotonicMs()
{
    static QElapsedTimer timer;
    static bool started = [] {
        timer.start();
        return true;
    }();
    Q_UNUSED(started);
    // Offset so that the first open attempt is never paced.
    return timer.elapsed() + TickCounter::REOPEN_INTERVAL_MS;
}

#ifdef BIZHW_HAVE_BIZTU
using TimingCalls = Vt::Korvex::BizMQ::CallClient<Vt::Korvex::BizMQ::BizTU>;

// Each thread that sets the counter has a client of its own: a client is
// used by one thread only, and no setting waits for another's answer (no
// lock is held across a request). All of them are known here, so that the
// program's stop cuts every waiting setting short.
class TimingClients
{
public:
    static TimingClients& instance()
    {
        // Made once, kept to the end: threads may still end after the
        // application (their clients then go with them).
        static TimingClients* clients = [] {
            auto* c = new TimingClients;
            qAddPostRoutine([] { TimingClients::instance().resetAll(); });
            return c;
        }();
        return *clients;
    }

    std::shared_ptr<TimingCalls> make()
    {
        auto calls = std::make_shared<TimingCalls>([] {
            return std::make_unique<Vt::Korvex::BizMQ::BizTU>(Vt::Korvex::BizMQ::BizTU::defaultAddress(),
                                                              Vt::Korvex::BizMQ::BizMQ::Mode::CallsOnly);
        });
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aborted)
            calls->abort();
        m_all.push_back(calls);
        return calls;
    }
    void forget(const std::shared_ptr<TimingCalls>& calls)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_all.begin(); it != m_all.end(); ++it) {
            if (*it == calls) {
                m_all.erase(it);
                return;
            }
        }
    }
    void abortAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
        for (const auto& calls : m_all)
            calls->abort();
    }
    void resetAll()
    {
        std::vector<std::shared_ptr<TimingCalls>> all;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            all = m_all;
        }
        for (const auto& calls : all)
            calls->reset();
    }

private:
    std::mutex m_mutex;  // the list and the flag; never held across a call
    std::vector<std::shared_ptr<TimingCalls>> m_all;
    bool m_aborted = false;
};

// The calling thread's client, made on first use (for calls only: it sends
// nothing while it is built and needs no event loop in the thread); it goes
// when the thread ends.
TimingCalls& threadTimingCalls()
{
    struct Own {
        std::shared_ptr<TimingCalls> calls = TimingClients::instance().make();
        ~Own() { TimingClients::instance().forget(calls); }
    };
    thread_local Own own;
    return *own.calls;
}

bool setThroughTimingClient(qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue)
{
    threadTimingCalls().call(
        [&](Vt::Korvex::BizMQ::BizTU& tu) { tu.setTickTime(tickAbsTime, tickRelValue, useAbsValue); });
    return true;
}
#else
bool setThroughTimingClient(qint64, qint64, bool)
{
    qCritical("setTuTimestamp(): no timing client available");
    return false;
}
#endif

}  // namespace

QString serialNumber(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return in.readLine().rightJustified(6, QLatin1Char('0'));
}

QString hostname(const QString& path)
{
    return readLine(path, 0);
}

QString versionNumber(const QString& path)
{
    return readLine(path, 0);
}

QString appBuildDate(const QString& path)
{
    return readLine(path, 1);
}

QString osBuildDate(const QString& path)
{
    // A missing or unreadable date is said to be so, not shown as a zeroed
    // one ("1900-01-00 00:00").
    const QString unknown = QStringLiteral("unknown");
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const QByteArray line = readLine(path, 0).trimmed().toLocal8Bit();
    if (line.isEmpty())
        return unknown;
    const char* end = strptime(line.constData(), "%Y%m%d%H%M", &tm);
    if (!end || *end != '\0')
        return unknown;
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return QString::fromLocal8Bit(buffer, static_cast<int>(n));
}

TickCounter::TickCounter(const QString& path, Clock clock, Setter setter)
    : m_path(path)
    , m_clock(clock ? std::move(clock) : Clock(monotonicMs))
    , m_setter(setter ? std::move(setter) : Setter(setThroughTimingClient))
{
}

TickCounter::~TickCounter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TickCounter::openLocked()
{
    if (m_fd >= 0)
        return true;
    const qint64 now = m_clock();
    // A missing device is tried again, but not on every read: readers call
    // this from the 10 ms scheduler.
    if (m_triedOpen && now - m_lastOpenAttempt < REOPEN_INTERVAL_MS)
        return false;
    m_triedOpen = true;
    m_lastOpenAttempt = now;
    m_fd = ::open(m_path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        const int err = errno;
        qCritical("Unable to open %s: %s", qPrintable(m_path), std::strerror(err));
        return false;
    }
    return true;
}

qint64 TickCounter::read()
{
    QMutexLocker lock(&m_mutex);
    if (!openLocked())
        return -1;
    char buffer[22];
    const ssize_t n = ::pread(m_fd, buffer, 21, 0);
    if (n <= 0)
        return -1;
    buffer[n] = '\0';
    bool ok = false;
    const qint64 value = QByteArray(buffer, static_cast<int>(n)).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

bool TickCounter::set(qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue)
{
    Setter setter;
    {
        QMutexLocker lock(&m_mutex);
        setter = m_setter;
    }
    // The call to the timing daemon can take seconds: no lock is held across
    // it, so neither readers (the scheduler, the clock, event stamps) nor
    // another setting wait for it.
    try {
        return setter(tickAbsTime, tickRelValue, useAbsValue);
    } catch (const std::exception& e) {
        qCritical("setTuTimestamp(): %s", e.what());
        return false;
    }
}

void TickCounter::setSetter(Setter setter)
{
    QMutexLocker lock(&m_mutex);
    m_setter = setter ? std::move(setter) : Setter(setThroughTimingClient);
}

bool TickCounter::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_fd >= 0;
}

TickCounter& TickCounter::instance()
{
    static TickCounter counter;
    return counter;
}

qint64 tuTimestamp()
{
    return TickCounter::instance().read();
}

bool setTuTimestamp(qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue)
{
    return TickCounter::instance().set(tickAbsTime, tickRelValue, useAbsValue);
}

void abortTickSetting()
{
#ifdef BIZHW_HAVE_BIZTU
    TimingClients::instance().abortAll();
#endif
}

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
