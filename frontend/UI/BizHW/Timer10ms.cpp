#include "Timer10ms.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace BizHW {

Timer10ms::Timer10ms(QObject* parent, const QString& path, int reopenIntervalMs)
    : QObject(parent)
    , m_path(path)
    , m_reopenTimer(new QTimer(this))
{
    // Without the device no tick comes; try again now and then rather than
    // leaving the scheduler dead for the program's life.
    m_reopenTimer->setInterval(reopenIntervalMs);
    connect(m_reopenTimer, &QTimer::timeout, this, &Timer10ms::tryOpen);
    tryOpen();
}

Timer10ms::~Timer10ms()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void Timer10ms::tryOpen()
{
    if (m_fd >= 0)
        return;
    m_fd = ::open(m_path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        const int err = errno;
        qCritical("Unable to open %s: %s", qPrintable(m_path), std::strerror(err));
        if (!m_reopenTimer->isActive())
            m_reopenTimer->start();
        return;
    }
    m_reopenTimer->stop();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    m_notifier->setEnabled(m_running);
    connect(m_notifier, &QSocketNotifier::activated, this, &Timer10ms::onActivated);
}

void Timer10ms::start()
{
    m_running = true;
    if (m_notifier)
        m_notifier->setEnabled(true);
}

void Timer10ms::stop()
{
    m_running = false;
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void Timer10ms::onActivated()
{
    if (m_fd < 0)
        return;
    // Consume the driver's count so that the next period raises it again.
    char buffer[64];
    ::lseek(m_fd, 0, SEEK_SET);
    while (::read(m_fd, buffer, sizeof buffer) > 0) {
    }
    emit timeout();
}

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
