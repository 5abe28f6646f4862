// The start light's neighbours as a recorder, a fake clock and a runner that
// steps the engine 100 ms apart and writes one line per step that acted.
#pragma once

#include "DateTime.h"
#include "Displayboard.h"
#include "Sema.h"
#include "SemaHooks.h"
#include "TimerSoftware.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QTimer>

#include <boost/optional/optional_io.hpp>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace semats {

using Vt::Korvex::UI::Sema;
using Vt::Korvex::UI::SemaEnum;
using EventPtr = Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>;

// Drives the start light against a clock that stands still until it is set, and keeps what the
// light sends out through its hooks and signals. Bench wires the parts together; run() sets the
// time, calls sequenceCyclic(0) and has line() turn the collected lists into text and empty them.
// Tasks the light posts wait in a queue until runTasks(). Times are ticks of 20 microseconds: 50
// to a millisecond, 5000 to a tenth, 50000 to a second.
constexpr qint64 SEC = 50000;

// A day of the fake clock, and times on it.
inline qint64 day()
{
    return QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 50;
}
// An absolute time in ticks. The 3600LL keeps the product in 64 bits: 12:00:00 alone is 43200 *
// 50000 = 2160000000 ticks, more than a 32-bit int holds.
inline qint64 at(int h, int m, int s, int tenths = 0)
{
    return day() + (h * 3600LL + m * 60 + s) * SEC + tenths * 5000LL;
}
// Ticks since midnight without the date, unlike at(); the two can't be swapped.
inline qint64 timeOfDay(int h, int m, int s)
{
    return (h * 3600LL + m * 60 + s) * SEC;
}

struct FakeClock {
    // One value for the whole process, so two benches alive at once would share their time. It is
    // atomic because the light may read the clock from another thread.
    static std::atomic<qint64>& now()
    {
        static std::atomic<qint64> ticks{0};
        return ticks;
    }
    FakeClock(qint64 start)
    {
        now() = start;
        Vt::Korvex::UI::DateTime::setClock({[] { return now().load(); }, {}});
    }
    // Takes the lambda out again, so that the fake time doesn't outlast the bench.
    ~FakeClock() { Vt::Korvex::UI::DateTime::setClock({}); }
};

class NullSink : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override { return true; }
};

inline QString colorName(int c)
{
    // Indexed by the colour's number, so the order must follow SemaEnum. A number outside 0 to 7
    // is printed as it is.
    static const char* names[] = {"NONE", "OFF", "RED", "YELLOW", "GREEN", "PIXEL", "YELLOW_PIXEL", "ALL"};
    return c >= 0 && c < 8 ? QString::fromLatin1(names[c]) : QString::number(c);
}

inline QString clock(qint64 ticks)
{
    // Reduces to the time of day; 4320000000 ticks are 24 hours. The second modulo brings negative
    // values into range: -5000 becomes 4319995000 and prints as 23:59:59.9.
    const qint64 t = ((ticks % 4320000000LL) + 4320000000LL) % 4320000000LL;
    const qint64 tenths = t / 5000;
    return QString::asprintf("%02lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                             tenths % 10);
}

class Recorder : public Vt::Korvex::UI::SemaHooks
{
public:
    Recorder() { board = std::make_unique<Vt::Korvex::UI::Displayboard>(std::make_unique<NullSink>()); }

    Vt::Korvex::UI::Displayboard* renderer() override { return withBoard ? board.get() : nullptr; }
    void showSema(int mode, bool tod, int color, int pixels, bool isNet, bool isOff) override
    {
        // The pixel count is written for the two pixel colours alone; a change of it under another
        // colour doesn't show in the text.
        colours << (color == SemaEnum::SEMA_COLOR_PIXEL || color == SemaEnum::SEMA_COLOR_YELLOW_PIXEL
                        ? colorName(color) + QLatin1Char(' ') + QString::number(pixels)
                        : colorName(color));
        SemaHooks::showSema(mode, tod, color, pixels, isNet, isOff);
    }
    void setSound(uint hz, uint ms) override { tones << QStringLiteral("%1/%2").arg(hz).arg(ms); }
    void setSynchroAtTime(const boost::optional<qint64>& t) override
    {
        outputs << (t ? QStringLiteral("arm ") + clock(*t) : QStringLiteral("cancel"));
        // Holds the last call's value and outlives clearStep(), so a test can ask at the end
        // whether an output is still armed.
        armed = t;
    }
    void sendText(const QString& text) override
    {
        texts << text;
        QString type, section, id;
        QJsonArray data;
        // The U+0002 character has to go before the text is parsed. The raw text is already in
        // texts by then, whatever its section and whether or not logStatus is set.
        if (Vt::Korvex::UI::Utils::parseJsonData(text.trimmed().remove(QChar(2)), type, section, id, data) &&
            section == QLatin1String("Status") && logStatus) {
            const QJsonObject o = data.at(0).toObject();
            QStringList keys;
            for (const char* k : {"Color", "YellowPixelCount"})
                if (o.contains(QLatin1String(k)))
                    keys << QStringLiteral("%1=%2").arg(QLatin1String(k), o.value(QLatin1String(k)).toVariant().toString());
            if (!keys.isEmpty())
                other << QStringLiteral("status ") + keys.join(QLatin1Char(' '));
        }
    }
    static QString describe(const EventPtr& e)
    {
        return QStringLiteral("ch %1 at %2%3%4%5")
            .arg(e->PhysicalChannel())
            .arg(clock(e->Ticks()))
            .arg(e->BibNumber() ? QStringLiteral(" bib %1").arg(*e->BibNumber()) : QString())
            .arg(e->IsSkipped() ? QStringLiteral(" skipped") : QString())
            .arg(e->IsScartIn() ? QStringLiteral(" window") : QString());
    }
    void sendEvent(const EventPtr& e) override
    {
        sent.push_back(e);
        other << (e->IsAuto() ? QStringLiteral("auto event ") : QStringLiteral("event ")) + describe(e) +
                     QStringLiteral(" sent");
    }
    void saveEvent(const EventPtr& e) override
    {
        saved.push_back(e);
        other << QStringLiteral("logged ") + describe(e);
    }
    void showInfoMessage(const QString& text, int, const QString&) override { infoBar << text; }
    void showMessageBox(const QString& text, int ms) override
    {
        boxes << text;
        boxMs = ms;
        // Measured inside the call, since the lock may be free again once the light's method has
        // returned.
        lockFreeAtBox = lockFree();
    }
    // As the message box: the question returns at once, the answer comes
    // from the event loop.
    void askSure(const QString& text, std::function<void(bool)> answer) override
    {
        asked << text;
        lockFreeAtAsk = lockFree();
        // Takes sureAnswer as it is when the question is asked; a later change doesn't reach this
        // answer. Without a running event loop no answer comes.
        QTimer::singleShot(0, [answer, yes = sureAnswer] { answer(yes); });
    }
    int displayboardMode() override { return boardMode; }
    bool isInTimingMenu() override { return inTimingMenu; }
    bool isInTestMenu() override { return inTestMenu; }
    QString versionText() override { return QStringLiteral("1.3.0"); }
    Vt::Korvex::UI::SemaDeviceStatus deviceStatus() override { return status; }
    Vt::Korvex::UI::TimerSoftware* beeperTimer() override { return &beeper; }
    std::array<qint64, 3> repetitionPresets() override { return presets; }
    void setRepetitionPresetsDirect(const std::array<qint64, 3>& p) override { presets = p; }
    void setRepetitionPreset(qint64 ticks) override { presetSet << ticks; }
    void stepRepetitionPreset() override { ++presetSteps; }
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }

    void runTasks()
    {
        // Empties the queue before the first task runs. A task that posts another one then appends
        // to the new queue, not to the vector being walked, and that task waits for the next
        // runTasks().
        auto pending = std::move(tasks);
        tasks.clear();
        for (auto& t : pending)
            t();
    }
    // Whether another thread could take the start light's lock right now.
    bool lockFree()
    {
        if (!sema)
            return true;
        // Tried on a thread of its own, as a try on the caller's thread could succeed on a
        // recursive mutex it already holds. get() waits for the result, so the captured pointer
        // stays valid.
        return std::async(std::launch::async, [this] {
                   if (!sema->mutex.tryLock())
                       return false;
                   sema->mutex.unlock();
                   return true;
               }).get();
    }
    // Clears what makes up one line. The texts, messages, events and armed time stay for checks
    // over the whole test.
    void clearStep()
    {
        colours.clear();
        tones.clear();
        outputs.clear();
        other.clear();
    }

    // Not owned; Bench sets it. While it is null, lockFree() answers true.
    Sema* sema = nullptr;
    std::unique_ptr<Vt::Korvex::UI::Displayboard> board;
    bool withBoard = true;
    bool logStatus = false;
    QStringList colours, tones, outputs, other, texts, infoBar, boxes, asked;
    int boxMs = 0;
    bool lockFreeAtBox = false;
    bool lockFreeAtAsk = false;
    bool sureAnswer = true;
    boost::optional<qint64> armed;
    std::vector<EventPtr> sent, saved;
    int boardMode = 0;
    bool inTimingMenu = false;
    bool inTestMenu = false;
    Vt::Korvex::UI::SemaDeviceStatus status;
    Vt::Korvex::UI::TimerSoftware beeper;
    // 30, 60 and 120 seconds in ticks.
    std::array<qint64, 3> presets{{1500000, 3000000, 6000000}};
    QList<qint64> presetSet;
    int presetSteps = 0;
    std::vector<std::function<void()>> tasks;
};

// A start light on the recorder and the fake clock, with a settings file of
// its own.
struct Bench {
    explicit Bench(qint64 start, const QString& settingsFile)
        : clock(start), rec(std::make_shared<Recorder>()), sema(nullptr, settingsFile)
    {
        rec->sema = &sema;
        sema.setHooks(rec);
        QObject::connect(&sema, &Sema::semaTimeChanged, [this](const QString& t) { times << t.trimmed(); });
        QObject::connect(&sema, &Sema::bibNumberChanged, [this] { rec->other << QStringLiteral("bib ") + sema.getBibNumber(); });
    }

    // Tasks not run hold the recorder: let them go.
    ~Bench() { rec->tasks.clear(); }

    void set(qint64 ticks) { FakeClock::now() = ticks; }
    qint64 now() const { return FakeClock::now(); }

    // Everything the recorder saw since the last line, as one line.
    void line(const QString& label)
    {
        // First, so that what the posted tasks cause lands on this step's line.
        rec->runTasks();
        if (rec->colours.isEmpty() && rec->tones.isEmpty() && rec->outputs.isEmpty() && times.isEmpty() &&
            rec->other.isEmpty())
            return;
        // All texts go in with one arg() call, so a percent sign in a recorded text isn't taken
        // for a place marker.
        lines << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
                     .arg(label, rec->colours.join(QLatin1Char(',')), rec->tones.join(QLatin1Char(',')),
                          rec->outputs.join(QLatin1Char(',')), times.join(QLatin1Char(',')),
                          rec->other.join(QStringLiteral("; ")));
        rec->clearStep();
        times.clear();
    }
    QString offset(qint64 zero) const
    {
        // Negative before the zero: 5 s ahead of it plus the 30 ms gives -248500 ticks, written as
        // -4.97.
        const qint64 d = now() - zero;
        return QString::asprintf("%+.2f", static_cast<double>(d) / SEC);
    }
    // Steps 100 ms apart, 30 ms after each second, from..to inclusive.
    void run(qint64 from, qint64 to, qint64 zero)
    {
        // Goes back to the start of from's second and adds 1500 ticks, which are 30 ms. With from
        // = 120000 the grid begins at 101500, and the first step not skipped is 121500.
        for (qint64 t = from - ((from % SEC) + SEC) % SEC + 1500; t <= to; t += 5000) {
            if (t < from)
                continue;
            set(t);
            // The time must be set before this call, and the line written after it, or the label
            // and the output would belong to different steps.
            sema.sequenceCyclic(0);
            line(offset(zero));
        }
    }
    EventPtr event(qint64 channel, qint64 ticks)
    {
        auto e = EventPtr::create();
        e->setPhysicalChannel(channel);
        e->setTicks(ticks);
        return e;
    }

    // Declared ahead of the recorder and the light, and members are built in this order: the light
    // already meets the fake time in its constructor and is destroyed before both.
    FakeClock clock;
    std::shared_ptr<Recorder> rec;
    Sema sema;
    QStringList times;
    QStringList lines;
};

}  // namespace semats
