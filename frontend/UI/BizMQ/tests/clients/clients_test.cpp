// The power, timing and GPS clients: what each method puts on the wire, which
// event becomes which signal, and the power client against the voltd stand-in.
#include <QSignalSpy>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "bizgps.h"
#include "bizpower.h"
#include "biztu.h"
#include "testsupport.h"
#include "voltdsim.h"

using namespace bizmqtest;
using namespace Vt::Korvex::BizMQ;
using Vt::Korvex::Exceptions::VtException;
namespace pb = google::protobuf;

namespace {

// The request as the daemon sees it: type name and decoded fields.
std::string decode(const std::string& package, const Frames& frames) {
    // Frames that cannot be decoded give a text in angle brackets instead of a failure here, so
    // the comparison in runCalls() shows what arrived.
    if (frames.size() != 2) return "<" + std::to_string(frames.size()) + " frames>";
    // The wire carries the bare type name, so the package is put back for the lookup: "TuMessages"
    // and "SetPIO" give "TuMessages.SetPIO".
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(package + "." + frames[0]);
    if (!d) return "<unknown type " + frames[0] + ">";
    // The prototype belongs to the factory and must not be changed; New() makes an empty message
    // of the same type that the caller owns.
    std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
    if (!m->ParseFromString(frames[1])) return "<unparsable " + frames[0] + ">";
    return frames[0] + " {" + m->ShortDebugString() + "}";
}

// Gives a message the same text as decode() does. "PowerMessages.GetBatteryValue" has its first
// dot at index 13, so the name from index 14 on is kept. Fields at their default value may not
// show in the text, but that holds for both sides alike.
std::string expect(const pb::Message& m) {
    const std::string& full = m.GetDescriptor()->full_name();
    return full.substr(full.find('.') + 1) + " {" + m.ShortDebugString() + "}";
}

// Builds a filled message inside an expression. The type has to be named, as in
// with<PwrOnOff>(...), because it cannot be deduced from a lambda.
template <class M>
M with(const std::function<void(M&)>& fill) {
    M m;
    fill(m);
    return m;
}

// A daemon that answers each call with the reply type the test names.
struct Daemon {
    // The mutex and the reply type stand before the server so that they exist before its handler
    // can run and are destroyed after it.
    std::mutex mutex;
    std::string replyType = "RPCSimpleResp";
    FakeDaemon server{[this](FakeDaemon&, const Request&) {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty payload parses as a message with all fields at their defaults, so naming the
        // type is enough to make a call succeed.
        return std::optional<Frames>(Frames{replyType, ""});
    }};
    void answerWith(const std::string& type) {
        std::lock_guard<std::mutex> lock(mutex);
        replyType = type;
    }
};

// A row pairs a call with the reply type it accepts and with the text that decode() must give for
// its request.
struct CallCase {
    const char* method;
    std::function<void()> call;
    const char* replyType;
    std::string request;
};

// Runs the rows in order against one daemon. Each call must add exactly one request, so a method
// that sends twice or not at all fails too. The failed count check leaves this function, so the
// remaining rows are not run.
void runCalls(Daemon& daemon, const std::string& package, const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.method);
        // Has to come before the call, since a reply of another type makes the client throw.
        daemon.answerWith(c.replyType);
        const size_t before = daemon.server.requests().size();
        EXPECT_NO_THROW(c.call());
        const auto requests = daemon.server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(decode(package, requests.back().frames), c.request);
    }
}

TEST(BizPower, EachMethodSendsItsRequest) {
    Daemon daemon;
    // With no topics the client has no use for events, so the event address need not lead
    // anywhere.
    BizPower power(kv8zmq::Address{daemon.server.endpoint(), "tcp://127.0.0.1:1"}, {});
    using namespace PowerMessages;
    runCalls(daemon, "PowerMessages",
             {
                 {"getBatteryValue", [&] { power.getBatteryValue(QStringLiteral("battPerc")); }, "RespBatteryValue",
                  expect(with<GetBatteryValue>([](auto& m) { m.set_name("battPerc"); }))},
                 {"pwrOnOff", [&] { power.pwrOnOff(true, AUD_AMP); }, "RPCSimpleResp",
                  expect(with<PwrOnOff>([](auto& m) {
                      // The mask is written as a number on purpose of the comparison: AUD_AMP has
                      // to arrive as 1 on the wire.
                      m.set_on(true);
                      m.set_mask(1);
                  }))},
                 {"setBattCalibration", [&] { power.setBattCalibration(); }, "RPCSimpleResp",
                  expect(with<RPCSimpleReq>([](auto& m) { m.set_reqtype(SETBATTCALIBRATION); }))},
                 {"stopBattCalibration", [&] { power.stopBattCalibration(); }, "RPCSimpleResp",
                  expect(with<RPCSimpleReq>([](auto& m) { m.set_reqtype(STOPBATTCALIBRATION); }))},
                 {"pmSystem", [&] { power.pmSystem(PmSystem::PMSYS_RESTART_TO_SDCARD); }, "RPCSimpleResp",
                  expect(with<PmSystem>([](auto& m) { m.set_mode(PmSystem::PMSYS_RESTART_TO_SDCARD); }))},
             });
}

TEST(BizGPS, EachMethodSendsItsRequest) {
    Daemon daemon;
    BizGPS gps(kv8zmq::Address{daemon.server.endpoint(), "tcp://127.0.0.1:1"});
    using namespace GPSMessages;
    // The two status queries send the same message type and differ only in its request type, yet
    // each needs its own reply type.
    runCalls(daemon, "GPSMessages",
             {
                 {"enable", [&] { gps.enable(true); }, "RPCSimpleResp",
                  expect(with<Enable>([](auto& m) { m.set_en_gps(true); }))},
                 {"status", [&] { gps.status(); }, "RespStatus",
                  expect(with<RPCSimpleReq>([](auto& m) { m.set_reqtype(GPS_STATUS); }))},
                 {"satStatus", [&] { gps.satStatus(); }, "RespSatStatus",
                  expect(with<RPCSimpleReq>([](auto& m) { m.set_reqtype(GPS_SAT_STATUS); }))},
             });
}

TEST(BizTU, RegistersAtConstructionAndEachMethodSendsItsRequest) {
    Daemon daemon;
    BizTU tu(kv8zmq::Address{daemon.server.endpoint(), "tcp://127.0.0.1:1"});
    using namespace TuMessages;
    // Without a mode the constructor registers the handler itself and waits for the answer, which
    // the daemon's initial "RPCSimpleResp" provides. This request is already counted when
    // runCalls() starts.
    ASSERT_EQ(daemon.server.requests().size(), 1u);
    EXPECT_EQ(decode("TuMessages", daemon.server.requests().front().frames),
              expect(with<RegisterEventHandler>([](auto& m) { m.set_id("default_handler"); })));

    // Expected request for the filter rows. Bit 0 of the mask stands for the start filter and bit
    // 1 for the lap filter: times 20 and 0 give mask 1 with 20 and 1 sent, times 0 and 7 give mask
    // 2 with 1 and 7.
    const auto noise = [](uint32_t mask, uint32_t start, uint32_t lap) {
        return expect(with<SetNoiseFilter>([&](auto& m) {
            m.set_mask(mask);
            m.set_start_evt_filter_time(start);
            m.set_lap_evt_filter_time(lap);
        }));
    };
    const auto simple = [](RPCRequestType t) { return expect(with<RPCSimpleReq>([&](auto& m) { m.set_reqtype(t); })); };
    runCalls(daemon, "TuMessages",
             {
                 {"confirmEvent", [&] { tu.confirmEvent(17, false); }, "RPCSimpleResp",
                  expect(with<ConfirmEvent>([](auto& m) {
                      // The caller passes only the event number and the acknowledgement; the
                      // client adds the id it registered under.
                      m.set_id("default_handler");
                      m.set_eventid(17);
                      m.set_ack(false);
                  }))},
                 {"registerEventHandler", [&] { tu.registerEventHandler(QStringLiteral("other")); }, "RPCSimpleResp",
                  expect(with<RegisterEventHandler>([](auto& m) { m.set_id("other"); }))},
                 {"checkCalibration", [&] { tu.checkCalibration(); }, "RPCSimpleResp", simple(CHECK_CALIBRATION)},
                 {"execCalibration", [&] { tu.execCalibration(); }, "RPCSimpleResp", simple(EXEC_CALIBRATION)},
                 {"stopCalibration", [&] { tu.stopCalibration(); }, "RPCSimpleResp", simple(STOP_CALIBRATION)},
                 {"getCalibration", [&] { tu.getCalibration(); }, "RespGetCalibration", simple(GET_CALIBRATION)},
                 {"gpsSetSync", [&] { tu.gpsSetSync(GPS_SYNC_MODE_CONTINUOUS, -3600); }, "RPCSimpleResp",
                  expect(with<GPSSetSync>([](auto& m) {
                      // A negative offset shows that the sign survives the way to the daemon.
                      m.set_mode(GPS_SYNC_MODE_CONTINUOUS);
                      m.set_tz_offset(-3600);
                  }))},
                 {"setTickTime", [&] { tu.setTickTime(88'000'000'000'000LL, -50'000, true); }, "RPCSimpleResp",
                  expect(with<SetTickTime>([](auto& m) {
                      // The value does not fit into 32 bits, so a narrowing on the way would show.
                      // Both tick values are sent, whichever of them the flag selects.
                      m.set_absolute_ticks(88'000'000'000'000LL);
                      m.set_relative_ticks(-50'000);
                      m.set_use_absolute(true);
                  }))},
                 {"setPIO", [&] { tu.setPIO(1, 2, 3); }, "RPCSimpleResp",
                  expect(with<SetPIO>([](auto& m) {
                      // Different numbers for each argument, here and in the next rows, so that
                      // two swapped fields cannot go unnoticed.
                      m.set_digio_direction(1);
                      m.set_digio_out(2);
                      m.set_nios_outputs(3);
                  }))},
                 {"clearPIO", [&] { tu.clearPIO(4, 5, 6); }, "RPCSimpleResp",
                  expect(with<ClearPIO>([](auto& m) {
                      m.set_digio_direction(4);
                      m.set_digio_out(5);
                      m.set_nios_outputs(6);
                  }))},
                 {"setAdcTimingLimits", [&] { tu.setAdcTimingLimits(1, 2, 3, 4, 5, 6, 7, 8); }, "RPCSimpleResp",
                  expect(with<SetAdcTimingLimits>([](auto& m) {
                      // The arguments run through the four upper limits first and then the four
                      // lower ones, each time in the order aux, stop, lap, start.
                      m.set_an_aux_high(1);
                      m.set_an_stop_high(2);
                      m.set_an_lap_high(3);
                      m.set_an_start_high(4);
                      m.set_an_aux_low(5);
                      m.set_an_stop_low(6);
                      m.set_an_lap_low(7);
                      m.set_an_start_low(8);
                  }))},
                 {"setOutputTriggerTime", [&] { tu.setOutputTriggerTime(123456789); }, "RPCSimpleResp",
                  expect(with<SetOutputTriggerTime>([](auto& m) { m.set_trigger_time(123456789); }))},
                 // A zero time switches its filter off but is sent as 1.
                 {"setNoiseFilter both off", [&] { tu.setNoiseFilter(0, 0); }, "RPCSimpleResp", noise(0, 1, 1)},
                 {"setNoiseFilter start only", [&] { tu.setNoiseFilter(20, 0); }, "RPCSimpleResp", noise(1, 20, 1)},
                 {"setNoiseFilter lap only", [&] { tu.setNoiseFilter(0, 7); }, "RPCSimpleResp", noise(2, 1, 7)},
                 {"setNoiseFilter both", [&] { tu.setNoiseFilter(65535, 300); }, "RPCSimpleResp", noise(3, 65535, 300)},
             });
}

TEST(BizTU, ConstructionFailsWhenChronodDoesNotAnswer) {
    // Keeps the test short: the constructor waits this long for the answer to its registration.
    AppProperty timeout("MQ_TIMEOUT", 200);
    FakeDaemon silent([](FakeDaemon&, const Request&) { return std::optional<Frames>(); });
    LogCapture log;
    // The failed registration comes out of the constructor as an exception, and the one line in
    // the log names the registration call.
    EXPECT_THROW(BizTU(kv8zmq::Address{silent.endpoint(), "tcp://127.0.0.1:1"}), VtException);
    EXPECT_EQ(log.critical(),
              QStringList{"registerEventHandler(): Timeout waiting for response, reqType RegisterEventHandler"});
}

// Clients for a facade's worker or the GUI thread send nothing while built:
// chronod absent or silent cannot hold whoever makes them.
TEST(BizTU, ModesSendNothingWhileBuiltAndCallsOnlyHasNoSubscriber) {
    Daemon daemon;
    const kv8zmq::Address address{daemon.server.endpoint(), "tcp://127.0.0.1:1"};
    // Subscribe mode has an event socket but leaves out the registration that the default
    // constructor sends.
    BizTU subscribed(address, BizMQ::Mode::Subscribe);
    BizTU calls(address, BizMQ::Mode::CallsOnly);
    BizGPS navdCalls(address, BizMQ::Mode::CallsOnly);
    EXPECT_TRUE(daemon.server.requests().empty());
    // Calls still work on all three; the daemon has these three only (a
    // request one sent while built would have come before its call).
    EXPECT_NO_THROW(subscribed.checkCalibration());
    EXPECT_NO_THROW(calls.stopCalibration());
    EXPECT_NO_THROW(navdCalls.enable(true));
    EXPECT_EQ(daemon.server.requests().size(), 3u);
    // Without a subscriber no poll runs in the owner's thread.
    EXPECT_EQ(nzmqt::PollingZMQContext::pollingInThisThread(), 1);
}

// The event port's daemon seen coming, going and coming back (a restart).
TEST(BizTU, EventPeerComesGoesAndComesAgain) {
    // The first bind writes the chosen port here and the second bind uses it again. The client
    // keeps its address, so it can only find the publisher again on the same port.
    std::string endpoint;
    // Kept apart from the socket so that closing the socket does not end the context, and declared
    // first so that it outlives the socket.
    auto publisher = std::make_unique<zmq::context_t>(1);
    auto bindPub = [&](const std::string& at) {
        auto pub = std::make_unique<zmq::socket_t>(*publisher, zmq::socket_type::pub);
        pub->set(zmq::sockopt::linger, 0);
        pub->bind(at);
        endpoint = pub->get(zmq::sockopt::last_endpoint);
        return pub;
    };
    auto pub = bindPub("tcp://127.0.0.1:*");
    // The request address may lead nowhere because this mode sends nothing while it is built.
    BizTU tu(kv8zmq::Address{"tcp://127.0.0.1:1", endpoint}, BizMQ::Mode::Subscribe);
    std::vector<bool> seen;
    tu.setEventPeerHandler([&](bool up) { seen.push_back(up); });
    // Each change is waited for before the next one is made; otherwise a quick restart might not
    // be seen as two separate changes.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    pub.reset();
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    pub = bindPub(endpoint);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
    // The exact list also rules out a repeated notice for a state already reported.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

// ------------------------------------------------------------------ events

template <class M>
std::string serialized(const std::function<void(M&)>& fill) {
    return with<M>(fill).SerializeAsString();
}

// A row with neither a signal nor a log line stands for an event that must vanish without a trace.
struct EventCase {
    std::string topic;
    Frames frames;       // sent after the topic
    const char* signal;  // spy that must fire once, or nullptr
    const char* logged;  // critical line, or nullptr
};

// Publishes each row's event followed by a sentinel, and then checks every spy and the log. The
// sentinel makes it possible to test that nothing happened: once it is in, the event before it has
// been dealt with, with no need to wait for a fixed time.
TEST(BizTU, EventNameToSignalTable) {
    Daemon daemon;
    FakePublisher pub;
    BizTU tu(kv8zmq::Address{daemon.server.endpoint(), pub.endpoint()});
    // A QSignalSpy cannot be copied or moved, hence the pointers. The keys are the names that the
    // rows use in their signal column.
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
    spies["EventInput"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventInputReceived);
    spies["EventBrisel"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventBriselReceived);
    spies["EventRadioSignalQuality"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventRadioSignalQualityReceived);
    spies["EventFwUpdate"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventFwUpdateReceived);
    spies["EventGPSSync"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventGPSSyncReceived);
    spies["EventCalibCheckStatus"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventCalibCheckStatusReceived);
    spies["EventCalibCheckResult"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventCalibCheckResultReceived);
    spies["EventCalibCheckError"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventCalibCheckErrorReceived);
    spies["EventCalibStatus"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventCalibStatusReceived);
    spies["EventCalibResult"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventCalibResultReceived);
    spies["EventCalibError"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventCalibErrorReceived);
    spies["EventBTConnect"] = std::make_unique<QSignalSpy>(&tu, &BizTU::eventBTConnectReceived);

    // A status event marks the end of each row: delivery is in order.
    const Frames sentinel{"EventGPSSync", ""};
    QSignalSpy& sync = *spies["EventGPSSync"];
    // A publisher drops messages until the subscription has reached it, so the sentinel is sent
    // repeatedly. How many of them get through is unknown, which is why the marker below is
    // needed.
    ASSERT_TRUE(publishUntil(pub, sentinel, [&] { return sync.count() > 0; }));
    // One marker after the warm-up: once it is in, every earlier sentinel is.
    QSignalSpy& marker = *spies["EventCalibResult"];
    pub.publish({"EventCalibResult", ""});
    ASSERT_TRUE(waitFor([&] { return marker.count() == 1; }));
    // The warm-up left counts behind; the rows start from zero.
    for (auto& s : spies) s.second->clear();

    const std::string input = serialized<TuMessages::EventInput>([](auto& m) {
        m.set_eventid(17);
        m.set_ticks(1234);
        m.set_type(TuMessages::EVTTYPE_START_LINE);
        m.set_edge(TuMessages::EDGE_RISING);
    });
    // Calibration events have bare topics, the others in the table carry the handler's id in
    // front. After "default_handler." the rest must be a known name: "b.EventInput" is not, and is
    // logged. EventKeyboard is known and dropped quietly. "EventCalib" plus one control byte makes
    // the 11 bytes shown as hex. The last three rows have no payload, one frame too many, and a
    // payload that does not parse.
    const std::vector<EventCase> cases = {
        {"default_handler.EventInput", {input}, "EventInput", nullptr},
        {"default_handler.EventBrisel", {""}, "EventBrisel", nullptr},
        {"default_handler.EventRadioSignalQuality", {""}, "EventRadioSignalQuality", nullptr},
        {"default_handler.EventFwUpdate", {""}, "EventFwUpdate", nullptr},
        {"default_handler.EventBTConnect", {""}, "EventBTConnect", nullptr},
        {"EventCalibCheckStatus", {""}, "EventCalibCheckStatus", nullptr},
        {"EventCalibCheckResult", {""}, "EventCalibCheckResult", nullptr},
        {"EventCalibCheckError", {""}, "EventCalibCheckError", nullptr},
        {"EventCalibStatus", {""}, "EventCalibStatus", nullptr},
        {"EventCalibResult", {""}, "EventCalibResult", nullptr},
        {"EventCalibError", {""}, "EventCalibError", nullptr},
        {"default_handler.EventKeyboard", {""}, nullptr, nullptr},
        // Another handler's queue, even one whose id begins like ours.
        {"default_handler2.EventInput", {input}, nullptr, nullptr},
        {"a.b.EventInput", {input}, nullptr, nullptr},
        {"default_handler.b.EventInput", {input}, nullptr, "BizTU Events messageReceived(): Unknown topic: b.EventInput"},
        {"EventCalibNew", {""}, nullptr, "BizTU Events messageReceived(): Unknown topic: EventCalibNew"},
        {"EventCalib\x01", {""}, nullptr, "BizTU Events messageReceived(): Unknown topic: <11 bytes: 4576656e7443616c696201>"},
        {"default_handler.EventInput", {}, nullptr, "BizTU Events messageReceived(): Malformed message"},
        {"default_handler.EventInput", {input, ""}, nullptr, "BizTU Events messageReceived(): Malformed message"},
        {"default_handler.EventInput", {"\xff\xff"}, nullptr, "BizTU Events messageReceived(): Malformed message"},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.topic);
        for (auto& s : spies) s.second->clear();
        LogCapture log;
        // The topic is the first frame; an empty list of further frames sends the topic alone.
        Frames frames{c.topic};
        frames.insert(frames.end(), c.frames.begin(), c.frames.end());
        pub.publish(frames);
        pub.publish(sentinel);
        ASSERT_TRUE(waitFor([&] { return sync.count() >= 1; }));
        for (auto& [name, spy] : spies) {
            // In the EventInput row this gives one for EventInput, one for EventGPSSync from the
            // sentinel, and zero for the rest. No row names EventGPSSync as its signal, so the two
            // numbers never add up on one spy.
            const int expected = (c.signal && name == c.signal) ? 1 : 0;
            const int sentinels = name == "EventGPSSync" ? 1 : 0;
            EXPECT_EQ(spy->count(), expected + sentinels) << name;
        }
        // Rows without a log line are compared with an empty list, so an unexpected critical line
        // fails as well.
        EXPECT_EQ(log.critical(), c.logged ? QStringList{c.logged} : QStringList{});
    }

    // The signal carries the parsed message.
    spies["EventInput"]->clear();
    pub.publish({"default_handler.EventInput", input});
    ASSERT_TRUE(waitFor([&] { return spies["EventInput"]->count() == 1; }));
    // The queued argument is taken out as the message type itself, and its fields must be those
    // set in the input above.
    const auto event = spies["EventInput"]->takeFirst().at(0).value<TuMessages::EventInput>();
    EXPECT_EQ(event.eventid(), 17u);
    EXPECT_EQ(event.ticks(), 1234);
}

TEST(BizGPS, StatusEventsKeepTheirTopicAndBadOnesAreLogged) {
    Daemon daemon;
    FakePublisher pub;
    BizGPS gps(kv8zmq::Address{daemon.server.endpoint(), pub.endpoint()});
    QSignalSpy spy(&gps, &BizGPS::eventEventStatus);
    // Setting fields through mutable_status() creates the nested message; the 9 satellites tell
    // this event from the empty marker below.
    const std::string status = serialized<GPSMessages::EventStatus>([](auto& m) {
        m.mutable_status()->set_num_satellites(9);
        m.mutable_status()->set_valid_fix(true);
    });
    ASSERT_TRUE(publishUntil(pub, {"EventStatus", status}, [&] { return spy.count() > 0; }));
    pub.publish({"EventStatus", ""});  // a marker, ordered after every warm-up event
    // Warm-up events have the same topic as the marker, so the satellite count decides: they carry
    // 9, the empty marker gives 0.
    ASSERT_TRUE(waitFor([&] { return !spy.isEmpty() && spy.last().at(0).toString() == "EventStatus" &&
                                     spy.last().at(1).value<GPSMessages::EventStatus>().status().num_satellites() == 0; }));
    spy.clear();
    LogCapture log;
    // Two bad events, one without a payload and one that does not parse, then a good one that
    // marks the end. Its longer topic arrives too because subscriptions match by prefix, and the
    // signal must pass on the full topic.
    pub.publish({"EventStatus"});
    pub.publish({"EventStatus", "\xff"});
    pub.publish({"EventStatusLonger", status});
    ASSERT_TRUE(waitFor([&] { return spy.count() == 1; }));
    const auto args = spy.takeFirst();
    EXPECT_EQ(args.at(0).toString(), "EventStatusLonger");
    EXPECT_EQ(args.at(1).value<GPSMessages::EventStatus>().status().num_satellites(), 9u);
    // The good event came last, so both errors are in the log by now, one line for each.
    EXPECT_EQ(log.critical(), (QStringList{"BizGPS EventStatus messageReceived(): Malformed message",
                                           "BizGPS EventStatus messageReceived(): Malformed message"}));
}

// --------------------------------------------------- against the stand-in

TEST(BizPower, AgainstTheVoltdStandIn) {
    // The system chooses both ports, and the client is given the real endpoints, so no fixed port
    // has to be free.
    voltdsim::VoltdSim voltd("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
    const kv8zmq::Address address{voltd.rpcEndpoint(), voltd.pubEndpoint()};
    // Only two values are subscribed; battIsLowBattery is left out so that the loop further down
    // can check that it does not arrive.
    BizPower power(address, {QStringLiteral("RespBatteryValue.battPerc"), QStringLiteral("RespBatteryValue.shutdownRequired")});
    QSignalSpy spy(&power, &BizPower::eventBatteryValue);

    EXPECT_EQ(power.getBatteryValue(QStringLiteral("battPerc")).value_int(), 80);
    power.pwrOnOff(true, PowerMessages::AUD_AMP);
    // Switching on AUD_AMP, which is mask 1, must leave exactly that bit set.
    EXPECT_EQ(voltd.powerSources(), 1u);
    power.pmSystem(PowerMessages::PmSystem::PMSYS_SHUTDOWN);
    EXPECT_EQ(voltd.pmSystemRequests(),
              std::vector<PowerMessages::PmSystem::PmSystemMode>{PowerMessages::PmSystem::PMSYS_SHUTDOWN});
    {
        // The capture lives in a block of its own, so it covers the refused call only.
        LogCapture log;
        try {
            power.getBatteryValue(QStringLiteral("noSuchValue"));
            FAIL() << "no exception";
        } catch (const VtException& e) {
            // The text before the comma comes from the daemon's error reply, the request type
            // after it names the failed call.
            EXPECT_STREQ(e.what(), "Unknown value name, request type: GetBatteryValue");
        }
        EXPECT_EQ(log.critical().size(), 1);
    }

    // Values set on the stand-in arrive under their full topic; others are
    // not subscribed.
    int perc = 50;
    // Repeated because values set before the subscription is in place are lost. Each round waits
    // 50 ms for a signal and then tries the next number, 50, 51 and so on, for at most 10 s.
    ASSERT_TRUE(waitFor([&] {
        voltd.setValue("battIsLowBattery", 1);
        voltd.setValue("battPerc", perc++);
        return waitFor([&] { return spy.count() > 0; }, 50);
    }, 10000));
    // Warm-up values may still be on their way; the order of arrival holds.
    voltd.setValue("battIsLowBattery", 1);
    // Set after battIsLowBattery, so once this value is in, the other one would have come before
    // it.
    voltd.setValue("shutdownRequired", 1);
    const auto topicAt = [&](int i) { return spy.at(i).at(0).toString(); };
    // Looks at the last signal and not at the count, since the number of battPerc values still to
    // come is unknown.
    ASSERT_TRUE(waitFor([&] { return !spy.isEmpty() && topicAt(spy.count() - 1) == "RespBatteryValue.shutdownRequired"; }));
    for (int i = 0; i < spy.count(); ++i) EXPECT_NE(topicAt(i), "RespBatteryValue.battIsLowBattery");
    EXPECT_EQ(spy.last().at(1).value<PowerMessages::RespBatteryValue>().value_int(), 1);
}

TEST(BizPower, BadEventsAreLoggedAndDropped) {
    Daemon daemon;
    FakePublisher pub;
    // The prefix ends with the dot and so covers every value name, the made-up "marker" included.
    BizPower power(kv8zmq::Address{daemon.server.endpoint(), pub.endpoint()}, {QStringLiteral("RespBatteryValue.")});
    QSignalSpy spy(&power, &BizPower::eventBatteryValue);
    const std::string value = serialized<PowerMessages::RespBatteryValue>([](auto& m) { m.set_name("battPerc"); });
    ASSERT_TRUE(publishUntil(pub, {"RespBatteryValue.battPerc", value}, [&] { return spy.count() > 0; }));
    pub.publish({"RespBatteryValue.marker", ""});  // ordered after every warm-up value
    // After the marker no warm-up value can follow, so the spy can be cleared and the count below
    // is exact.
    ASSERT_TRUE(waitFor([&] { return !spy.isEmpty() && spy.last().at(0).toString() == "RespBatteryValue.marker"; }));
    spy.clear();
    LogCapture log;
    // The events come without a payload, with one that does not parse, and intact. Only the third
    // may raise the signal, and its arrival shows that the two before it have been handled and
    // logged.
    pub.publish({"RespBatteryValue.battPerc"});
    pub.publish({"RespBatteryValue.battPerc", "\xff"});
    pub.publish({"RespBatteryValue.battPerc", value});
    ASSERT_TRUE(waitFor([&] { return spy.count() == 1; }));
    EXPECT_EQ(log.critical(), (QStringList{"BizPower Events messageReceived(): Malformed message",
                                           "BizPower Events messageReceived(): Malformed message"}));
}

}  // namespace
