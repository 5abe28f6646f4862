/*
 * Guards a pid file with a lock that lasts as long as m_fd stays open. heldByOther() tries an
 * existing file and keeps the lock if it gets it; write() then reuses that descriptor or creates
 * the file. The destructor releases the lock but leaves the file, which only remove() deletes.
 */
#include "PidFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Vt::Lumora::safepanel {

namespace {
// Fails at once instead of waiting for the holder.
bool lockNow(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
}  // namespace

PidFile::PidFile(const QString& path) : m_path(path) {}

PidFile::~PidFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool PidFile::heldByOther() {
    const QByteArray path = m_path.toLocal8Bit();
    m_writable = true;
    int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) return false;
    if (fd < 0) {
        // Still checked for a holder; writing will report the reason.
        m_openError = errno;
        m_writable = false;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
    }
    if (!lockNow(fd)) {
        ::close(fd);
        return true;
    }
    m_fd = fd;
    // The file existed but nobody held its lock.
    m_takenOver = true;
    return false;
}

bool PidFile::write(QString* error) {
    if (m_fd >= 0 && !m_writable) {
        *error = QString::fromLocal8Bit(std::strerror(m_openError));
        return false;
    }
    if (m_fd < 0) {
        // Opened without O_TRUNC: until the lock is gained, the content may be another process's
        // pid.
        const int fd = ::open(m_path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (!lockNow(fd)) {
            ::close(fd);
            *error = QStringLiteral("held by another process");
            return false;
        }
        m_fd = fd;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    // Emptied first, or a shorter pid would leave old digits: 99 written over 12345 would read
    // "99", then "45".
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void PidFile::remove() {
    if (m_fd < 0) return;
    // Unlinked while still locked, so no one takes over a file about to go.
    ::unlink(m_path.toLocal8Bit().constData());
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace Vt::Lumora::safepanel
