#pragma once
// Temporary stand-in (see standins/README.md): the folder checks and paths;
// no key filter of its own yet.

#include "SortFilterProxyModel.h"

namespace Vt {
namespace Korvex {
namespace UI {

class FileSystemProxyModel : public SortFilterProxyModel
{
    Q_OBJECT
public:
    explicit FileSystemProxyModel(QObject* parent = nullptr) : SortFilterProxyModel(parent) {}

    // Makes sure "tmp", "config" and "usbhd" exist under the media folder.
    static void checkDirectories(const QString& mediaRoot = QStringLiteral("/tmp/media"));
    Q_INVOKABLE static QString getPathString(bool internalMemory,
                                             const QString& mediaRoot = QStringLiteral("/tmp/media"));
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
