// The remote command families, one file each, reached by section from the
// command thread's dispatch. Each returns false for a section it does not
// know.
#pragma once

#include "RemoteTargets.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <boost/optional.hpp>

#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {
namespace remote {

struct Command {
    RemoteTargets& targets;
    const QString& section;
    const QJsonArray& data;
    // Sends a reply of the command's section on the asking link.
    std::function<void(const QJsonObject&)> reply;
    // Sends a "SemaError" reply on the asking link.
    std::function<void(int code, const QString& text)> error;
};

// Commands that may wait for a drive or a daemon: the documents (looked up
// on the USB drives too; the stores and deletes go with them, so that no two
// of them overlap), the remote start (it selects a sequence by id) and
// hubd's address settings. The command thread hands them to a worker.
bool mayWait(const QString& type, const QString& section);

bool startLightCommand(const Command& cmd);
bool documentCommand(const Command& cmd);
bool settingsCommand(const Command& cmd);

// Every object of Data, the last present and non-null value winning.
QJsonValue lastField(const QJsonArray& data, const QString& name);
// A JSON number as an int (saturated); nothing for other values.
boost::optional<int> number(const QJsonValue& value);
// Four decimal numbers 0-255 separated by dots (leading zeros allowed),
// printed again without them; nothing for any other text.
boost::optional<QString> dottedAddress(const QString& text);

// Longest wait for the timing screen after a remote start.
constexpr int START_SCREEN_WAIT_MS = 5000;
// What peers may store in the internal folder: documents of one kind, and
// bytes of documents of any kind. A file is never written larger than a
// document may be to be read again.
constexpr int MAX_STORED_DOCUMENTS = 100;
constexpr qint64 MAX_STORED_BYTES = 16 * 1024 * 1024;

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
