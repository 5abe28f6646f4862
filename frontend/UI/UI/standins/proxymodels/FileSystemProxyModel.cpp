#include "FileSystemProxyModel.h"

#include <QDir>
#include <QFileInfo>

namespace Vt {
namespace Korvex {
namespace UI {

void FileSystemProxyModel::checkDirectories(const QString& mediaRoot)
{
    // mkpath creates missing parents and accepts folders that exist, so repeated calls do no harm.
    for (const char* sub : {"tmp", "config", "usbhd"})
        QDir().mkpath(mediaRoot + QLatin1Char('/') + QLatin1String(sub));
}

QString FileSystemProxyModel::getPathString(bool internalMemory, const QString& mediaRoot)
{
    if (internalMemory)
        return QStringLiteral("file://") + mediaRoot + QStringLiteral("/config");
    // The plain "usbhd" folder made by checkDirectories does not match. Of several matches the
    // first by name wins.
    const QFileInfoList entries =
        QDir(mediaRoot + QLatin1Char('/')).entryInfoList({QStringLiteral("*usbhd-sda1*")}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty())
        return QString();
    return QStringLiteral("file://") + entries.first().absoluteFilePath();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
