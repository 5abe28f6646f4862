#include "OwnerOnlySettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
const QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

void OwnerOnlySettings::restrict(const QString& fileName)
{
    if (QFileInfo::exists(fileName))
        QFile::setPermissions(fileName, OWNER_ONLY);
}

bool OwnerOnlySettings::write(const QString& fileName, const std::function<void(QSettings&)>& change)
{
    // Made 0600 before the first byte goes in, so the file is never readable
    // by others, not even for a moment.
    restrict(fileName);
    if (!QFileInfo::exists(fileName)) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    QSettings settings(fileName, QSettings::IniFormat);
    change(settings);
    settings.sync();
    const bool ok = settings.status() == QSettings::NoError;
    QFile::setPermissions(fileName, OWNER_ONLY);
    return ok;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
