// The program's pid file, held with flock for the life of the process: a
// file left by a crash is taken over, one held by a live program is not.
#pragma once

#include <QString>

namespace Vt::Lumora::safepanel {

class PidFile {
public:
    explicit PidFile(const QString& path);
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    // True when a live process holds the file. A file nobody holds is
    // locked here and later overwritten.
    bool heldByOther();
    // Writes "<pid>\n" under the lock; false with the reason in `error`
    // (a holder that came in between counts as an error too).
    bool write(QString* error);
    // Removes the file and drops the lock.
    void remove();

    const QString& path() const { return m_path; }
    bool takenOver() const { return m_takenOver; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_writable = false;
    bool m_takenOver = false;
    int m_openError = 0;
};

}  // namespace Vt::Lumora::safepanel
