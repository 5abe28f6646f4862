// The timing client against the real chronod fed by the timing-unit
// simulator: an impulse arrives as a signal, is confirmed, and the next
// event follows.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>

#include "biztu.h"
#include "process_util.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using namespace bizmqtest;
using Vt::Korvex::BizMQ::BizTU;

namespace {

const std::string kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";

// Each call builds a fresh REQ socket, because one whose reply timed out may not send again; a
// missing reply gives false after 500 ms, so the caller can simply retry.
bool chronodAnswers() {
    zmq::context_t ctx(1);
    zmq::socket_t req(ctx, zmq::socket_type::req);
    // Without this, destroying the context would block on a ping still queued while chronod is not
    // yet listening.
    req.set(zmq::sockopt::linger, 0);
    req.set(zmq::sockopt::rcvtimeo, 500);
    req.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
    req.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
    req.send(zmq::buffer(std::string()), zmq::send_flags::none);
    zmq::message_t m;
    return req.recv(m).has_value() && m.to_string() == "Pong";
}

TEST(BizTUWithChronod, EventArrivesIsConfirmedAndTheNextFollows) {
    ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0);
    const std::string dir = "/mnt/data";
    Proc device, chronod;
    device.Start({TUDEVICE_BIN, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks"}, dir, "tudevice",
                 true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 10s)) << device.Err();
    // Dropping sys_time from the bounding set keeps chronod from setting the clock of the machine
    // that runs the test.
    chronod.Start({"/usr/bin/setpriv", "--bounding-set", "-sys_time", CHRONOD_BIN}, dir, "chronod");
    ASSERT_TRUE(waitFor(chronodAnswers, 20000)) << chronod.Err();

    {
        // The default address: 127.0.0.1, ports 6000 and 6001.
        BizTU tu;
        std::vector<TuMessages::EventInput> events;
        QObject::connect(&tu, &BizTU::eventInputReceived, [&](const TuMessages::EventInput& e) {
            // Only the last stored id is compared: ids 7, 7, 8 leave two entries. Without this, a
            // resent start event would satisfy the wait for two events and be checked as the lap.
            if (!events.empty() && events.back().eventid() == e.eventid()) return;  // a resend before our confirmation
            events.push_back(e);
            tu.confirmEvent(e.eventid(), true);
        });

        ASSERT_TRUE(device.Send("start\n"));
        ASSERT_TRUE(waitFor([&] { return !events.empty(); }, 15000)) << chronod.Err();
        EXPECT_EQ(events[0].type(), TuMessages::EVTTYPE_START_LINE);
        EXPECT_EQ(events[0].edge(), TuMessages::EDGE_RISING);

        ASSERT_TRUE(device.Send("lap\n"));
        ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }, 15000)) << chronod.Err();
        EXPECT_EQ(events[1].type(), TuMessages::EVTTYPE_LAP_LINE);
        // Strictly greater, so the second entry is a new, later impulse.
        EXPECT_GT(events[1].eventid(), events[0].eventid());
        EXPECT_GT(events[1].ticks(), events[0].ticks());
    }

    chronod.Signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(chronod.Wait(status, 10s));
    device.Send("quit\n");
    // A simulator that ignores "quit" for 10 s is killed without failing the test, whereas chronod
    // must exit by itself.
    if (!device.Wait(status, 10s)) device.Kill();
}

}  // namespace
