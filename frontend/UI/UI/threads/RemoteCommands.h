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
    // Where a selection looks for its sequence.
    RemoteTargets::Lookup lookup = RemoteTargets::Lookup::Everywhere;
    // As error, for an outcome known after the command ended (any thread).
    std::function<void(int code, const QString& text)> laterError = nullptr;
};

// What a command may wait for, and what it may not share with other links'
// commands.
struct Needs {
    // A drive or a daemon: the documents (looked up on the USB drives too),
    // the remote start and hubd's address settings. The command thread hands
    // such a command to its link's worker.
    bool mayWait = false;
    // It selects or changes what the start light runs: the remote start, the
    // selections, stores and deletes of sequences and starting lists. No two
    // of them overlap, whichever links they come from, so that a remote start
    // runs what it selected.
    bool run = false;
    // It reads or writes the documents: no two of them overlap either. A
    // remote start reads them when it selects a sequence by id.
    bool documents = false;
    // It looks a document up by id or name (a selection of a sequence or a
    // starting list, a remote start of a stored sequence): the lookup is
    // made first (RemoteTargets::fetch), without the run's lock, so that no
    // drive is read while another link's start waits for it; one the device
    // holds (built in, stored, or read from a drive before) is found without
    // waiting for another link's reading of the documents either.
    bool looksUp = false;
    RemoteTargets::DocumentKey key = RemoteTargets::DocumentKey::SequenceId;
    QString value;
};
Needs needs(const QString& type, const QString& section, const QJsonArray& data);

// The id of the stored or built-in sequence a remote start selects; empty
// when it brings its own sequence or selects none.
QString startSequenceId(const QJsonArray& data);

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
