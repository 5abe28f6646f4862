// One timing event end to end: a simulated impulse on the timing unit, the
// real chronod, the intake on its own thread with its own timing client, and
// the accepted event arriving queued in the GUI thread.
#include "FakeApp.h"
#include "HandleEvents.h"
#include "Utils.h"
#include "Wait.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

#include <QThread>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;
using namespace Vt::Korvex::UI;
using Vt::Korvex::Common::EntityPtr;
using Vt::Korvex::Common::Event;

namespace {

const std::string kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";

bool chronodAnswers()
{
    zmq::context_t ctx(1);
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.set(zmq::sockopt::rcvtimeo, 500);
    req.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
    req.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
    req.send(zmq::buffer(std::string()), zmq::send_flags::none);
    zmq::message_t m;
    return req.recv(m).has_value() && m.to_string() == "Pong";
}

// Hands the application's signal to the GUI thread, as the real one does.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void eventReceived(const QVariant& event, bool isFalling);
};

class GuiApp : public rt::FakeApp
{
public:
    void emitEventReceived(const QVariant& event, bool isFalling) override
    {
        emit relay.eventReceived(event, isFalling);
    }
    Relay relay;
};

struct Arrival {
    EntityPtr<Event> event;
    bool isFalling;
    bool inGuiThread;
};

TEST(IntakeWithChronod, ImpulseReachesTheGuiThreadConfirmed)
{
    ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0);
    const std::string dir = "/mnt/data";
    Proc device, chronod;
    device.Start({TUDEVICE_BIN, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks"}, dir, "tudevice",
                 true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 10s)) << device.Err();
    chronod.Start({"/usr/bin/setpriv", "--bounding-set", "-sys_time", CHRONOD_BIN}, dir, "chronod");
    ASSERT_TRUE(rt::waitFor(chronodAnswers, 20000)) << chronod.Err();

    {
        auto app = std::make_shared<GuiApp>();
        AppHooks::setProvider([app]() -> std::shared_ptr<AppHooks> { return app; });
        std::vector<Arrival> arrivals;
        QObject receiver;
        QObject::connect(&app->relay, &Relay::eventReceived, &receiver, [&](const QVariant& v, bool isFalling) {
            arrivals.push_back({v.value<EntityPtr<Event>>(), isFalling,
                                QThread::currentThread() == QCoreApplication::instance()->thread()});
        });

        // The default client: chronod at 127.0.0.1, ports 6000 and 6001.
        auto* intake = Utils::createThread<HandleEvents>(QStringLiteral("HandleEvents thread"));
        intake->thread()->start();
        ASSERT_TRUE(rt::waitFor([&] { return intake->hasClient(); }, 20000)) << chronod.Err();

        // The channels in the order they arrived.
        const auto channels = [&] {
            std::vector<qint64> c;
            for (const auto& a : arrivals)
                c.push_back(a.event->PhysicalChannel());
            return c;
        };
        const auto arrived = [&](qint64 channel, size_t times) {
            const auto c = channels();
            return size_t(std::count(c.begin(), c.end(), channel)) >= times;
        };
        ASSERT_TRUE(device.Send("start\n"));
        ASSERT_TRUE(rt::waitFor([&] { return arrived(1, 1); }, 15000)) << chronod.Err();
        // Only a confirmed event lets chronod send the next one.
        ASSERT_TRUE(device.Send("lap\n"));
        ASSERT_TRUE(rt::waitFor([&] { return arrived(2, 1); }, 15000)) << chronod.Err();
        // Nothing arrives twice although chronod resends unconfirmed events:
        // a third comes only once the second is confirmed, behind every
        // resending of the two.
        ASSERT_TRUE(device.Send("start\n"));
        ASSERT_TRUE(rt::waitFor([&] { return arrived(1, 2); }, 15000)) << chronod.Err();

        EXPECT_EQ(channels(), (std::vector<qint64>{1, 2, 1}));
        EXPECT_FALSE(arrivals[0].isFalling);
        for (size_t i = 0; i < arrivals.size(); ++i) {
            EXPECT_TRUE(arrivals[i].inGuiThread) << i;
            if (i > 0) {
                EXPECT_GT(arrivals[i].event->Ticks(), arrivals[i - 1].event->Ticks()) << i;
            }
        }

        Utils::stopThread(&intake, true);
        AppHooks::setProvider({});
    }

    chronod.Signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(chronod.Wait(status, 10s));
    device.Send("quit\n");
    if (!device.Wait(status, 10s))
        device.Kill();
}

}  // namespace

#include "intake_e2e_test.moc"
