// The start light from bytes: an interval table, mode, start time, date,
// repetition, starting-list entries and a schedule of steps on a fake
// clock with key presses, line events, pauses and remote starts between
// them. Every step must end; nothing may crash or overflow.
#include "DateTime.h"
#include "Sema.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>

using namespace Vt::Korvex::UI;
namespace Common = Vt::Korvex::Common;
using E = SemaEnum;

namespace {

// Takes values off the front of the input by raw byte copy. When fewer bytes are left than a value
// needs, the rest of it stays zero: an int32_t read from two bytes gets those two and two zero
// bytes. A used-up reader goes on giving zeros and never reads past the end.
struct Reader {
    const uint8_t* p;
    size_t n;
    template <typename T>
    T get()
    {
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

// The time Sema sees, through the function given to DateTime::setClock. Each run sets it anew
// before it makes a Sema, so no run depends on the one before.
qint64 g_now = 0;

// Runs pool tasks at once; nothing else is needed of the neighbours.
struct Quiet : SemaHooks {
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // All of this is static because the function runs many times in one process, which may hold
    // one application object.
    static int argc = 1;
    static char name[] = "sema_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    // An object, not a pointer: its folder goes when the run exits.
    static QTemporaryDir dir;
    static bool clockSet = [] {
        DateTime::setClock({[] { return g_now; }, {}});
        return true;
    }();
    (void)app;
    (void)clockSet;

    Reader in{data, size};
    const qint64 day = 20000LL * DateTime::DAY;  // 2024-10-04
    g_now = day + (in.get<uint32_t>() % DateTime::DAY);

    Sema sema(nullptr, dir.path() + QStringLiteral("/Cadrix.ini"));
    sema.setHooks(std::make_shared<Quiet>());

    const int count = in.get<uint8_t>() % 24;
    for (int i = 0; i < count; ++i) {
        SemaInterval iv;
        // An odd first byte gives a short time from 16 bits, an even one any 64-bit value, so
        // ordinary and extreme tables both come up often.
        iv.time = in.get<int8_t>() % 2 ? in.get<int16_t>() : in.get<int64_t>();
        iv.color = static_cast<E::SemaColor>(in.get<uint8_t>() % 10);
        iv.sound = static_cast<E::SemaSound>(in.get<uint8_t>() % 7);
        iv.isFalseStartWindow = in.get<uint8_t>() & 1;
        sema.setInterval(i, E::SEMA_SEQUENCE_CUSTOM, iv);
    }
    sema.setSequenceType(static_cast<E::SemaSequenceType>(in.get<uint8_t>() % 8));
    sema.setSequenceMode(static_cast<E::SemaSequenceMode>(in.get<uint8_t>() % 3));
    sema.setIsRestartWithNextMinute(in.get<uint8_t>() & 1);
    sema.setIsSkipOutOfWindow(in.get<uint8_t>() & 1);
    sema.setDelayFalseStart(in.get<int32_t>());

    auto list = QSharedPointer<StartingList>::create();
    const int entries = in.get<uint8_t>() % 8;
    for (int i = 0; i < entries; ++i)
        list->items.append(QSharedPointer<StartingListItem>::create(
            StartingListItem{in.get<int16_t>(), g_now + in.get<int32_t>() * 5000LL}));
    sema.startingList = list;

    // For each of these three values one bit chooses between the whole 64-bit range and an
    // ordinary value.
    const qint64 startTime = in.get<uint8_t>() & 1 ? in.get<int64_t>() : (in.get<uint32_t>() % DateTime::DAY);
    const qint64 startDate = in.get<uint8_t>() & 1 ? in.get<int64_t>() : day;
    const qint64 repetition = in.get<uint8_t>() & 1 ? in.get<int64_t>() : in.get<int32_t>();
    sema.setStartTime(QVariant::fromValue<qlonglong>(startTime));
    sema.setStartDate(QVariant::fromValue<qlonglong>(startDate));
    sema.setRepetitionTime(QVariant::fromValue<qlonglong>(repetition));
    // Switched on last, so that the sequence begins with the table, modes, list and times already
    // set.
    sema.setSequenceStatus(true);

    for (int step = 0; step < 300 && in.n > 0; ++step) {
        // The low four bits choose the step and bit 16 is a separate flag: 6 and 22 both reach
        // case 6, with false and true.
        const uint8_t op = in.get<uint8_t>();
        switch (op % 16) {
        case 0: g_now += in.get<int32_t>(); break;            // clock jump
        // The same event is given twice; bit 16 decides whether the second call passes true or
        // false.
        case 1: {                                             // start key
            auto e = Common::EntityPtr<Common::Event>::create();
            e->setPhysicalChannel(2);
            e->setTicks(g_now);
            sema.checkEvent(e, true);
            sema.checkEvent(e, (op & 16) == 0);
            break;
        }
        case 2: {                                             // line event
            auto e = Common::EntityPtr<Common::Event>::create();
            e->setPhysicalChannel(1);
            e->setTicks(g_now + in.get<int16_t>() * 50LL);
            sema.checkEvent(e, true);
            break;
        }
        case 3: sema.changePause(); break;
        case 4:
            sema.startSequence(static_cast<E::SemaSequenceMode>(in.get<uint8_t>() % 4), in.get<int64_t>(),
                               (op & 16) ? boost::optional<qint64>(day) : boost::none, in.get<int64_t>(),
                               in.get<int32_t>());
            break;
        case 5: sema.setSema(QStringLiteral("X"), static_cast<E::SemaColor>(in.get<uint8_t>() % 9)); break;
        case 6: sema.setSequenceStatus((op & 16) != 0); break;
        case 7: sema.sendStatus((op & 16) != 0); break;
        case 8: sema.setActivationTime(in.get<int64_t>(), (op & 16) != 0); break;
        default: break;
        }
        // Time moves on and the cycle runs after each step, also after the values 9 to 15, which
        // do nothing else.
        g_now += 5000;
        sema.sequenceCyclic(0);
    }
    // Posted events are delivered while sema and its list still exist.
    QCoreApplication::processEvents();
    return 0;
}
