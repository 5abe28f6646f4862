// semarun: plays one sequence of the start light in real time, on the
// scheduler's 10 ms timerfd tick and the system clock, with the real
// renderer. Prints one line per action (offset from the zero, colour,
// tone, output, shown time); the latched pictures go to DIR/matrix.txt,
// .ansi and .png, the tones to DIR/tones.txt.
// Usage: semarun SEQUENCE MODE [--out DIR] [--runs N]
//   SEQUENCE: alpine nordic rally shakedown uphill uphill-countdown
//   MODE: manual (armed as by the start key now), auto (first zero in about
//   12 s, repeating at the sequence's minimum), autostart (a list of N
//   entries, one per minimum period)
#include "AppHooks.h"
#include "BTDeviceList.h"
#include "CyclicHandler.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "Sema.h"
#include "SemaHooks.h"
#include "TimerSoftware.h"
#include "TimerfdTick.h"
#include "Utils.h"
#include "ledmatrix.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace Vt::Korvex::UI;
using E = SemaEnum;
namespace Common = Vt::Korvex::Common;

namespace {

// Plays a start sequence through the real Sema and shows what it does as text and files. main()
// gives Sema a Player as its hooks and a CyclicHandler on its own thread as its scheduler, then
// waits until the last run is over. Actions come back through the Player, which prints them, while
// pictures pass from its board through RecordingSink to the recorder. Times are in ticks, 50000 to
// the second.
constexpr qint64 SEC = 50000;

// Pictures that reach the matrix go to the recorder.
class RecordingSink : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    // The recorder is borrowed and has to outlive the sink. It is null without --out, and pictures
    // are then accepted and dropped.
    explicit RecordingSink(ledmatrix::Recorder* recorder) : recorder(recorder) {}
    // Only fills the frame; nothing reaches the recorder before latch(). A write shorter than the
    // matrix leaves the remaining pixels as they were.
    bool write(const unsigned char* pixels, int size) override
    {
        for (int i = 0; i < ledmatrix::kSize && i < size; ++i)
            frame[static_cast<size_t>(i)] = pixels[i];
        return true;
    }
    bool latch() override
    {
        if (recorder)
            recorder->Offer(frame);
        return true;
    }

private:
    ledmatrix::Recorder* recorder;
    ledmatrix::Frame frame{};
};

QString clockText(qint64 ticks)
{
    // Adding DAY before the second modulo brings negative ticks into the day as well. Dividing by
    // 5000 leaves tenths of a second: 183075000 ticks become 36615, printed as 01:01:01.5.
    const qint64 t = ((ticks % DateTime::DAY) + DateTime::DAY) % DateTime::DAY / 5000;
    return QString::asprintf("%02lld:%02lld:%02lld.%lld", t / 36000, t / 600 % 60, t / 10 % 60, t % 10);
}

// Sema's hooks for this program. sched and sema are borrowed and stay null until main() sets them;
// board and beeper belong to the Player, so pointers to them are valid only as long as it lives.
struct Player : SemaHooks {
    explicit Player(ledmatrix::Recorder* recorder, const std::string& dir)
        : board(std::make_unique<RecordingSink>(recorder))
    {
        // Without a folder the stream stays closed, which setSound() checks before it writes.
        if (!dir.empty())
            tones.open(dir + "/tones.txt", std::ios::trunc);
    }
    Displayboard board;
    TimerSoftware beeper;
    CyclicHandler* sched = nullptr;
    Sema* sema = nullptr;
    std::ofstream tones;
    std::mutex m;

    void print(const QString& what)
    {
        const qint64 now = DateTime::getDateTime();
        // Seconds from the zero, negative before it: 125000 ticks ahead of the zero print as
        // -2.50. While no zero is known, eight blanks keep the columns aligned.
        const QString offset = sema && sema->actualZero
                                   ? QString::asprintf("%+8.2f", static_cast<double>(now - *sema->actualZero) / SEC)
                                   : QStringLiteral("        ");
        // Held over the output and its flush, so that lines from different threads do not mix. The
        // flush shows each action at once even when stdout is a pipe.
        std::lock_guard<std::mutex> l(m);
        std::printf("%s %s %s\n", clockText(now).toLatin1().constData(), offset.toLatin1().constData(),
                    what.toUtf8().constData());
        std::fflush(stdout);
    }
    Displayboard* renderer() override { return &board; }
    TimerSoftware* beeperTimer() override { return &beeper; }
    CyclicHandler* scheduler() override { return sched; }
    void showSema(int mode, bool tod, int color, int pixels, bool isNet, bool isOff) override
    {
        // Indexed by the colour's number, so the order has to follow the SEMA_COLOR values. A
        // number outside 0 to 7 prints as "?".
        static const char* names[] = {"NONE", "OFF", "RED", "YELLOW", "GREEN", "PIXEL", "YELLOW PIXEL", "ALL"};
        print(QStringLiteral("colour %1%2")
                  .arg(QLatin1String(color >= 0 && color < 8 ? names[color] : "?"))
                  .arg(color == E::SEMA_COLOR_PIXEL || color == E::SEMA_COLOR_YELLOW_PIXEL
                           ? QStringLiteral(" %1").arg(pixels)
                           : QString()));
        // The override only adds the printed line; the call still goes on to the base class with
        // its arguments unchanged.
        SemaHooks::showSema(mode, tod, color, pixels, isNet, isOff);
    }
    void setSound(uint hz, uint ms) override
    {
        print(QStringLiteral("tone %1 Hz %2 ms").arg(hz).arg(ms));
        if (tones.is_open())
            tones << clockText(DateTime::getDateTime()).toStdString() << " " << hz << " " << ms << std::endl;
    }
    void setSynchroAtTime(const boost::optional<qint64>& t) override
    {
        // An empty time prints nothing.
        if (t)
            print(QStringLiteral("output armed for ") + clockText(*t));
    }
    void sendEvent(const Common::EntityPtr<Common::Event>& e) override
    {
        print(QStringLiteral("event channel %1 at %2 sent").arg(e->PhysicalChannel()).arg(clockText(e->Ticks())));
    }
    void saveEvent(const Common::EntityPtr<Common::Event>& e) override
    {
        print(QStringLiteral("event channel %1 at %2 logged").arg(e->PhysicalChannel()).arg(clockText(e->Ticks())));
    }
    void showInfoMessage(const QString& text, int, const QString&) override { print(QStringLiteral("info bar: ") + text); }
};

// The application side reduced to what a run needs: the Player's beeper is the one software timer,
// and the synchro and event calls do nothing. The beeper is borrowed, so the Player has to outlive
// this object.
class RunApp : public AppHooks
{
public:
    explicit RunApp(TimerSoftware* beeper) : beeper(beeper) {}
    QVector<TimerSoftware*> softwareTimers() override { return {beeper}; }
    boost::optional<qint64> synchroAtTime() const override { return boost::none; }
    bool takeCheckSynchro() override { return false; }
    bool takeTestSynchro() override { return false; }
    bool isInSynchroMenu() const override { return false; }
    void soundStart() override {}
    void emitEventReceived(const QVariant&, bool) override {}
    void emitSynchroEvent(uint, qlonglong) override {}
    BTDeviceList& btDevices() override { return bt; }
    EventGenerator* eventGenerator() override { return nullptr; }
    TimerSoftware* beeper;
    BTDeviceList bt;
};

int usage()
{
    std::fprintf(stderr, "usage: semarun SEQUENCE MODE [--out DIR] [--runs N]\n"
                         "  SEQUENCE: alpine nordic rally shakedown uphill uphill-countdown\n"
                         "  MODE: manual auto autostart\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return usage();
    const std::map<std::string, E::SemaSequenceType> sequences = {
        {"alpine", E::SEMA_SEQUENCE_ALPINE_SKI},  {"nordic", E::SEMA_SEQUENCE_NORDIC_SKI},
        {"rally", E::SEMA_SEQUENCE_RALLY},        {"shakedown", E::SEMA_SEQUENCE_SHAKEDOWN},
        {"uphill", E::SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN}, {"uphill-countdown", E::SEMA_SEQUENCE_UPHILL_COUNTDOWN}};
    const std::map<std::string, E::SemaSequenceMode> modes = {
        {"manual", E::SEQUENCE_MODE_MANUAL}, {"auto", E::SEQUENCE_MODE_AUTO}, {"autostart", E::SEQUENCE_MODE_AUTOSTART}};
    const auto seq = sequences.find(argv[1]);
    const auto mode = modes.find(argv[2]);
    if (seq == sequences.end() || mode == modes.end())
        return usage();
    std::string out;
    int runs = 1;
    // Options come in pairs of name and value. A run count that is below 1 or not a number becomes
    // 1.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else
            return usage();
    }
    std::unique_ptr<ledmatrix::Recorder> recorder;
    if (!out.empty()) {
        // The folder has to exist before the Player opens tones.txt in it.
        QDir().mkpath(QString::fromStdString(out));
        recorder = std::make_unique<ledmatrix::Recorder>(out, 10);
    }

    auto player = std::make_shared<Player>(recorder.get(), out);
    auto hooks = std::make_shared<RunApp>(&player->beeper);
    // The provider's copy of the pointer keeps the RunApp alive until the provider is replaced at
    // the end of main().
    AppHooks::setProvider([hooks] { return hooks; });
    // Set before the handler is created, so that its ticks come from the timerfd.
    CyclicHandler::setTickSourceFactory([](QObject* parent) { return new TimerfdTick(parent); });
    auto* handler = Utils::createThread<CyclicHandler>(QStringLiteral("CyclicHandler thread"));
    handler->thread()->start();
    // Sema gets its scheduler only once the handler reports that it runs.
    while (!handler->isRunning())
        QThread::msleep(1);
    player->sched = handler;

    // A throwaway settings file keeps the run apart from any real configuration. Declared before
    // Sema, the folder is removed after Sema is destroyed.
    QTemporaryDir settings;
    Sema sema(nullptr, settings.path() + QStringLiteral("/Cadrix.ini"));
    player->sema = &sema;
    sema.setHooks(player);
    sema.setSequenceType(seq->second);
    sema.setSequenceMode(mode->second);
    sema.initSema();
    sema.startSequenceCyclic();

    const qint64 now = DateTime::getDateTime();
    qint64 period = 0;
    {
        // The minimum period in auto mode, whatever the mode played.
        sema.sequenceMode = E::SEQUENCE_MODE_AUTO;
        // The field is set directly around this call, not through setSequenceMode(), and put back
        // before anything is started.
        period = sema.getMinRepetitionTime();
        sema.sequenceMode = mode->second;
    }
    const qint64 first = -sema.getIntervalTime(0, seq->second);
    // The zero is placed so that the first step lies one to two seconds ahead, on a full second.
    // With now at 1234567 and a first interval of -500000, it is 1200000 + 500000 + 100000 =
    // 1800000, and the first step falls at 1300000.
    const qint64 zero = now - now % SEC + first + 2 * SEC;
    if (mode->second == E::SEQUENCE_MODE_AUTO) {
        // Date and time of day are handed over separately; together they give the zero again.
        sema.setStartTime(QVariant::fromValue<qlonglong>(zero % DateTime::DAY));
        sema.setStartDate(QVariant::fromValue<qlonglong>(zero - zero % DateTime::DAY));
        sema.setRepetitionTime(QVariant::fromValue<qlonglong>(period));
        sema.setSequenceStatus(true);
    } else if (mode->second == E::SEQUENCE_MODE_AUTOSTART) {
        auto list = QSharedPointer<StartingList>::create();
        list->name = QStringLiteral("semarun");
        // Entries lie one second further apart than the minimum: a period of 60 s puts them at 0,
        // 61 and 122 s from the zero.
        for (int i = 0; i < runs; ++i)
            list->items.append(
                QSharedPointer<StartingListItem>::create(StartingListItem{i + 1, zero + i * (period + SEC)}));
        sema.startingList = list;
        sema.setSequenceStatus(true);
    } else {
        // The zero calculated above is not passed on here; the waiting time below uses Sema's own
        // as soon as it has one.
        sema.setIsRestartWithNextMinute(false);
        sema.setSequenceStatus(true);
        sema.setActivationTime(false);
    }
    // Until the runs are over: the zero of the last one plus its end.
    const qint64 last = (sema.actualZero ? *sema.actualZero : zero) + (runs - 1) * (period + SEC);
    // The last interval's offset plus two seconds of margin: three runs with a 60 s period and a
    // last step at +5 s end 129 s after the first zero.
    const qint64 end = last + sema.getIntervalTime(sema.intervalCount(seq->second) - 1, seq->second) + 2 * SEC;
    while (DateTime::getDateTime() < end) {
        // Keeps queued calls and timers of the main thread going during the wait.
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    handler->stopCyclicEvent(0);
    // The thread is stopped before the tick factory and the provider are cleared and the recorder
    // is flushed, so that no tick is still at work with them.
    Utils::stopThread(&handler, true);
    CyclicHandler::setTickSourceFactory({});
    AppHooks::setProvider({});
    if (recorder)
        recorder->Flush();
    return 0;
}
