// The voltd stand-in's protocol as a table of request frames and replies.
#include <gtest/gtest.h>

#include "voltdsim.h"

using namespace voltdsim;
using namespace PowerMessages;

namespace {

// M cannot be deduced from a lambda, so callers name it, as in bytes<PwrOnOff>(...). Naming it
// also settles the type of `auto& m` inside the lambda.
template <class M>
std::string bytes(const std::function<void(M&)>& fill) {
    M m;
    fill(m);
    return m.SerializeAsString();
}

std::string simpleReq(RPCRequestType t) {
    return bytes<RPCSimpleReq>([&](auto& m) { m.set_reqtype(t); });
}

// Reply as "<type> {fields}".
std::string show(const Frames& reply) {
    // Also covers the empty reply of a silent failure, which shows as "<0 frames>" instead of
    // reading past the end.
    if (reply.size() != 2) return "<" + std::to_string(reply.size()) + " frames>";
    std::string fields;
    if (reply[0] == "RPCError") {
        RPCError e;
        e.ParseFromString(reply[1]);
        // Fields at their default value are not printed. That is why the expected texts show no
        // reqtype for errors carrying GETBATTERYVALUE, and no data_type for integer values.
        fields = e.ShortDebugString();
    } else if (reply[0] == "RespBatteryValue") {
        RespBatteryValue v;
        v.ParseFromString(reply[1]);
        fields = v.ShortDebugString();
    } else if (reply[0] == "RespPwrStatus") {
        RespPwrStatus s;
        s.ParseFromString(reply[1]);
        fields = s.ShortDebugString();
    } else if (reply[0] == "RPCSimpleResp") {
        RPCSimpleResp s;
        s.ParseFromString(reply[1]);
        fields = s.ShortDebugString();
    } else {
        // Types without a known message show their second frame as it is, so {"Pong", ""} becomes
        // "Pong {}".
        fields = reply[1];
    }
    return reply[0] + " {" + fields + "}";
}

// Runs all cases against one model, so their order matters: the power status of 1 comes from the
// PwrOnOff case before it, and battCalibrationMode reads 1 only between the SETBATTCALIBRATION and
// STOPBATTCALIBRATION cases. The bytes ff ff are malformed because each has its continuation bit
// set, so the first field tag never ends.
TEST(VoltdModel, AnswersEveryRequest) {
    VoltdModel model;
    const struct {
        Frames request;
        std::string reply;
    } cases[] = {
        {{"Ping", ""}, "Pong {}"},
        {{"GetBatteryValue", bytes<GetBatteryValue>([](auto& m) { m.set_name("battPerc"); })},
         "RespBatteryValue {name: \"battPerc\" value_int: 80}"},
        {{"GetBatteryValue", bytes<GetBatteryValue>([](auto& m) { m.set_name("nope"); })},
         "RPCError {message: \"Unknown value name\"}"},
        {{"GetBatteryValue", "\xff\xff"}, "RPCError {message: \"Malformed request message\"}"},
        {{"PwrOnOff", bytes<PwrOnOff>([](auto& m) {
              m.set_on(true);
              m.set_mask(AUD_AMP);
          })},
         "RPCSimpleResp {reqtype: PWRONOFF}"},
        {{"RPCSimpleReq", simpleReq(GETPWRSTATUS)}, "RespPwrStatus {sources: 1}"},
        {{"PmSystem", bytes<PmSystem>([](auto& m) { m.set_mode(PmSystem::PMSYS_SHUTDOWN); })},
         "RPCSimpleResp {reqtype: PMSYSTEM}"},
        {{"RPCSimpleReq", simpleReq(SETBATTCALIBRATION)}, "RPCSimpleResp {reqtype: SETBATTCALIBRATION}"},
        {{"GetBatteryValue", bytes<GetBatteryValue>([](auto& m) { m.set_name("battCalibrationMode"); })},
         "RespBatteryValue {name: \"battCalibrationMode\" value_int: 1}"},
        {{"RPCSimpleReq", simpleReq(STOPBATTCALIBRATION)}, "RPCSimpleResp {reqtype: STOPBATTCALIBRATION}"},
        {{"RPCSimpleReq", simpleReq(SETLEDS)}, "RPCError {reqtype: SETLEDS message: \"Unsupported request type\"}"},
        {{"BuzzerOn", bytes<BuzzerOn>([](auto& m) { m.set_freq_hz(440); })}, "RPCSimpleResp {reqtype: BUZZERON}"},
        {{"Reboot", ""}, "RPCError {message: \"Unsupported request\"}"},
        {{"GetBatteryValue"}, "RPCError {message: \"Malformed request\"}"},
        {{"a", "b", "c"}, "RPCError {message: \"Malformed request\"}"},
    };
    for (const auto& c : cases) {
        // Names the request type in a failure message. front() needs at least one frame, which
        // every case has, including the one-frame request.
        SCOPED_TRACE(c.request.front());
        EXPECT_EQ(show(model.handle(c.request)), c.reply);
    }
    // Recorded, never acted on.
    EXPECT_EQ(model.pmSystemRequests(), std::vector<PmSystem::PmSystemMode>{PmSystem::PMSYS_SHUTDOWN});
    // Requests after PwrOnOff, the rejected ones included, must have left the power sources alone.
    EXPECT_EQ(model.powerSources(), 1u);
}

// Changes battPerc twice around another value. It must come out once, in its first place but with
// its last value, 11, and a second take must find nothing left.
TEST(VoltdModel, ChangedValuesArePublishedOnceInChangeOrder) {
    VoltdModel model;
    EXPECT_TRUE(model.takeChanged().empty()) << "defaults are not changes";
    model.setValue("battPerc", 12);
    model.setValue("battCalibrationResult", 3);
    model.setValue("battPerc", 11);
    const auto changed = model.takeChanged();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].name(), "battPerc");
    EXPECT_EQ(changed[0].value_int(), 11);
    EXPECT_EQ(changed[1].name(), "battCalibrationResult");
    EXPECT_EQ(VoltdModel::topicOf("battPerc"), "RespBatteryValue.battPerc");
    EXPECT_TRUE(model.takeChanged().empty());
    for (const char* name : {"battPerc", "extSupplyValid", "battIsLowBattery", "shutdownRequired",
                             "battCalibrationMode", "battIsCalibrated", "battCalibrationResult", "battPresent"})
        EXPECT_TRUE(model.value(name, nullptr)) << name;
}

// Covers both ways of naming a request: by its type frame, and by the enum name inside an
// RPCSimpleReq. A silent failure shows up at this level as an empty reply.
TEST(VoltdModel, InjectedFailuresPerNamedRequest) {
    VoltdModel m;
    const std::string pwr = bytes<PwrOnOff>([](auto& r) { r.set_on(true); r.set_mask(1); });
    m.setFailure("PwrOnOff", VoltdModel::Failure::Error);
    m.setFailure("SETBATTCALIBRATION", VoltdModel::Failure::Silent);
    EXPECT_EQ(m.handle({"PwrOnOff", pwr})[0], "RPCError");
    EXPECT_TRUE(m.handle({"RPCSimpleReq", simpleReq(SETBATTCALIBRATION)}).empty());
    // Other requests are untouched; the failure lasts until lifted.
    EXPECT_EQ(m.handle({"RPCSimpleReq", simpleReq(STOPBATTCALIBRATION)})[0], "RPCSimpleResp");
    EXPECT_EQ(m.handle({"PwrOnOff", pwr})[0], "RPCError");
    m.setFailure("PwrOnOff", VoltdModel::Failure::None);
    EXPECT_EQ(m.handle({"PwrOnOff", pwr})[0], "RPCSimpleResp");
    // Three PwrOnOff requests were sent, but the two that failed are not recorded; only the one
    // after the failure was lifted counts.
    ASSERT_EQ(m.pwrOnOffRequests().size(), 1u);
    EXPECT_EQ(m.pwrOnOffRequests()[0].mask(), 1u);
}

TEST(VoltdModel, CalibrationEndSetsTheResultBeforeTheMode) {
    VoltdModel m;
    m.setValue("battCalibrationMode", 1);
    // Takes the mode off the changed list first. It would otherwise keep the place from the line
    // above and come out ahead of the result.
    m.takeChanged();
    m.calibrationEnd(3);
    const auto changed = m.takeChanged();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].name(), "battCalibrationResult");
    EXPECT_EQ(changed[0].value_int(), 3);
    EXPECT_EQ(changed[1].name(), "battCalibrationMode");
    EXPECT_EQ(changed[1].value_int(), 0);
}

// Checks over real sockets that a silent request does not block the server for good. The first
// client gives up after 100 ms, while the server owes its reply until about 300 ms; the second
// request waits in the queue for that long, well within its 3000 ms. The wildcard ports let the
// system pick free ones, which is why the client asks the simulator for the endpoint.
TEST(VoltdSim, SilentRequestIsAnsweredOnlyLateAndTheNextOneIsServed) {
    VoltdSim sim("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
    sim.setSilenceMs(300);
    sim.setFailure("PmSystem", VoltdModel::Failure::Silent);
    zmq::context_t ctx;
    auto ask = [&](const std::string& type, const std::string& body, int timeoutMs) {
        // A new socket for every question: a REQ socket that got no reply may not send again, so
        // the first time-out would spoil the next request.
        zmq::socket_t req(ctx, zmq::socket_type::req);
        // Unsent data is dropped on close, so that ending the context at the end of the test
        // cannot wait for it.
        req.set(zmq::sockopt::linger, 0);
        req.set(zmq::sockopt::rcvtimeo, timeoutMs);
        req.connect(sim.rpcEndpoint());
        req.send(zmq::buffer(type), zmq::send_flags::sndmore);
        req.send(zmq::buffer(body));
        zmq::message_t reply;
        if (!req.recv(reply)) return std::string("<none>");
        return reply.to_string();
    };
    const std::string pm = bytes<PmSystem>([](auto& r) { r.set_mode(PmSystem::PMSYS_SHUTDOWN); });
    EXPECT_EQ(ask("PmSystem", pm, 100), "<none>");
    // The owed reply goes out late; then requests are served again.
    EXPECT_EQ(ask("RPCSimpleReq", simpleReq(GETPWRSTATUS), 3000), "RespPwrStatus");
    EXPECT_TRUE(sim.pmSystemRequests().empty());  // never acted on
    // The request is logged even though it was neither recorded nor answered in time.
    EXPECT_EQ(sim.requestLog().front(), "PmSystem");
}

}  // namespace
