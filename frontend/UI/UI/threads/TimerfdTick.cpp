/*
 * Turns expirations of a kernel timer into Qt signals: start() arms the descriptor and enables its
 * notifier, whose activation in the event loop reads the expiration count and emits timeout()
 * once, however many periods passed.
 */
#include "TimerfdTick.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace UI {

TimerfdTick::TimerfdTick(QObject* parent, int periodUs) : QObject(parent), m_periodUs(periodUs)
{
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        qCritical("TimerfdTick: timerfd_create: %s", std::strerror(errno));
        // m_notifier stays null; start() and stop() return on the negative descriptor before
        // touching it.
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &TimerfdTick::onActivated);
}

TimerfdTick::~TimerfdTick()
{
    // Deleted before the close: left to ~QObject, it would still be watching a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void TimerfdTick::start()
{
    if (m_fd < 0)
        return;
    itimerspec spec{};
    spec.it_interval.tv_sec = m_periodUs / 1000000;
    spec.it_interval.tv_nsec = static_cast<long>(m_periodUs % 1000000) * 1000;
    // The first tick comes one period after start(); a zero it_value would disarm the timer.
    spec.it_value = spec.it_interval;
    if (::timerfd_settime(m_fd, 0, &spec, nullptr) != 0)
        qCritical("TimerfdTick: timerfd_settime: %s", std::strerror(errno));
    m_notifier->setEnabled(true);
}

void TimerfdTick::stop()
{
    if (m_fd < 0)
        return;
    m_notifier->setEnabled(false);
    itimerspec spec{};
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
}

void TimerfdTick::onActivated()
{
    quint64 expirations = 0;
    // Reading resets the count; unread, the descriptor stays readable and the notifier fires
    // again.
    if (::read(m_fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return;
    // Three expirations read at once give one timeout() and two missed.
    if (expirations > 1)
        m_missed += expirations - 1;
    emit timeout();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
