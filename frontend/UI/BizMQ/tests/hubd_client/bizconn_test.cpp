// hubd client proxies and facade against the hubd double on hubd's fixed
// ports (run inside a private network namespace).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "bizconn.h"
#include "connchannel.h"
#include "hubd_double.h"
#include "qt_test_env.h"

using namespace Vt::Korvex::BizMQ;
using Vt::Korvex::Exceptions::VtException;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdService;

namespace router = protoHubd::router;
namespace net = protoHubd::net;
namespace bt = protoHubd::bt;
namespace intf = protoHubd::intf;

namespace {

// Calling the mutable accessor is enough to select the Ok case of the one-of; the message inside
// stays empty. The result is one frame, the form in which the double is given its replies.
template <class Reply>
Frames okReply() {
    Reply r;
    r.mutable_ok();
    return {HubdDouble::serialize(r)};
}

// The error name is fixed, so a test supplies just the message. The client is expected to combine
// the two: "boom" comes back as "Reply error: [RequestFailed] boom".
template <class Reply>
Frames errorReply(const std::string& message) {
    Reply r;
    r.mutable_error()->set_name("RequestFailed");
    r.mutable_error()->set_message(message);
    return {HubdDouble::serialize(r)};
}

// A typed reply of the given one-of field, with the field's message empty.
template <class Reply>
Frames typedReply(int field) {
    Reply r;
    // Reflection is used because a template over several Reply types can't name the accessor. The
    // number must be that of a singular message field in Reply: FindFieldByNumber gives null for
    // an unknown number, and MutableMessage can't work with that.
    const auto* fd = Reply::descriptor()->FindFieldByNumber(field);
    r.GetReflection()->MutableMessage(&r, fd);
    return {HubdDouble::serialize(r)};
}

// Gives the one-of case number of a request made of exactly one frame. A wrong frame count or an
// unparsable frame gives -1, which equals no field number, so a comparison with an expected field
// fails instead of matching by chance. A parsable request with nothing set gives 0.
template <class Request>
int requestCase(const Frames& frames) {
    Request req;
    if (frames.size() != 1 || !req.ParseFromString(frames[0])) return -1;
    return static_cast<int>(req.msg_case());
}

// The endpoint fields stay unset here; a test that needs one must add it to the returned copy.
router::Interface iface(uint32_t id, const std::string& name, router::InterfaceType type) {
    router::Interface i;
    i.set_linkid(id);
    i.set_name(name);
    i.set_type(type);
    return i;
}

// Turns the outcome of a call into a comparable string: empty when it returned normally, otherwise
// the exception's text. A VtException gives its bare message, while another std::exception gets a
// prefix, so it can't pass for an expected VtException text. This lets success and failure rows
// share one EXPECT_EQ.
QString failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const VtException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("other exception: ") + QString::fromLocal8Bit(e.what());
    }
    return QString();
}

// Gives each test its own double and its own client, so the request logs and configured replies of
// one test don't carry over to the next. The double is created first, so it is there before the
// client is constructed.
class BizConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub = std::make_unique<HubdDouble>();
        conn = std::make_unique<BizConn>();
    }
    void TearDown() override {
        // Reverse order of SetUp: the client goes while the double is still there.
        conn.reset();
        hub.reset();
    }

    std::unique_ptr<HubdDouble> hub;
    std::unique_ptr<BizConn> conn;
};

// One method of a proxy, what it asks and what it must be answered.
struct MethodRow {
    const char* name;
    // Selects which of the double's services is given the reply and whose request log is checked.
    HubdService service;
    std::function<void(BizConn&)> call;
    // Holds requestCase for the request type of the row's package. With the type hidden in the
    // function, rows of four protobuf packages fit in one table.
    std::function<int(const Frames&)> requestCaseOf;
    // The one-of field number that the sent request must carry, whatever reply comes back.
    int requestField;
    Frames ok;
    Frames error;
    Frames matching;  // empty: the method needs Ok
    Frames other;     // a typed reply of the wrong kind
    // Compared literally as the end of "Reply is not of type ...", so case matters: "ok" in lower
    // case for the methods needing Ok, the reply's own name for the others.
    const char* expectedKind;
};

// Builds a row for a method that is satisfied by a plain Ok. The matching frames are left empty,
// which is what ReplyKindTable tests to pick the shorter list of cases. For setRoute the numbers 9
// and 6 mean: request field 9 is sent, and a reply with field 6 set must be refused.
template <class Req, class Reply>
MethodRow okRow(const char* name, HubdService s, int reqField, int otherField, std::function<void(BizConn&)> call) {
    return {name, s, std::move(call), &requestCase<Req>, reqField, okReply<Reply>(), errorReply<Reply>("boom"),
            {}, typedReply<Reply>(otherField), "ok"};
}

// Builds a row for a method that needs a particular reply message. The matching entry holds one
// frame even though the message in it is empty, so the vector isn't empty and the row is treated
// as typed. otherField must differ from replyField, or the refusal case would be given an
// acceptable reply.
template <class Req, class Reply>
MethodRow typedRow(const char* name, HubdService s, int reqField, int replyField, int otherField, const char* kind,
                   std::function<void(BizConn&)> call) {
    return {name, s, std::move(call), &requestCase<Req>, reqField, okReply<Reply>(), errorReply<Reply>("boom"),
            typedReply<Reply>(replyField), typedReply<Reply>(otherField), kind};
}

using R = HubdService;

// The numbers in a typed row are request field, accepted reply field, refused reply field; an ok
// row has no accepted reply field. Request and reply numbering are independent:
// getNetworkInterfaces sends field 1 and accepts field 3. Some pairs share a request field, as
// closeConnection and closeServer do with 6, so the table can't tell these apart.
std::vector<MethodRow> methodRows() {
    using RReq = router::Request;
    using RRep = router::Reply;
    using NReq = net::Request;
    using NRep = net::Reply;
    using BReq = bt::Request;
    using BRep = bt::Reply;
    using IReq = intf::Request;
    using IRep = intf::Reply;
    // The two serial rows capture this by value because their lambdas are called after this
    // function has returned. They ignore the BizConn they are handed and build a proxy of their
    // own on every call.
    router::Interface serial = iface(5, "serial1", router::INTF_TYPE_SERIAL);
    serial.set_endpointreq("tcp://127.0.0.1:9008");  // the double's third port plays the connector
    return {
        typedRow<RReq, RRep>("getChannels", R::Router, 6, 6, 5, "GetChannels",
                             [](BizConn& c) { c.routerProxy.getChannels(); }),
        typedRow<RReq, RRep>("getInterfaces", R::Router, 5, 5, 6, "GetInterfaces",
                             [](BizConn& c) { c.routerProxy.getInterfaces(); }),
        typedRow<RReq, RRep>("getRoutingByChannel", R::Router, 7, 7, 8, "GetChannelRoutes",
                             [](BizConn& c) { c.routerProxy.getRoutingByChannel(router::TAB); }),
        typedRow<RReq, RRep>("getRoutingByInterface", R::Router, 8, 8, 7, "GetInterfaceRoutes",
                             [](BizConn& c) { c.routerProxy.getRoutingByInterface(3); }),
        okRow<RReq, RRep>("setRoute", R::Router, 9, 6, [](BizConn& c) { c.routerProxy.setRoute(router::TAB, {1}); }),
        okRow<RReq, RRep>("addRoute", R::Router, 10, 6, [](BizConn& c) { c.routerProxy.addRoute(router::TAB, 1); }),

        typedRow<NReq, NRep>("getNetworkInterfaces", R::Net, 1, 3, 4, "GetNetworkInterfaces",
                             [](BizConn& c) { c.netProxy.getNetworkInterfaces(); }),
        typedRow<NReq, NRep>("getNetworkInterfaceIPCfg", R::Net, 2, 4, 3, "GetNetworkInterfaceIPCfg",
                             [](BizConn& c) { c.netProxy.getNetworkInterfaceIPCfg("eth0"); }),
        okRow<NReq, NRep>("setNetworkInterfaceIPCfg", R::Net, 3, 4,
                          [](BizConn& c) { c.netProxy.setNetworkInterfaceIPCfg("eth0", net::PhyIfIPCfg()); }),
        typedRow<NReq, NRep>("newConnection", R::Net, 4, 5, 6, "NewConnection",
                             [](BizConn& c) { c.netProxy.newConnection(net::TCP, "10.0.0.1", 80); }),
        typedRow<NReq, NRep>("newServer", R::Net, 5, 6, 5, "NewServer",
                             [](BizConn& c) { c.netProxy.newServer(net::TCP, "0.0.0.0", 21967); }),
        okRow<NReq, NRep>("closeConnection", R::Net, 6, 5, [](BizConn& c) { c.netProxy.closeConnection(9); }),
        okRow<NReq, NRep>("closeServer", R::Net, 6, 6, [](BizConn& c) { c.netProxy.closeServer(9); }),
        okRow<NReq, NRep>("wifiEnable", R::Net, 7, 7, [](BizConn& c) { c.netProxy.wifiEnable(); }),
        okRow<NReq, NRep>("wifiDisable", R::Net, 8, 7, [](BizConn& c) { c.netProxy.wifiDisable(); }),
        okRow<NReq, NRep>("wifiScan", R::Net, 9, 8, [](BizConn& c) { c.netProxy.wifiScan(); }),
        typedRow<NReq, NRep>("wifiStatus", R::Net, 10, 7, 8, "WifiStatus",
                             [](BizConn& c) { c.netProxy.wifiStatus(); }),
        okRow<NReq, NRep>("wifiSetNetwork", R::Net, 11, 7, [](BizConn& c) { c.netProxy.wifiSetNetwork("a", "b"); }),
        okRow<NReq, NRep>("wifiClearNetwork", R::Net, 12, 7, [](BizConn& c) { c.netProxy.wifiClearNetwork(); }),

        okRow<BReq, BRep>("btEnable", R::Bt, 1, 3, [](BizConn& c) { c.btProxy.btEnable(); }),
        okRow<BReq, BRep>("btDisable", R::Bt, 2, 3, [](BizConn& c) { c.btProxy.btDisable(); }),
        okRow<BReq, BRep>("btEnableDiscovery", R::Bt, 3, 3, [](BizConn& c) { c.btProxy.btEnableDiscovery(); }),
        okRow<BReq, BRep>("btDisableDiscovery", R::Bt, 4, 3, [](BizConn& c) { c.btProxy.btDisableDiscovery(); }),
        okRow<BReq, BRep>("btEnableTembra", R::Bt, 12, 4, [](BizConn& c) { c.btProxy.btEnableTembra(); }),
        okRow<BReq, BRep>("btDisableTembra", R::Bt, 12, 4, [](BizConn& c) { c.btProxy.btDisableTembra(); }),
        okRow<BReq, BRep>("btTembraResync", R::Bt, 11, 4, [](BizConn& c) { c.btProxy.btTembraResync("AA"); }),
        okRow<BReq, BRep>("clearBondingAll", R::Bt, 14, 3, [](BizConn& c) { c.btProxy.clearBondingAll(); }),
        typedRow<BReq, BRep>("getStatus", R::Bt, 5, 3, 4, "Status", [](BizConn& c) { c.btProxy.getStatus(); }),
        okRow<BReq, BRep>("setPasskeyInput", R::Bt, 6, 3, [](BizConn& c) { c.btProxy.setPasskeyInput("123456"); }),
        okRow<BReq, BRep>("setPasskeyCancel", R::Bt, 7, 3, [](BizConn& c) { c.btProxy.setPasskeyCancel(); }),
        okRow<BReq, BRep>("connect", R::Bt, 8, 3, [](BizConn& c) { c.btProxy.connect("AA", true); }),
        okRow<BReq, BRep>("disconnect", R::Bt, 9, 3, [](BizConn& c) { c.btProxy.disconnect("AA", false); }),
        typedRow<BReq, BRep>("getDevices", R::Bt, 10, 4, 3, "GetDevices",
                             [](BizConn& c) { c.btProxy.getDevices(); }),

        typedRow<IReq, IRep>("getSerialConfig", R::Bt, 1, 3, 1, "GetSerialCfg",
                             [serial](BizConn&) { BizHubdInterfaceProxy(serial).getSerialConfig(); }),
        okRow<IReq, IRep>("setSerialConfig", R::Bt, 2, 3,
                          [serial](BizConn&) { BizHubdInterfaceProxy(serial).setSerialConfig(intf::CfgIfSerial()); }),
    };
}

}  // namespace

// Runs each method against each kind of reply and checks the resulting failure text as well as the
// request that was sent. Replies carry empty messages, so this covers the choice of reply type,
// not the content.
TEST_F(BizConnTest, ReplyKindTable) {
    for (const MethodRow& row : methodRows()) {
        struct Kind {
            const char* label;
            Frames reply;
            QString failure;  // empty: success
        };
        // The same text is expected for a wrong typed reply and, for typed methods, for a plain
        // Ok.
        const QString notKind = QStringLiteral("Reply is not of type ") + QString::fromLatin1(row.expectedKind);
        std::vector<Kind> kinds;
        // Methods needing Ok get three cases. Typed methods get four, since for them Ok is itself
        // a reply of the wrong kind and must be refused.
        if (row.matching.empty()) {
            kinds = {{"Ok", row.ok, QString()},
                     {"Error", row.error, QStringLiteral("Reply error: [RequestFailed] boom")},
                     {"other", row.other, notKind}};
        } else {
            kinds = {{"typed", row.matching, QString()},
                     {"Ok", row.ok, notKind},
                     {"Error", row.error, QStringLiteral("Reply error: [RequestFailed] boom")},
                     {"other", row.other, notKind}};
        }
        for (const Kind& kind : kinds) {
            hub->setReply(row.service, kind.reply);
            // The log of a service grows over the whole test and is shared by the rows of that
            // service, so the check below is relative to this count.
            const size_t before = hub->requests(row.service).size();
            EXPECT_EQ(failureOf([&] { row.call(*conn); }), kind.failure) << row.name << " / " << kind.label;
            const auto requests = hub->requests(row.service);
            // Exactly one request per call: a retry after an error reply would show up here. It is
            // an ASSERT because the next line reads the last element, which must exist.
            ASSERT_EQ(requests.size(), before + 1) << row.name;
            EXPECT_EQ(row.requestCaseOf(requests.back()), row.requestField) << row.name;
        }
    }
}

// Checks that arguments arrive unchanged in the request fields. The two router calls run without a
// configured reply and rely on the double's default answer being accepted.
TEST_F(BizConnTest, RequestsCarryTheirArguments) {
    // Unsorted and with a duplicate on purpose: 7, 3, 7 must arrive as 7, 3, 7, so sorting or
    // removing repeats on the way would fail the test.
    conn->routerProxy.setRoute(router::SERVER_TCP, {7, 3, 7});
    conn->routerProxy.addRoute(router::BLUETOOTH, 12);
    router::Request r;
    auto routerReqs = hub->requests(R::Router);
    // The first index picks the request in order of sending, the second its frame. ParseFromString
    // clears the message before parsing, so one object can be reused for the requests that follow.
    ASSERT_TRUE(r.ParseFromString(routerReqs.at(0).at(0)));
    EXPECT_EQ(r.setroute().id(), router::SERVER_TCP);
    EXPECT_EQ(std::vector<uint32_t>(r.setroute().interfaces().begin(), r.setroute().interfaces().end()),
              (std::vector<uint32_t>{7, 3, 7}));
    ASSERT_TRUE(r.ParseFromString(routerReqs.at(1).at(0)));
    EXPECT_EQ(r.addroute().id(), router::BLUETOOTH);
    EXPECT_EQ(r.addroute().linkid(), 12u);

    net::Reply server;
    // newServer returns the link id taken from the reply, hence the 77 expected below.
    server.mutable_newserver()->set_interface_linkid(77);
    hub->setReply(R::Net, {HubdDouble::serialize(server)});
    EXPECT_EQ(conn->netProxy.newServer(net::TCP, QStringLiteral("0.0.0.0"), 21967), 77u);
    net::Request n;
    ASSERT_TRUE(n.ParseFromString(hub->requests(R::Net).back().at(0)));
    EXPECT_EQ(n.newserver().protocol(), net::TCP);
    EXPECT_EQ(n.newserver().ip(), "0.0.0.0");
    EXPECT_EQ(n.newserver().port(), 21967u);

    hub->setReply(R::Bt, okReply<bt::Reply>());
    conn->btProxy.btTembraResync(QStringLiteral("00:11:22:33:44:55"));
    // The bytes c3 a9 are one non-ASCII character in UTF-8, so the string has three characters but
    // must be sent as four bytes. A conversion to Latin-1 would send three.
    conn->btProxy.setPasskeyInput(QString::fromUtf8("12\xc3\xa9"));
    conn->btProxy.disconnect(QStringLiteral("AA:BB"), true);
    bt::Request b;
    auto btReqs = hub->requests(R::Bt);
    ASSERT_TRUE(b.ParseFromString(btReqs.at(0).at(0)));
    EXPECT_EQ(b.tembraresync().address(), "00:11:22:33:44:55");
    ASSERT_TRUE(b.ParseFromString(btReqs.at(1).at(0)));
    EXPECT_EQ(b.passkeyinput().passkey(), "12\xc3\xa9");  // UTF-8
    ASSERT_TRUE(b.ParseFromString(btReqs.at(2).at(0)));
    EXPECT_EQ(b.disconnect().address(), "AA:BB");
    EXPECT_TRUE(b.disconnect().forget_pairing());
}

TEST_F(BizConnTest, MalformedAndMultiFrameReplies) {
    // Every byte has its continuation bit set, so the first field tag never ends and no reply type
    // can be parsed from it.
    hub->setReply(R::Router, {std::string("\xff\xff\xff", 3)});
    EXPECT_EQ(failureOf([&] { conn->routerProxy.getChannels(); }),
              QStringLiteral("Malformed reply message, parse error"));

    // Frames after the first are not looked at.
    router::Reply reply;
    *reply.mutable_getchannels()->add_channels() = hub->channel();
    // The first frame is a complete reply and the second isn't a protobuf message, so the call can
    // succeed only if the second is left alone.
    Frames two{HubdDouble::serialize(reply), "trailing"};
    hub->setReply(R::Router, two);
    const auto channels = conn->routerProxy.getChannels();
    ASSERT_EQ(channels.size(), 1);
    EXPECT_EQ(channels[0].name(), "SERVER_TCP");
}

// A client that gave up on a request must not read that request's answer as the answer to its next
// one. The two answers are made different so that a mix-up shows: the late one is an error, the
// second one a valid empty interface list.
TEST_F(BizConnTest, ALateReplyIsNotTakenForTheNextOne) {
    // The first request is answered only after the client has given up on
    // it: the double holds it until the test lets it go, after the call's
    // time-out; the second at once.
    struct Hold {
        // State shared between the test and the handler running in the double. The flag tells the
        // handler that the time-out has passed, and the counter tells the first request from the
        // later ones.
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        int calls = 0;
        void release() {
            {
                // The flag is set under the mutex so that the change can't fall between the
                // handler's check of the predicate and its going to sleep, where the notification
                // would be lost.
                std::lock_guard<std::mutex> lock(mutex);
                released = true;
            }
            cv.notify_all();
        }
    };
    // Shared ownership: the handler keeps its own reference, so the state stays valid for as long
    // as the double holds the handler, also after the test body has returned.
    auto hold = std::make_shared<Hold>();
    // Releases the handler on every way out of the test body, including a failed ASSERT. Without
    // it the handler could stay blocked for up to a minute while TearDown takes the double down. A
    // second release after the explicit one changes nothing.
    struct Release {
        std::shared_ptr<Hold> hold;
        ~Release() { hold->release(); }
    } releaseOnExit{hold};
    hub->setHandler(R::Router, [hold](const Frames&) -> Frames {
        if (hold->calls++ == 0) {
            std::unique_lock<std::mutex> lock(hold->mutex);
            // The predicate covers a release that comes before the wait starts as well as spurious
            // wake-ups. The 60 seconds are an upper bound so that a broken test ends.
            hold->cv.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
            return errorReply<router::Reply>("late");
        }
        router::Reply r;
        r.mutable_getinterfaces();
        return {HubdDouble::serialize(r)};
    });
    EXPECT_EQ(failureOf([&] { conn->routerProxy.getInterfaces(); }), QStringLiteral("Timeout waiting for reply"));
    // Must come after the time-out has been seen; released earlier, the first call would get its
    // answer in time and nothing would be late.
    hold->release();
    ASSERT_TRUE(hub->waitRequests(R::Router, 1));  // the late "late" error is on its way
    // An empty string means success. Had the held reply been taken for this request, the text
    // would be "Reply error: [RequestFailed] late".
    EXPECT_EQ(failureOf([&] { conn->routerProxy.getInterfaces(); }), QString());
}

// The refusal comes from the constructor, before a request could be made, so no double is needed.
// The serial rows of methodRows() set an endpoint for this reason.
TEST(BizHubdInterfaceProxy, NeedsTheInterfacesRequestEndpoint) {
    // TCP and Bluetooth links announce no request endpoint.
    EXPECT_EQ(failureOf([] { BizHubdInterfaceProxy proxy(iface(4, "tcpClient", router::INTF_TYPE_NET)); }),
              QStringLiteral("Endpoint is empty"));
}

// Deliberately not a fixture test: no double is started, so requests go unanswered. It also shows
// how the facade methods differ on failure: existsInterface() logs the exception and returns
// false, findInterface() logs it and lets it through.
TEST(BizConnWithoutHubd, RequestsTimeOutAndExistsInterfaceSaysNo) {
    // Declared before the client, so it is destroyed after it and stays in force for the client's
    // whole life.
    hubtest::ShortTimeout gone;
    BizConn conn;
    hubtest::LogCapture log;
    EXPECT_EQ(failureOf([&] { conn.routerProxy.getChannels(); }), QStringLiteral("Timeout waiting for reply"));
    EXPECT_FALSE(conn.existsInterface(QStringLiteral("serial1")));
    EXPECT_TRUE(log.contains(QStringLiteral("existsInterface(): Timeout waiting for reply")));
    // Drops the existsInterface() line so that the count below covers findInterface() alone.
    log.clear();
    EXPECT_EQ(failureOf([&] { conn.findInterface(QStringLiteral("serial1")); }),
              QStringLiteral("Timeout waiting for reply"));
    // Exactly one line: the failure is logged once, not again at each level it passes through.
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("exceptionLogger(): Timeout waiting for reply")));
}

// Plays a small hubd with four interfaces and one route list, and checks the facade methods that
// combine several proxy calls. Ids and names are chosen so that a result tells which entry was
// picked.
TEST_F(BizConnTest, FacadeLooksUpAndRoutesInterfaces) {
    router::Reply list;
    auto* l = list.mutable_getinterfaces();
    *l->add_interfaces() = iface(11, "serial1", router::INTF_TYPE_SERIAL);
    *l->add_interfaces() = iface(12, "tcpServer", router::INTF_TYPE_NET);
    *l->add_interfaces() = iface(13, "bt", router::INTF_TYPE_BT);
    *l->add_interfaces() = iface(14, "tcpClient", router::INTF_TYPE_NET);
    router::Reply routes;
    // Not in list order, and 99 isn't among the interfaces above. The lookup must therefore give
    // 14, then 11.
    for (uint32_t id : {14u, 99u, 11u}) routes.mutable_getchannelroutes()->add_interfaces(id);
    // A handler instead of a fixed reply, because one facade call may ask for the routes and for
    // the interface list. It captures the two replies by reference, so they must live until the
    // last router request.
    hub->setHandler(R::Router, [&](const Frames& req) -> Frames {
        switch (requestCase<router::Request>(req)) {
        case router::Request::kGetInterfaces:
            return {HubdDouble::serialize(list)};
        case router::Request::kGetChannelRoutes:
            return {HubdDouble::serialize(routes)};
        // Answers the SetRoute requests sent further down.
        default:
            return okReply<router::Reply>();
        }
    });

    EXPECT_EQ(conn->findInterface(QStringLiteral("bt")).linkid(), 13u);
    EXPECT_EQ(conn->findInterface(14u).name(), "tcpClient");
    EXPECT_TRUE(conn->existsInterface(QStringLiteral("serial1")));
    // "serial" is a prefix of the registered "serial1"; names must match in full.
    EXPECT_FALSE(conn->existsInterface(QStringLiteral("serial")));
    EXPECT_TRUE(conn->routerProxy.existsInterface(12u));
    EXPECT_FALSE(conn->routerProxy.existsInterface(15u));
    EXPECT_EQ(failureOf([&] { conn->findInterface(QStringLiteral("nope")); }), QStringLiteral("Interface not found"));
    EXPECT_EQ(failureOf([&] { conn->findInterface(15u); }), QStringLiteral("Interface not found"));

    // Route order kept, ids without a registered interface skipped.
    const auto routed = conn->getRoutingByChannel(router::COMPUTER_A);
    ASSERT_EQ(routed.size(), 2);
    EXPECT_EQ(routed[0].linkid(), 14u);
    EXPECT_EQ(routed[1].linkid(), 11u);

    // The number of requests so far is also the index of the next one, so at(before) is the first
    // request setRouting() sends.
    const size_t before = hub->requests(R::Router).size();
    // An empty list isn't a no-op: a SetRoute without interfaces must still go out.
    conn->setRouting(router::TAB, {});
    router::Request sent;
    ASSERT_TRUE(sent.ParseFromString(hub->requests(R::Router).at(before).at(0)));
    ASSERT_EQ(sent.msg_case(), router::Request::kSetRoute);
    EXPECT_EQ(sent.setroute().interfaces_size(), 0);
    // Passed in reverse of the looked-up order, so 11, 14 must arrive in just that order.
    conn->setRouting(router::TAB, {routed[1], routed[0]});
    ASSERT_TRUE(sent.ParseFromString(hub->requests(R::Router).back().at(0)));
    EXPECT_EQ(std::vector<uint32_t>(sent.setroute().interfaces().begin(), sent.setroute().interfaces().end()),
              (std::vector<uint32_t>{11, 14}));

    // Only network interfaces are closed, in list order.
    conn->delAllNetworkInterfaces();
    std::vector<uint32_t> closed;
    // Nothing before this used the Net service in this test, so its log holds just what
    // delAllNetworkInterfaces() sent.
    for (const auto& req : hub->requests(R::Net)) {
        net::Request n;
        ASSERT_TRUE(n.ParseFromString(req.at(0)));
        ASSERT_EQ(n.msg_case(), net::Request::kCloseConnection);
        closed.push_back(n.closeconnection().interface_linkid());
    }
    // 11 is serial and 13 Bluetooth, so they are left out; 12 and 14 are the entries of network
    // type.
    EXPECT_EQ(closed, (std::vector<uint32_t>{12, 14}));
}

// Uses the double's default interface list, which must therefore hold no network interface. The
// list is requested once and no close request follows.
TEST_F(BizConnTest, DelAllNetworkInterfacesWithNoneAsksOnlyTheList) {
    conn->delAllNetworkInterfaces();
    ASSERT_EQ(hub->requests(R::Router).size(), 1u);
    EXPECT_EQ(requestCase<router::Request>(hub->requests(R::Router)[0]), router::Request::kGetInterfaces);
    EXPECT_TRUE(hub->requests(R::Net).empty());
}

TEST_F(BizConnTest, DelAllNetworkInterfacesStopsAtTheFirstFailure) {
    router::Reply list;
    *list.mutable_getinterfaces()->add_interfaces() = iface(12, "a", router::INTF_TYPE_NET);
    *list.mutable_getinterfaces()->add_interfaces() = iface(14, "b", router::INTF_TYPE_NET);
    hub->setReply(R::Router, {HubdDouble::serialize(list)});
    hub->setReply(R::Net, errorReply<net::Reply>("busy"));
    // The error of the first close reaches the caller unchanged.
    EXPECT_EQ(failureOf([&] { conn->delAllNetworkInterfaces(); }), QStringLiteral("Reply error: [RequestFailed] busy"));
    // Two interfaces are listed but one request is logged: 14 isn't tried after 12 has failed.
    EXPECT_EQ(hub->requests(R::Net).size(), 1u);
}

TEST_F(BizConnTest, PhysicalInterfacesAndBluetoothDevices) {
    net::Reply phys;
    phys.mutable_getnetworkinterfaces()->add_list()->set_name("eth0");
    phys.mutable_getnetworkinterfaces()->add_list()->set_name("wlan0");
    // Index 1 is "wlan0". Only this entry has a MAC address, so finding "00:11" below proves the
    // lookup went by name and didn't take the first entry.
    phys.mutable_getnetworkinterfaces()->mutable_list(1)->set_macaddr("00:11");
    hub->setReply(R::Net, {HubdDouble::serialize(phys)});
    EXPECT_EQ(conn->getPhyIf(QStringLiteral("wlan0")).macaddr(), "00:11");
    // The configured reply stays in force for further requests, so this lookup searches the same
    // two entries.
    EXPECT_EQ(failureOf([&] { conn->getPhyIf(QStringLiteral("wlan9")); }),
              QStringLiteral("Physical interface 'wlan9' not found"));

    bt::Reply devices;
    devices.mutable_getdevices()->add_device()->set_address("AA:BB");
    devices.mutable_getdevices()->add_device()->set_address("CC:DD");
    hub->setReply(R::Bt, {HubdDouble::serialize(devices)});
    const auto list = conn->getBluetoothDevices();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].address(), "CC:DD");
}

// Looks the channel up by id, then sends data through it and back. The channel list is the
// double's default one, which has SERVER_TCP but not MODEM.
TEST_F(BizConnTest, CreateConnChannelFindsTheChannelAndTalksOverIt) {
    ConnChannel* channel = conn->createConnChannel(router::SERVER_TCP);
    ASSERT_NE(channel, nullptr);
    // The client is the QObject parent and so deletes the channel with itself; the test must not
    // delete it.
    EXPECT_EQ(channel->parent(), conn.get());
    std::string echoed;
    uint32_t from = 0;
    // Connected before connectChannel(), so that data arriving right after the connection is made
    // isn't missed.
    QObject::connect(channel, &ConnChannel::onDataRx, [&](uint32_t id, const intf::DataPacket& p) {
        from = id;
        echoed = p.data();
    });
    channel->connectChannel();
    channel->write(std::string("ping"), 0);
    // The echo arrives asynchronously, so the test waits for the value to appear and doesn't read
    // it straight after write().
    ASSERT_TRUE(hubtest::waitUntil([&] { return echoed == "ping"; }));
    EXPECT_EQ(from, 1001u);

    hubtest::LogCapture log;
    // As with findInterface(), the exception is both logged and passed on to the caller.
    EXPECT_EQ(failureOf([&] { conn->createConnChannel(router::MODEM); }), QStringLiteral("Unknown channel id"));
    EXPECT_TRUE(log.contains(QStringLiteral("exceptionLogger(): Unknown channel id")));
}

// Events ---------------------------------------------------------------------

namespace {

// Writes down the names of the client's event signals in the order they are emitted. A test can so
// check which signal came, and also that no other listed one did. A signal missing from the
// constructor's list would go unnoticed.
class Recorder {
public:
    explicit Recorder(BizConn& conn) {
// #sig turns the signal's name into the recorded text, so name and connection can't drift apart.
// The generic parameter lets one lambda form accept the differing argument types of the signals.
#define KV8_RECORD(sig) \
    QObject::connect(&conn, &BizConn::sig, [this](const auto&) { names.append(QStringLiteral(#sig)); })
        KV8_RECORD(eventInterfaceRegistered);
        KV8_RECORD(eventInterfaceUnregistered);
        KV8_RECORD(eventWifiStatus);
        KV8_RECORD(eventWifiScanResults);
        KV8_RECORD(eventUSBDeviceAdded);
        KV8_RECORD(eventUSBDeviceRemoved);
        KV8_RECORD(eventBTDiscoveryChanged);
        KV8_RECORD(eventBTEnabledChanged);
        KV8_RECORD(eventBTDeviceChanged);
        KV8_RECORD(eventBTPairingPasskeyRequest);
        KV8_RECORD(eventBTPairingShowPasskey);
        KV8_RECORD(eventBTPairingCompleted);
        KV8_RECORD(eventBTPairingCanceled);
        KV8_RECORD(eventBTPairingFailed);
        KV8_RECORD(eventBTConnected);
        KV8_RECORD(eventBTDisconnected);
        KV8_RECORD(eventBTTembraCompleted);
        KV8_RECORD(eventBTTembraFailed);
#undef KV8_RECORD
    }
    QStringList names;
};

// Builds an event with the given one-of field selected and its message empty. Field 0 isn't a
// valid protobuf number and stands for "set nothing", which gives an empty payload.
template <class Event>
std::string eventWith(int field) {
    Event e;
    if (field != 0) {
        e.GetReflection()->MutableMessage(&e, Event::descriptor()->FindFieldByNumber(field));
    }
    return HubdDouble::serialize(e);
}

// Topics sent as the first frame of an event, with the payload as the second. They are spelled
// with "::", while the client's log lines give the same types with dots.
const std::string kRouter = "protoHubd::router::Event";
const std::string kNet = "protoHubd::net::Event";
const std::string kUsb = "protoHubd::usb::Event";
const std::string kBt = "protoHubd::bt::Event";

}  // namespace

// Publishes each row's frames and checks the exact signals and log output that result. Signal
// receivers get the message content checked separately in EventSignalsCarryTheMessage.
TEST_F(BizConnTest, EventTable) {
    struct Row {
        // Frames as published: topic, then payload. Some rows break this form on purpose. Where a
        // string holds a NUL or must be cut at a given byte, its length is passed explicitly;
        // "\x0a\x05" announces five bytes for field 1 and then ends, so it can't be parsed.
        Frames message;
        const char* signal;  // nullptr: nothing emitted
        const char* log;     // expected log text, nullptr: none
    };
    const Row rows[] = {
        {{kRouter, eventWith<router::Event>(1)}, "eventInterfaceRegistered", nullptr},
        {{kRouter, eventWith<router::Event>(2)}, "eventInterfaceUnregistered", nullptr},
        {{kNet, eventWith<net::Event>(1)}, "eventWifiStatus", nullptr},
        {{kNet, eventWith<net::Event>(2)}, "eventWifiScanResults", nullptr},
        {{kUsb, eventWith<protoHubd::usb::Event>(1)}, "eventUSBDeviceAdded", nullptr},
        {{kUsb, eventWith<protoHubd::usb::Event>(2)}, "eventUSBDeviceRemoved", nullptr},
        {{kBt, eventWith<bt::Event>(1)}, "eventBTEnabledChanged", nullptr},
        {{kBt, eventWith<bt::Event>(2)}, "eventBTDiscoveryChanged", nullptr},
        {{kBt, eventWith<bt::Event>(3)}, "eventBTDeviceChanged", nullptr},
        {{kBt, eventWith<bt::Event>(4)}, "eventBTConnected", nullptr},
        {{kBt, eventWith<bt::Event>(5)}, "eventBTDisconnected", nullptr},
        {{kBt, eventWith<bt::Event>(6)}, nullptr, nullptr},  // VSPReadyChanged
        {{kBt, eventWith<bt::Event>(7)}, "eventBTPairingPasskeyRequest", nullptr},
        {{kBt, eventWith<bt::Event>(8)}, "eventBTPairingCompleted", nullptr},
        {{kBt, eventWith<bt::Event>(9)}, "eventBTPairingFailed", nullptr},
        {{kBt, eventWith<bt::Event>(10)}, "eventBTPairingCanceled", nullptr},
        {{kBt, eventWith<bt::Event>(11)}, "eventBTTembraCompleted", nullptr},
        {{kBt, eventWith<bt::Event>(12)}, "eventBTTembraFailed", nullptr},
        {{kBt, eventWith<bt::Event>(13)}, "eventBTPairingShowPasskey", nullptr},
        // An unset one-of, per package.
        {{kRouter, eventWith<router::Event>(0)}, nullptr, nullptr},
        {{kNet, eventWith<net::Event>(0)}, nullptr, nullptr},
        {{kUsb, eventWith<protoHubd::usb::Event>(0)}, nullptr, nullptr},
        {{kBt, eventWith<bt::Event>(0)}, nullptr, nullptr},
        // The topic ends at its first NUL byte.
        {{kNet + std::string("\0junk", 5), eventWith<net::Event>(1)}, "eventWifiStatus", nullptr},
        // Other topics are ignored without a log line.
        {{kBt + "x", eventWith<bt::Event>(1)}, nullptr, nullptr},
        {{"protoHubd::router", eventWith<router::Event>(1)}, nullptr, nullptr},
        {{"", eventWith<router::Event>(1)}, nullptr, nullptr},
        // Undecodable payloads and wrong frame counts are logged and dropped.
        {{kRouter, std::string("\xff\xff\xff", 3)}, nullptr,
         "hubd events messageReceived(): Malformed message of type protoHubd.router.Event"},
        {{kBt, std::string("\x0a\x05", 2)}, nullptr,
         "hubd events messageReceived(): Malformed message of type protoHubd.bt.Event"},
        {{kRouter}, nullptr, "hubd events messageReceived(): Received invalid message length"},
        {{kRouter, eventWith<router::Event>(1), "extra"}, nullptr,
         "hubd events messageReceived(): Received invalid message length"},
    };
    Recorder rec(*conn);
    // An event published before the client's subscription is in place could be missed, and the
    // first row would then wait in vain.
    ASSERT_TRUE(hub->waitEventSubscribers(1));
    hubtest::LogCapture log;
    int n = 0;
    for (const Row& row : rows) {
        // Both records are emptied before publishing, so what is compared below belongs to this
        // row.
        rec.names.clear();
        log.clear();
        hub->publishEvent(row.message);
        // A known event behind it: once that is in, the row's has been handled.
        hub->publishEvent({kBt, eventWith<bt::Event>(10)});
        ASSERT_TRUE(hubtest::waitUntil([&] { return rec.names.endsWith(QStringLiteral("eventBTPairingCanceled")); }))
            << "row " << n;
        // For a row without a signal just the marker event is expected, which shows that nothing
        // was emitted ahead of it.
        QStringList expected;
        if (row.signal) expected << QString::fromLatin1(row.signal);
        expected << QStringLiteral("eventBTPairingCanceled");
        EXPECT_EQ(rec.names, expected) << "row " << n;
        if (row.log) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(row.log))) << "row " << n;
        } else {
            // Rows without a log text require silence, so an unset one-of or a foreign topic must
            // not add a line either.
            EXPECT_TRUE(log.lines().isEmpty()) << "row " << n << ": " << log.lines().join('\n').toStdString();
        }
        ++n;
    }
}

// EventTable uses empty messages and looks at names; here the contents must reach the receiver
// too, for two events of different packages.
TEST_F(BizConnTest, EventSignalsCarryTheMessage) {
    ASSERT_TRUE(hub->waitEventSubscribers(1));
    std::string name;
    uint32_t passkey = 0;
    QObject::connect(conn.get(), &BizConn::eventInterfaceRegistered,
                     [&](const router::EventInterfaceRegistered& e) { name = e.interface().name(); });
    QObject::connect(conn.get(), &BizConn::eventBTPairingShowPasskey,
                     [&](const bt::EvtPairingShowPasskey& e) { passkey = e.passkey(); });
    router::Event reg;
    *reg.mutable_interfaceregistered()->mutable_interface() = iface(3, "serialUSB1", router::INTF_TYPE_SERIAL);
    bt::Event show;
    show.mutable_pairingshowpasskey()->set_passkey(123456);
    hub->publishEvent({kRouter, HubdDouble::serialize(reg)});
    hub->publishEvent({kBt, HubdDouble::serialize(show)});
    // Waiting for the second event is enough: events are handled in the order published, so the
    // name has been set by then. 0 serves as "not yet received" and so can't be the passkey sent.
    ASSERT_TRUE(hubtest::waitUntil([&] { return passkey != 0; }));
    EXPECT_EQ(name, "serialUSB1");
    EXPECT_EQ(passkey, 123456u);
}

// The exception thrown by a connected receiver must be caught where the event is handled, not end
// the handling of events.
TEST_F(BizConnTest, AnExceptionInAReceiverIsLoggedAndLaterEventsStillArrive) {
    ASSERT_TRUE(hub->waitEventSubscribers(1));
    int calls = 0;
    QObject::connect(conn.get(), &BizConn::eventBTEnabledChanged, [&](const bt::EvtEnabledChanged&) {
        // Throws on the first event only, so the second, identical one shows whether delivery goes
        // on.
        if (++calls == 1) throw VtException(QStringLiteral("receiver failed"));
    });
    hubtest::LogCapture log;
    hub->publishEvent({kBt, eventWith<bt::Event>(1)});
    hub->publishEvent({kBt, eventWith<bt::Event>(1)});
    // Reaching 2 proves that the event after the failed one was delivered; the log line checked
    // next stems from the first.
    ASSERT_TRUE(hubtest::waitUntil([&] { return calls == 2; }));
    EXPECT_TRUE(log.contains(QStringLiteral("hubd events messageReceived(): receiver failed")));
}
