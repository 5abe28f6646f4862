#pragma once
// Lumora's INI file holds Wi-Fi passphrases, so it is created readable and
// writable by its owner only and kept so after every rewrite (QSettings
// replaces the file when it saves).

#include <QSettings>
#include <QString>

#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

namespace OwnerOnlySettings {
// Runs change on the file's settings, saves them and leaves the file 0600.
// False when the file could not be written.
bool write(const QString& fileName, const std::function<void(QSettings&)>& change);
// An existing file made 0600, whoever created it (a rewrite keeps the mode
// of the file it replaces). Nothing when there is no file.
void restrict(const QString& fileName);
}  // namespace OwnerOnlySettings

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
