// The remote document commands through the command thread's dispatch, the
// start light reading the documents as on the device:
//  1. "GetAllSequences" with 200 stored sequence documents against reading
//     the same files with QFile; p50/p99, goal within 2x (the start light's
//     own listing shown apart).
//  2. "SetStartingList" of 2,000 entries (about 100 KB) stored against a
//     plain write of the same bytes; p50/p99, goal within 3x (the safe
//     write the store makes, temporary file and rename, shown apart).
// Prints figures; nothing here is a pass/fail test.
#include "FakeRemote.h"
#include "FileSystemProxyModel.h"
#include "RecordingTargets.h"
#include "Sema.h"
#include "SerialPathFinder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include "bench_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Vt::Korvex::UI;
using benchfig::Clock;
using benchfig::msSince;
using benchfig::percentile;

namespace {

// a is the measured command and b its baseline. The percentiles are taken separately and then
// divided, not round by round: a p50 of 6 ms against 4 ms prints 1.50x.
void ratio(const char* goal, const std::vector<double>& a, const std::vector<double>& b)
{
    std::printf("ratio p50 %.2fx, p99 %.2fx (goal %s)\n\n", percentile(a, 0.5) / percentile(b, 0.5),
                percentile(a, 0.99) / percentile(b, 0.99), goal);
}

// The recording targets, the sequences listed by a real start light.
class LightTargets : public remotetest::RecordingTargets
{
public:
    explicit LightTargets(const QString& ini) : sema(nullptr, ini) {}
    // Replaces the recorded answer with the real listing, so the command's time includes reading
    // the stored documents.
    QJsonDocument getJsonDocFromAllSequences() override { return sema.getJsonDocFromAllSequences(); }
    // Public so that allSequences can time the same listing without the dispatch around it.
    Sema sema;
};

// Members are destroyed in reverse order: the worker goes before the targets, which fake holds
// only by plain pointer, and the temporary folder goes last.
struct Bench {
    QTemporaryDir dir;
    std::shared_ptr<remotetest::FakeRemote> fake = std::make_shared<remotetest::FakeRemote>();
    std::unique_ptr<LightTargets> targets;
    std::unique_ptr<SerialPathFinder> worker;
    SerialInfoType link{1, SerialEnum::SERVER_TCP};

    Bench()
    {
        // Set before the targets are built and equal to their root below, so the start light and
        // the commands work on the same temporary folder. The call is static, so the second Bench
        // replaces the first one's root.
        FileSystemProxyModel::setDefaultMediaRoot(dir.filePath(QStringLiteral("media")));
        targets = std::make_unique<LightTargets>(dir.filePath(QStringLiteral("Cadrix.ini")));
        targets->root = dir.filePath(QStringLiteral("media"));
        fake->targets = targets.get();
        // The worker's clock stands still at 0, so no time passes for it between commands.
        worker = std::make_unique<SerialPathFinder>(fake, [] { return qint64(0); });
    }
    QString internal() const { return FileSystemProxyModel::getInternalPath(targets->root); }
    // One command; the bytes of its answers.
    int run(const char* section, const QJsonArray& data)
    {
        // Throws away what earlier commands wrote, so the sum below holds this command's answers
        // alone.
        fake->takeWritten();
        // Called directly on this thread with data already parsed: neither a queue nor JSON
        // parsing is in the figure, and the answers are there to collect on return.
        worker->handleData(link, QStringLiteral("Sema"), QString::fromLatin1(section), data);
        int bytes = 0;
        for (const auto& w : fake->takeWritten())
            bytes += w.bytes.size();
        return bytes;
    }
};

// Twelve steps with times from -10 to 1, colours and sounds wrapping round: step 11 has Time 1,
// Color 3 and Sound 1. The id and name differ for each i.
QJsonObject sequence(int i)
{
    QJsonArray steps;
    for (int s = 0; s < 12; ++s)
        steps.append(QJsonObject{{"Time", s - 10}, {"Color", s % 8}, {"Sound", s % 5}, {"IsFalseStartWindow", false}});
    return QJsonObject{{"SequenceId", QStringLiteral("seq-%1").arg(i)},
                       {"SequenceName", QStringLiteral("Sequence %1").arg(i)},
                       {"Sequence", steps}};
}

void allSequences(int rounds)
{
    Bench b;
    // The documents are written straight into the folder before any command has run, so it has to
    // be made here.
    QDir().mkpath(b.internal());
    for (int i = 0; i < 200; ++i) {
        QFile f(QDir(b.internal()).filePath(QStringLiteral("Sequence_%1_10_00_00.json").arg(i)));
        if (!f.open(QIODevice::WriteOnly))
            std::printf("cannot write %s\n", qPrintable(f.fileName()));
        f.write(QJsonDocument(sequence(i)).toJson(QJsonDocument::Indented));
    }
    // Listed once before the rounds, so the plain figure is opening and reading without the
    // directory listing.
    const QStringList files = QDir(b.internal()).entryList({QStringLiteral("*.json")}, QDir::Files);
    std::vector<double> command, light, plain;
    for (int r = 0; r < rounds; ++r) {
        // The three ways are timed one after another in the same round, so a change in the
        // machine's load falls on all of them alike.
        auto t0 = Clock::now();
        const int answered = b.run("GetAllSequences", QJsonArray());
        command.push_back(msSince(t0));
        t0 = Clock::now();
        // The result is dropped: this is the call LightTargets forwards to, without the dispatch
        // and the writing of the answer.
        b.targets->sema.getJsonDocFromAllSequences();
        light.push_back(msSince(t0));
        t0 = Clock::now();
        qint64 read = 0;
        for (const QString& name : files) {
            QFile f(QDir(b.internal()).filePath(name));
            if (f.open(QIODevice::ReadOnly))
                read += f.readAll().size();
        }
        plain.push_back(msSince(t0));
        // The files do not change between rounds, so one line is enough. It is printed after the
        // third time is taken and stays out of the figures.
        if (r == 0)
            std::printf("GetAllSequences: %d files, %lld bytes read plainly, %d bytes answered\n", files.size(),
                        static_cast<long long>(read), answered);
    }
    benchfig::printMs("GetAllSequences, 200 stored documents", command);
    benchfig::printMs("  of which the start light's list alone", light);
    benchfig::printMs("QFile read of the same 200 files", plain);
    ratio("within 2x", command, plain);
}

void storeStartingList(int rounds)
{
    Bench b;
    QJsonArray entries;
    for (int i = 0; i < 2000; ++i)
        entries.append(QJsonObject{{"BibNumber", i + 1}});
    const QJsonObject list{{"StartingListId", "list-1"}, {"StartingListName", "Juniors"}, {"StartingList", entries}};
    const QByteArray bytes = QJsonDocument(list).toJson(QJsonDocument::Indented);
    std::printf("SetStartingList: %d entries, %d bytes stored\n", entries.size(), bytes.size());
    // The command's data is an array whose one element is the list document.
    const QJsonArray data{list};
    const QString plainFile = b.dir.filePath(QStringLiteral("plain.json"));
    const QString safeFile = b.dir.filePath(QStringLiteral("safe.json"));
    std::vector<double> command, plain, safeWrite;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        // An accepted list is expected to write nothing back, so any answered byte counts as an
        // error.
        if (b.run("SetStartingList", data) != 0)
            std::printf("SetStartingList answered an error\n");
        command.push_back(msSince(t0));
        t0 = Clock::now();
        QFile f(plainFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::printf("plain write failed\n");
        // Closing belongs to the timed part, since QFile may hold bytes back in its buffer until
        // then.
        f.close();
        plain.push_back(msSince(t0));
        t0 = Clock::now();
        QSaveFile safe(safeFile);
        // commit() also fails when an earlier write did, and the target file changes its content
        // only when it succeeds.
        if (!safe.open(QIODevice::WriteOnly) || safe.write(bytes) != bytes.size() || !safe.commit())
            std::printf("safe write failed\n");
        safeWrite.push_back(msSince(t0));
    }
    // Each round sends the same id, so one file must be left after all rounds; more would mean
    // that lists were added rather than replaced.
    const int stored = QDir(b.internal()).entryList({QStringLiteral("StartingList_*.json")}, QDir::Files).size();
    if (stored != 1)
        std::printf("unexpected: %d stored lists of the id\n", stored);
    benchfig::printMs("SetStartingList, 2,000 entries (replacing its id)", command);
    benchfig::printMs("plain QFile write of the same bytes", plain);
    benchfig::printMs("  QSaveFile of the same bytes (temporary, rename)", safeWrite);
    ratio("within 3x", command, plain);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Drops Qt's log messages, whose output would cost time in the measured commands and mix with
    // the figures; those are printed with printf.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    allSequences(50);
    storeStartingList(100);
    return 0;
}
