#include "AppContext.h"
#include "FakeRemote.h"
#include "GuiProbe.h"
#include "InfoBarMessage.h"
#include "ReturnsWhileHeld.h"
#include "Sema.h"
#include "SemaHooks.h"
#include "SerialPathFinder.h"
#include "bizconn.h"
#include "connchannel.h"
#include "hubd_double.h"

#include "hubd_bt.pb.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "hubd_usb.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace Vt::Korvex::UI;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdDoubleOptions;
using kv8test::HubdService;
using remotetest::FakeRemote;
namespace router = protoHubd::router;

namespace {

const uint32_t SERVER_LINK = 500;
const std::string kRouterEvent = "protoHubd::router::Event";
const std::string kBtEvent = "protoHubd::bt::Event";

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

router::Interface intf(uint32_t id, const std::string& name)
{
    router::Interface i;
    i.set_linkid(id);
    i.set_name(name);
    return i;
}

HubdDoubleOptions channelOnly(router::ChannelId id, const std::string& name)
{
    HubdDoubleOptions o;
    o.eventPort = o.routerPort = o.netPort = o.btPort = 0;
    o.channelId = id;
    o.channelName = name;
    return o;
}

// hubd as the link layer sees it: a scripted router and network handler,
// the event relay and the four data channels, each recording what is
// written to it and sending under any link id.
class Hub
{
public:
    explicit Hub(std::vector<router::Interface> initial) : interfaces(std::move(initial))
    {
        HubdDoubleOptions o;
        o.channelId = router::SERVER_TCP;
        o.channelName = "SERVER_TCP";
        tcp = std::make_unique<HubdDouble>(o);
        usb = std::make_unique<HubdDouble>(channelOnly(router::COMPUTER_USB, "COMPUTER_USB"));
        bt = std::make_unique<HubdDouble>(channelOnly(router::BLUETOOTH, "BLUETOOTH"));
        modem = std::make_unique<HubdDouble>(channelOnly(router::MODEM, "MODEM"));
        all = {tcp.get(), usb.get(), bt.get(), modem.get()};
        for (HubdDouble* d : channels())
            d->setEcho(false);
        tcp->setHandler(HubdService::Router, [this](const Frames& req) { return routerReply(req); });
        tcp->setHandler(HubdService::Net, [this](const Frames& req) { return netReply(req); });
    }
    // The doubles' threads use the rest: they end first, the one that
    // answers the requests first of all.
    ~Hub()
    {
        hold(false);
        tcp.reset();
        usb.reset();
        bt.reset();
        modem.reset();
    }

    std::vector<HubdDouble*> channels() { return all; }
    HubdDouble* of(router::ChannelId id)
    {
        switch (id) {
        case router::COMPUTER_USB: return usb.get();
        case router::BLUETOOTH: return bt.get();
        case router::MODEM: return modem.get();
        default: return tcp.get();
        }
    }

    Frames routerReply(const Frames& req)
    {
        router::Request request;
        router::Reply reply;
        if (req.size() != 1 || !request.ParseFromString(req[0])) {
            reply.mutable_error()->set_name("InvalidRequest");
            return {HubdDouble::serialize(reply)};
        }
        {
            // A hubd that answers its ping but is slow with its requests;
            // the whole double waits, as a stopped daemon does.
            std::unique_lock<std::mutex> lock(holdMutex);
            if (holding) {
                held = true;
                holdReleased.wait_for(lock, holdCap, [this] { return !holding; });
                held = false;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        switch (request.msg_case()) {
        case router::Request::kGetChannels:
            for (HubdDouble* d : channels())
                *reply.mutable_getchannels()->add_channels() = d->channel();
            break;
        case router::Request::kGetInterfaces:
            reply.mutable_getinterfaces();
            for (const auto& i : interfaces)
                *reply.mutable_getinterfaces()->add_interfaces() = i;
            break;
        case router::Request::kSetRoute:
            if (refuseRoutes[request.setroute().id()] > 0) {
                --refuseRoutes[request.setroute().id()];
                reply.mutable_error()->set_name("RequestFailed");
                reply.mutable_error()->set_message("refused by the double");
                break;
            }
            routes[request.setroute().id()].push_back(
                std::vector<uint32_t>(request.setroute().interfaces().begin(), request.setroute().interfaces().end()));
            // As hubd: a channel without a link is answered by its null
            // interface alone.
            if (linkAnswersOnceRouted.count(request.setroute().id()))
                of(request.setroute().id())->setAnswerFromLink(request.setroute().interfaces_size() > 0);
            reply.mutable_ok();
            break;
        case router::Request::kAddRoute: {
            // As hubd: the link joins the routing as it stands.
            std::vector<uint32_t> route = routes[request.addroute().id()].empty()
                                              ? std::vector<uint32_t>()
                                              : routes[request.addroute().id()].back();
            if (std::find(route.begin(), route.end(), request.addroute().linkid()) == route.end())
                route.push_back(request.addroute().linkid());
            routes[request.addroute().id()].push_back(route);
            reply.mutable_ok();
            break;
        }
        default:
            reply.mutable_ok();
        }
        return {HubdDouble::serialize(reply)};
    }

    Frames netReply(const Frames& req)
    {
        protoHubd::net::Request request;
        protoHubd::net::Reply reply;
        if (req.size() == 1 && request.ParseFromString(req[0]) &&
            request.msg_case() == protoHubd::net::Request::kNewServer) {
            std::lock_guard<std::mutex> lock(mutex);
            newServers.push_back(request.newserver());
            interfaces.push_back(intf(SERVER_LINK, "srv-tcp-0.0.0.0:21967"));
            reply.mutable_newserver()->set_interface_linkid(SERVER_LINK);
        } else {
            reply.mutable_ok();
        }
        return {HubdDouble::serialize(reply)};
    }

    // The last routing set for a channel; "none" when never set.
    std::string lastRoute(router::ChannelId id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = routes.find(id);
        if (it == routes.end())
            return "none";
        std::string s = "[";
        for (uint32_t l : it->second.back())
            s += (s.size() > 1 ? "," : "") + std::to_string(l);
        return s + "]";
    }
    // The next `times` routes of the channel are refused.
    void refuseRoute(router::ChannelId id, int times)
    {
        std::lock_guard<std::mutex> lock(mutex);
        refuseRoutes[id] = times;
    }
    // The channel's checks are answered from a link only while a route
    // with one is set, as hubd does; otherwise by its null interface.
    void answerFromLinkOnceRouted(router::ChannelId id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        linkAnswersOnceRouted.insert(id);
        of(id)->setAnswerFromLink(false);
    }
    void addInterface(const router::Interface& i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        interfaces.push_back(i);
    }
    void removeInterface(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
            if (it->linkid() == id) {
                interfaces.erase(it);
                return;
            }
        }
    }
    void registered(const router::Interface& i, bool on)
    {
        if (on)
            addInterface(i);
        else
            removeInterface(i.linkid());
        router::Event e;
        if (on)
            *e.mutable_interfaceregistered()->mutable_interface() = i;
        else
            *e.mutable_interfaceunregistered()->mutable_interface() = i;
        tcp->publishEvent({kRouterEvent, HubdDouble::serialize(e)});
    }
    void sendFrom(router::ChannelId id, uint32_t link, const std::string& bytes)
    {
        protoHubd::intf::DataPacket p;
        p.set_data(bytes);
        of(id)->sendOnChannel({"SRCINTF:" + std::to_string(link), "DataPacket", HubdDouble::serialize(p)});
    }
    // Data packets written to a channel: topic and bytes.
    std::vector<std::pair<std::string, std::string>> written(router::ChannelId id)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : of(id)->channelMessages()) {
            if (m.size() == 3 && m[1] == "DataPacket") {
                protoHubd::intf::DataPacket p;
                p.ParseFromString(m[2]);
                out.emplace_back(m[0], p.data());
            }
        }
        return out;
    }

    void hold(bool on)
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        holding = on;
        holdReleased.notify_all();
    }
    bool isHeld()
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        return held;
    }

    std::unique_ptr<HubdDouble> tcp, usb, bt, modem;
    std::vector<HubdDouble*> all;
    std::mutex holdMutex;
    std::condition_variable holdReleased;
    // The longest hold: a test whose code under test waits for the answer
    // goes on (and fails) after it.
    std::chrono::milliseconds holdCap{4000};
    bool holding = false;
    bool held = false;
    std::mutex mutex;
    std::vector<router::Interface> interfaces;
    std::map<int, std::vector<std::vector<uint32_t>>> routes;
    std::map<int, int> refuseRoutes;
    std::set<int> linkAnswersOnceRouted;
    std::vector<protoHubd::net::ReqNewServer> newServers;
};

// The application's hooks, with the link layer under test in place of the
// fake's own.
class HubRemote : public FakeRemote
{
public:
    Serial* real = nullptr;
    Serial* serial() override { return real; }
};

class LinksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        remote = std::make_shared<HubRemote>();
        std::weak_ptr<HubRemote> weak = remote;
        RemoteHooks::setProvider([weak]() -> std::shared_ptr<RemoteHooks> { return weak.lock(); });
    }
    void TearDown() override
    {
        serial.reset();
        RemoteHooks::setProvider({});
    }
    // The link layer set going against a new hub, which answers its ping
    // and may hold its requests from the start.
    void launch(std::vector<router::Interface> initial, bool held, int retryMs = Serial::RETRY_MS,
                const std::function<void(Hub&)>& before = {})
    {
        hub = std::make_unique<Hub>(std::move(initial));
        hub->hold(held);
        if (before)
            before(*hub);
        serial = std::make_unique<Serial>();
        remote->real = serial.get();
        serial->setProbe([this] { return hubUp.load(); });
        serial->setRetryMs(retryMs);
        serial->init();
    }
    void start(std::vector<router::Interface> initial, int retryMs = Serial::RETRY_MS,
               const std::function<void(Hub&)>& before = {})
    {
        launch(std::move(initial), false, retryMs, before);
        ASSERT_TRUE(waitUntil([&] { return serial->isLinked(); }));
        ASSERT_TRUE(hub->tcp->waitEventSubscribers(1));
        // The channels answer their checks: writes go out from now on.
        ASSERT_TRUE(waitUntil([&] { return confirmed(SerialEnum::SERVER_TCP) && confirmed(SerialEnum::SER_USB); }));
    }
    bool confirmed(SerialEnum::SerialType kind)
    {
        auto* ch = serial->channel(kind);
        return ch && ch->isConnected();
    }

    std::shared_ptr<HubRemote> remote;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<Serial> serial;
    // hubd answers its ping.
    std::atomic<bool> hubUp{true};
};

// Log lines of the process while it lives (any thread).
class Lines
{
public:
    Lines()
    {
        std::lock_guard<std::mutex> lock(mutex());
        all().clear();
        previous() = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            std::lock_guard<std::mutex> lock(mutex());
            all().append(text);
        });
    }
    ~Lines() { qInstallMessageHandler(previous()); }
    QStringList with(const QString& part) const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return all().filter(part);
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& all()
    {
        static QStringList lines;
        return lines;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

TEST_F(LinksTest, InitAsksForTheServerAndRoutesTheChannels)
{
    ASSERT_NO_FATAL_FAILURE(
        start({intf(100, "serialUSB-OTG"), intf(200, "lairdVSP-A"), intf(300, "other"), intf(201, "lairdVSP-B")}));
    ASSERT_EQ(hub->newServers.size(), 1u);
    EXPECT_EQ(hub->newServers[0].protocol(), protoHubd::net::TCP);
    EXPECT_EQ(hub->newServers[0].ip(), "0.0.0.0");
    EXPECT_EQ(hub->newServers[0].port(), 21967u);
    EXPECT_EQ(hub->lastRoute(router::SERVER_TCP), "[500]");
    EXPECT_EQ(hub->lastRoute(router::COMPUTER_USB), "[100]");
    EXPECT_EQ(hub->lastRoute(router::BLUETOOTH), "[200,201]");
    EXPECT_EQ(hub->lastRoute(router::MODEM), "none");
    EXPECT_EQ(serial->interfaceName(SerialEnum::SERVER_TCP), QStringLiteral("srv-tcp-0.0.0.0:21967"));
    EXPECT_NE(serial->channel(SerialEnum::BLUETOOTH), nullptr);
    EXPECT_EQ(serial->channel(SerialEnum::MODEM), nullptr);
}

// Lumora started again: the server hubd already has is taken with its
// routes, so that a computer still connected to it (routed as the server
// was) is read by the new link layer.
TEST_F(LinksTest, ServerHubdAlreadyHasIsReused)
{
    const auto connected = [](Hub& hub) {
        std::lock_guard<std::mutex> lock(hub.mutex);
        hub.routes[router::SERVER_TCP].push_back({501, 777});
    };
    ASSERT_NO_FATAL_FAILURE(start({intf(501, "srv-tcp-0.0.0.0:21967"), intf(777, "srv-tcp-0.0.0.0:21967-computer")},
                                  Serial::RETRY_MS, connected));
    EXPECT_TRUE(hub->newServers.empty());
    EXPECT_EQ(hub->lastRoute(router::SERVER_TCP), "[501,777]");
    // Without a USB gadget interface the USB channel is not routed, and
    // without a Bluetooth serial port there is no Bluetooth channel.
    EXPECT_EQ(hub->lastRoute(router::COMPUTER_USB), "none");
    EXPECT_EQ(hub->lastRoute(router::BLUETOOTH), "[]");
    EXPECT_EQ(serial->channel(SerialEnum::BLUETOOTH), nullptr);
}

// Where a send goes: (channel, topic) of every data packet written.
TEST_F(LinksTest, SendTable)
{
    ASSERT_NO_FATAL_FAILURE(start({intf(200, "lairdVSP-A")}));
    hub->registered(intf(600, "GSM-huawei"), true);
    ASSERT_TRUE(waitUntil([&] { return confirmed(SerialEnum::BLUETOOTH) && confirmed(SerialEnum::MODEM); }));
    struct Row {
        const char* name;
        SerialEnum::SerialChannelType mask;
        quint32 link;
        std::vector<std::pair<router::ChannelId, std::string>> expected;
    };
    const Row table[] = {
        {"a TCP client's reply reaches that client only", SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 77,
         {{router::SERVER_TCP, "DSTINTF:77"}}},
        {"status to every link but the modem", SerialEnum::SERIAL_CHANNEL_ALL, 0,
         {{router::COMPUTER_USB, "DSTINTF:"}, {router::SERVER_TCP, "DSTINTF:"}, {router::BLUETOOTH, "DSTINTF:"}}},
        {"link 9 on TCP is every client", SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 9, {{router::SERVER_TCP, "DSTINTF:"}}},
        {"a Bluetooth device only", SerialEnum::SERIAL_CHANNEL_BLUETOOTH, 200, {{router::BLUETOOTH, "DSTINTF:200"}}},
        {"the modem alone", SerialEnum::SERIAL_CHANNEL_MODEM, 5, {{router::MODEM, "DSTINTF:"}}},
    };
    const router::ChannelId all[] = {router::COMPUTER_USB, router::SERVER_TCP, router::BLUETOOTH, router::MODEM};
    const std::string marker = "marker";
    for (const auto& row : table) {
        std::map<int, size_t> before;
        for (auto id : all)
            before[id] = hub->written(id).size();
        serial->serialOutText(row.mask, row.link, QString::fromLatin1(row.name));
        // A marker behind it on every channel: once each channel has its
        // marker, a stray write of the row would have come before it.
        serial->serialOutText(SerialEnum::SERIAL_CHANNEL_ALL, 0, QString::fromStdString(marker));
        serial->serialOutText(SerialEnum::SERIAL_CHANNEL_MODEM, 0, QString::fromStdString(marker));
        ASSERT_TRUE(waitUntil([&] {
            for (auto id : all) {
                const auto w = hub->written(id);
                if (w.size() <= before[id] || w.back().second != marker)
                    return false;
            }
            return true;
        })) << row.name;
        for (auto id : all) {
            auto w = hub->written(id);
            w.pop_back();
            std::vector<std::string> topics;
            for (size_t i = before[id]; i < w.size(); ++i) {
                topics.push_back(w[i].first);
                EXPECT_EQ(w[i].second, row.name);
            }
            std::vector<std::string> want;
            for (const auto& e : row.expected)
                if (e.first == id)
                    want.push_back(e.second);
            EXPECT_EQ(topics, want) << row.name << " on channel " << id;
        }
    }
}

TEST_F(LinksTest, InterfaceEvents)
{
    InfoBarMessage bar;
    AppContext::setInfoBar(&bar);
    QSignalSpy notices(&bar, &InfoBarMessage::showInfoMessage);
    ASSERT_NO_FATAL_FAILURE(start({intf(100, "other")}));
    const int cleared = remote->oldStatusCleared;
    // First Bluetooth serial port: routed, channel opened; last one gone:
    // routed to none, channel closed.
    hub->registered(intf(210, "lairdVSP-X"), true);
    ASSERT_TRUE(waitUntil([&] { return confirmed(SerialEnum::BLUETOOTH); }));
    EXPECT_EQ(hub->lastRoute(router::BLUETOOTH), "[210]");
    hub->registered(intf(210, "lairdVSP-X"), false);
    ASSERT_TRUE(waitUntil([&] { return serial->channel(SerialEnum::BLUETOOTH) == nullptr; }));
    EXPECT_EQ(hub->lastRoute(router::BLUETOOTH), "[]");
    // A USB gadget interface that comes later is not routed.
    hub->registered(intf(101, "serialUSB-OTG"), true);
    QSignalSpy modemChanged(serial.get(), &Serial::isModemHuaweiEnabledChanged);
    hub->registered(intf(600, "GSM-huawei"), true);
    ASSERT_TRUE(waitUntil([&] { return confirmed(SerialEnum::MODEM) && hub->lastRoute(router::MODEM) == "[600]"; }));
    EXPECT_EQ(hub->lastRoute(router::COMPUTER_USB), "none");
    hub->registered(intf(600, "GSM-huawei"), false);
    ASSERT_TRUE(waitUntil([&] { return serial->channel(SerialEnum::MODEM) == nullptr; }));
    EXPECT_EQ(modemChanged.count(), 2);
    ASSERT_EQ(notices.count(), 2);
    EXPECT_EQ(notices[0], (QVariantList{"Huawei modem connected", 3000, "#007743"}));
    EXPECT_EQ(notices[1], (QVariantList{"Huawei modem disconnected", 3000, "#d29730"}));
    protoHubd::usb::Event usbAdded;
    usbAdded.mutable_usbdeviceadded()->set_name("Stick");
    hub->tcp->publishEvent({"protoHubd::usb::Event", HubdDouble::serialize(usbAdded)});
    ASSERT_TRUE(waitUntil([&] { return notices.count() == 3; }));
    EXPECT_EQ(notices[2], (QVariantList{"Stick Connected", 1500, "#007743"}));
    AppContext::setInfoBar(nullptr);
    // Every registration makes the start light send its full status next,
    // and so does a channel's first answer (its peers may have missed what
    // could not be held back): three registrations, two channels.
    EXPECT_EQ(remote->oldStatusCleared - cleared, 5);
}

TEST_F(LinksTest, BufferGoesWhenDrained)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    hub->sendFrom(router::SERVER_TCP, 77, "abc");
    hub->sendFrom(router::SERVER_TCP, 77, "def");
    ASSERT_TRUE(waitUntil([&] { return serial->hasBuffer(77); }));
    SerialInfoType link;
    link.linkId = 77;
    link.serialType = SerialEnum::SERVER_TCP;
    // Two packets queue the link twice; the second pass finds nothing.
    ASSERT_TRUE(waitUntil([&] {
        QMutexLocker lock(&serial->semaDataRx.mutex);
        return serial->semaDataRx.msgBody.size() >= 2;
    }));
    boost::optional<SerialInfoType> queued;
    ASSERT_TRUE(serial->semaDataRx.take(queued, 0) && queued);
    EXPECT_EQ(serial->takeDataRx(*queued), QByteArray("abcdef"));
    ASSERT_TRUE(serial->semaDataRx.take(queued, 0) && queued);
    EXPECT_EQ(queued->linkId, 77u);
    EXPECT_TRUE(serial->takeDataRx(*queued).isEmpty());
    hub->sendFrom(router::SERVER_TCP, 77, "ghi");
    ASSERT_TRUE(waitUntil([&] { return !serial->isRxEmpty(link); }));
    hub->sendFrom(router::SERVER_TCP, 78, "x");
    ASSERT_TRUE(waitUntil([&] { return serial->hasBuffer(78); }));
    // The link goes before its bytes were read: they are read all the same
    // (a registration behind it on the same event socket shows that the
    // link layer has seen the unregistration).
    const int cleared = remote->oldStatusCleared;
    hub->registered(intf(77, "srv-tcp-0.0.0.0:21967-10.0.0.2:4000"), false);
    hub->registered(intf(79, "srv-tcp-0.0.0.0:21967-10.0.0.2:4001"), true);
    ASSERT_TRUE(waitUntil([&] { return remote->oldStatusCleared > cleared; }));
    EXPECT_EQ(serial->takeDataRx(link), QByteArray("ghi"));
    // Drained, the link keeps nothing.
    EXPECT_FALSE(serial->hasBuffer(77));
    EXPECT_TRUE(serial->hasBuffer(78));
}

TEST_F(LinksTest, BluetoothDeviceEvents)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    struct Row {
        const char* name;
        QByteArray stored;
        std::string event;
        bool matches;
    };
    const Row table[] = {
        {"same last two bytes", "00:11:22:33:44:55", "AA:BB:CC:DD:44:55", true},
        {"other last byte", "00:11:22:33:44:55", "00:11:22:33:44:56", false},
        {"event address short", "00:11:22:33:44:55", "44:55", false},
        {"stored address short", "44:55", "00:11:22:33:44:55", false},
    };
    for (const auto& row : table) {
        remote->devices.modify([&](QList<BTDeviceConnected>& list) {
            list.clear();
            BTDeviceConnected d;
            d.address = row.stored;
            d.ticks = 5;
            d.isUsedForSync = true;
            list.append(d);
        });
        remote->syncDifferenceCleared = 0;
        QSignalSpy spy(serial->getBizConn(), &Vt::Korvex::BizMQ::BizConn::eventBTConnected);
        protoHubd::bt::Event connected;
        connected.mutable_deviceconnected()->mutable_device()->set_address(row.event);
        connected.mutable_deviceconnected()->mutable_device()->set_vsp_interface_linkid(4242);
        hub->tcp->publishEvent({kBtEvent, HubdDouble::serialize(connected)});
        protoHubd::bt::Event marker;
        marker.mutable_deviceconnected()->mutable_device()->set_address("FF:FF:FF:FF:FF:FF");
        hub->tcp->publishEvent({kBtEvent, HubdDouble::serialize(marker)});
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; })) << row.name;
        EXPECT_EQ(remote->devices.snapshot().at(0).linkId, row.matches ? 4242u : 0u) << row.name;

        protoHubd::bt::Event gone;
        gone.mutable_devicedisconnected()->mutable_device()->set_address(row.event);
        QSignalSpy goneSpy(serial->getBizConn(), &Vt::Korvex::BizMQ::BizConn::eventBTDisconnected);
        hub->tcp->publishEvent({kBtEvent, HubdDouble::serialize(gone)});
        ASSERT_TRUE(waitUntil([&] { return goneSpy.count() == 1; })) << row.name;
        EXPECT_EQ(remote->devices.snapshot().size(), row.matches ? 0 : 1) << row.name;
        EXPECT_EQ(remote->syncDifferenceCleared, row.matches ? 1 : 0) << row.name;
    }
}

// The three kinds of frames from one TCP client, through the command
// thread, answered on that client.
TEST_F(LinksTest, FramesAnsweredOnTheirLink)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    auto* thread = new QThread;
    auto* worker = new SerialPathFinder(remote, SerialPathFinder::Clock());
    struct Stop {
        QThread* thread;
        SerialPathFinder* worker;
        ~Stop()
        {
            emit worker->quit();
            thread->wait(10000);
            delete worker;
            delete thread;
        }
    } stop{thread, worker};
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &SerialPathFinder::process);
    QObject::connect(worker, &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();

    // A "$" right after an STX would be taken for bytes between frames.
    hub->sendFrom(router::SERVER_TCP, 77, "$0014701100000000" "32\r");
    hub->sendFrom(router::SERVER_TCP, 77,
                  "\t{\"Header\":{\"Type\":\"Sema\",\"Section\":\"GetSerialNumber\",\"ID\":\"42\"},\"Data\":[]}\x02");
    hub->sendFrom(router::SERVER_TCP, 77, "\t\x1b" "12:00\x02");
    ASSERT_TRUE(waitUntil([&] { return hub->written(router::SERVER_TCP).size() >= 3 && remote->drawn.size() == 1; }));
    const auto w = hub->written(router::SERVER_TCP);
    ASSERT_EQ(w.size(), 3u);
    for (const auto& p : w)
        EXPECT_EQ(p.first, "DSTINTF:77");
    EXPECT_EQ(w[0].second, "!000C7011BD\r");
    EXPECT_EQ(w[1].second, "\t{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Section\":\"\",\"Type\":\"SemaACK\"}}\x02");
    EXPECT_NE(w[2].second.find("{\"SerialNumber\":\"000042\"}"), std::string::npos) << w[2].second;
    EXPECT_EQ(remote->drawn, QStringList{"1|12:00|1"});
}

// hubd silent at start: no links, a retry until it answers.
TEST_F(LinksTest, WaitsForASilentHubd)
{
    hub = std::make_unique<Hub>(std::vector<router::Interface>{});
    serial = std::make_unique<Serial>();
    std::atomic<bool> answers{false};
    std::atomic<int> probes{0};
    serial->setProbe([&] {
        ++probes;
        return answers.load();
    });
    serial->setRetryMs(100);
    serial->init();
    EXPECT_FALSE(serial->isLinked());
    ASSERT_TRUE(waitUntil([&] { return probes >= 3; }));
    EXPECT_FALSE(serial->isLinked());
    EXPECT_TRUE(hub->tcp->requests(HubdService::Router).empty());
    answers = true;
    ASSERT_TRUE(waitUntil([&] { return serial->isLinked(); }));
    EXPECT_EQ(hub->lastRoute(router::SERVER_TCP), "[500]");
    // Linked, hubd is still looked at, but links that stand are not set up
    // again.
    const int after = probes;
    ASSERT_TRUE(waitUntil([&] { return probes >= after + 3; }));
    EXPECT_EQ(hub->newServers.size(), 1u);
    EXPECT_TRUE(serial->isLinked());
}

// hubd answers its ping but holds the set-up's requests (its command-port
// server still being made): the screens keep running meanwhile.
TEST_F(LinksTest, SetUpNeverHoldsTheScreens)
{
    launch({}, true);
    ASSERT_TRUE(waitUntil([&] { return hub->isHeld(); })) << "the set-up ran on the GUI thread";
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(hub->isHeld()) << "the queued call waited for hubd's answer";
    EXPECT_FALSE(serial->isLinked());
    hub->hold(false);
    ASSERT_TRUE(waitUntil([&] { return serial->isLinked(); }));
    EXPECT_EQ(hub->lastRoute(router::SERVER_TCP), "[500]");
    ASSERT_TRUE(hub->tcp->waitChannelSubscribers(1));
}

// A start light whose status goes to the links as the application sends it
// (the modem takes only what is sent to it alone).
class LinkedLight : public SemaHooks
{
public:
    explicit LinkedLight(Serial* serial) : serial(serial) {}
    void sendText(const QString& text) override { serial->serialOutText(mask, 0, text); }
    Serial* serial;
    std::atomic<SerialEnum::SerialChannelType> mask{SerialEnum::SERIAL_CHANNEL_ALL};
};

// hubd holds its answers (a stopped daemon) while a link comes, is written
// to and goes: a Bluetooth serial port, the modem. Meanwhile the start
// light's step sends its status from a thread of its own and the GUI thread
// sends it too, under the start light's lock ("GetStatus"). Neither the GUI
// thread nor the step waits: every call queued into the GUI thread runs,
// none inside a nested event loop, and the step always gets the lock. What
// is written before the new channel answers goes out once it answers.
TEST_F(LinksTest, HubdHoldingItsAnswersHoldsNeitherTheGuiThreadNorTheStartLight)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    QTemporaryDir dir;
    Sema sema(nullptr, dir.filePath(QStringLiteral("Cadrix.ini")));
    auto light = std::make_shared<LinkedLight>(serial.get());
    sema.setHooks(light);

    rt::GuiProbe probe;
    std::atomic<int> lockWaits{0};
    // The step's thread, stopped and joined however the test ends (its last
    // check may wait for the GUI thread to turn).
    struct Step {
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread thread;
        ~Step()
        {
            stop = true;
            waitUntil([&] { return done.load(); }, 30000);
            thread.join();
        }
    } step;
    step.thread = std::thread([&] {
        while (!step.stop) {
            probe.check();
            if (!sema.mutex.tryLock(2000)) {
                ++lockWaits;
                sema.mutex.lock();
            }
            sema.mutex.unlock();
            sema.sendStatus(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        step.done = true;
    });
    QTimer getStatus;
    QObject::connect(&getStatus, &QTimer::timeout, [&] { sema.sendStatus(true); });
    getStatus.start(50);
    // Some turns of the step while hubd holds.
    auto stepTurns = [&](int n) {
        const int until = probe.checks() + n;
        return waitUntil([&] { return probe.checks() >= until; }, 60000);
    };

    const struct {
        router::Interface port;
        router::ChannelId channel;
        SerialEnum::SerialType kind;
        SerialEnum::SerialChannelType mask;
        const char* routeWhenGone;  // the modem's route stays
    } rows[] = {
        {intf(210, "lairdVSP-X"), router::BLUETOOTH, SerialEnum::BLUETOOTH, SerialEnum::SERIAL_CHANNEL_ALL, "[]"},
        {intf(600, "GSM-huawei"), router::MODEM, SerialEnum::MODEM, SerialEnum::SERIAL_CHANNEL_MODEM, "[600]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port.name());
        light->mask = row.mask;
        HubdDouble* channel = hub->of(row.channel);
        const std::string route = "[" + std::to_string(row.port.linkid()) + "]";

        // The link comes while hubd holds its requests and channel checks.
        channel->holdConnChecks(true);
        hub->hold(true);
        hub->registered(row.port, true);
        ASSERT_TRUE(waitUntil([&] { return hub->isHeld(); }));
        ASSERT_TRUE(stepTurns(5));
        hub->hold(false);
        ASSERT_TRUE(waitUntil([&] { return serial->channel(row.kind) != nullptr && hub->lastRoute(row.channel) == route; },
                              60000));

        // Written to before its channel answers.
        ASSERT_TRUE(waitUntil([&] { return channel->connChecksHeld() >= 2; }, 60000));
        ASSERT_TRUE(stepTurns(5));
        EXPECT_FALSE(confirmed(row.kind));
        EXPECT_TRUE(hub->written(row.channel).empty());
        channel->holdConnChecks(false);
        ASSERT_TRUE(waitUntil([&] { return confirmed(row.kind); }, 60000));
        ASSERT_TRUE(waitUntil([&] {
            const auto w = hub->written(row.channel);
            return !w.empty() && w.back().second.find("\"Section\":\"Status\"") != std::string::npos;
        }));

        // The link goes while hubd holds its requests.
        hub->hold(true);
        hub->registered(row.port, false);
        ASSERT_TRUE(stepTurns(8));
        hub->hold(false);
        ASSERT_TRUE(waitUntil(
            [&] { return serial->channel(row.kind) == nullptr && hub->lastRoute(row.channel) == row.routeWhenGone; },
            60000));
    }

    getStatus.stop();
    EXPECT_EQ(probe.stalls(), 0) << "calls queued into the GUI thread waited for hubd";
    EXPECT_EQ(probe.nested(), 0) << "calls queued into the GUI thread ran inside a nested event loop";
    EXPECT_EQ(lockWaits, 0) << "the step waited for the start light's lock";
}

// hubd stops and is started again (other channel endpoints, no server).
// The link layer sees its channels' end go at once: what is written until
// the links are open again is held, not sent to a publisher without a peer,
// and goes out on the new channels in order; a link that is not there
// afterwards has its held writes dropped, and beyond the bound writes are
// dropped too, each drop told by a log line.
TEST_F(LinksTest, WhatIsWrittenWhileHubdIsGoneGoesOutOnceItIsBack)
{
    struct Row {
        const char* name;
        SerialEnum::SerialChannelType mask;
        int writes;
        QStringList lines;  // of the drops, and of the held writes sent
    };
    const int held = Serial::MAX_HELD_WRITES;
    const Row rows[] = {
        {"a few to a computer", SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 10,
         {"Remote links (TCP) open: 10 held writes sent, 0 dropped"}},
        {"more than are held", SerialEnum::SERIAL_CHANNEL_SERVER_TCP, held + 5,
         {QStringLiteral("Remote links (TCP) not open: %1 writes held, later ones dropped until they open").arg(held),
          QStringLiteral("Remote links (TCP) open: %1 held writes sent, 5 dropped").arg(held)}},
        {"to every link, no tablet afterwards", SerialEnum::SERIAL_CHANNEL_ALL, 3,
         {"Remote links (Bluetooth): 3 held writes dropped, no such link now",
          "Remote links (TCP) open: 3 held writes sent, 0 dropped",
          "Remote links (USB) open: 3 held writes sent, 0 dropped"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(start({intf(200, "lairdVSP-A")}));
        ASSERT_TRUE(waitUntil([&] { return confirmed(SerialEnum::BLUETOOTH); }));
        serial->serialOutText(row.mask, 0, QStringLiteral("before"));
        ASSERT_TRUE(hub->tcp->waitChannelMessages(1));
        // Out on every link it went to, none of it held (a busy machine may
        // confirm the other links later than the computer's).
        for (router::ChannelId id : {router::SERVER_TCP, router::COMPUTER_USB, router::BLUETOOTH}) {
            if (row.mask == SerialEnum::SERIAL_CHANNEL_ALL || id == router::SERVER_TCP) {
                ASSERT_TRUE(waitUntil([&] { return hub->written(id).size() == 1; })) << id;
            }
        }
        Lines lines;

        hubUp = false;
        hub.reset();
        ASSERT_TRUE(waitUntil([&] { return !confirmed(SerialEnum::SERVER_TCP); }))
            << "the link layer did not see hubd's end go";
        for (int i = 0; i < row.writes; ++i)
            serial->serialOutText(row.mask, 0, QStringLiteral("meanwhile %1").arg(i));
        EXPECT_EQ(serial->heldWrites(SerialEnum::SERVER_TCP), std::min(row.writes, held));

        // Started again without the Bluetooth port.
        hub = std::make_unique<Hub>(std::vector<router::Interface>{});
        hubUp = true;
        const int arriving = std::min(row.writes, held);
        ASSERT_TRUE(waitUntil([&] { return hub->written(router::SERVER_TCP).size() >= size_t(arriving); }, 30000));
        // Every link that came back has its held writes, so that "after"
        // is held on none.
        if (row.mask == SerialEnum::SERIAL_CHANNEL_ALL) {
            ASSERT_TRUE(waitUntil([&] { return hub->written(router::COMPUTER_USB).size() >= size_t(arriving); }, 30000));
        }
        serial->serialOutText(row.mask, 0, QStringLiteral("after"));
        ASSERT_TRUE(waitUntil([&] { return hub->written(router::SERVER_TCP).size() >= size_t(arriving + 1); }));
        std::vector<std::string> got;
        for (const auto& w : hub->written(router::SERVER_TCP))
            got.push_back(w.second);
        std::vector<std::string> expected;
        for (int i = 0; i < arriving; ++i)
            expected.push_back("meanwhile " + std::to_string(i));
        expected.push_back("after");
        EXPECT_EQ(got, expected);
        if (row.mask == SerialEnum::SERIAL_CHANNEL_ALL) {
            ASSERT_TRUE(waitUntil([&] { return hub->written(router::COMPUTER_USB).size() == expected.size(); }));
            EXPECT_EQ(serial->channel(SerialEnum::BLUETOOTH), nullptr);
        }
        QStringList told = lines.with(QStringLiteral("Remote links ("));
        told.sort();
        EXPECT_EQ(told, row.lines) << told.join(QStringLiteral("\n")).toStdString();
        EXPECT_EQ(lines.with(QStringLiteral("hubd's end of the remote links went away")).size(), 1);
        serial.reset();
        remote->real = nullptr;
        hub.reset();
    }
}

// The numbers of the texts "N ..." written to a channel, in the order hubd
// got them.
std::vector<int> numbersWritten(Hub& hub, router::ChannelId id)
{
    std::vector<int> out;
    for (const auto& w : hub.written(id))
        out.push_back(std::stoi(w.second));
    return out;
}

std::vector<int> upTo(int n)
{
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        out.push_back(i);
    return out;
}

// Texts long enough that a channel's publisher still holds some of a burst
// when the channel goes right after it.
QString numbered(int i)
{
    return QStringLiteral("%1 %2\n").arg(i).arg(QString(4000, QLatin1Char('.')));
}

// The program stops right after a burst of writes, most of them texts that
// another thread (the command thread) queued just before: every text
// reaches hubd, in order.
TEST_F(LinksTest, WhatIsWrittenRightBeforeTheStopReachesHubd)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    constexpr int kWrites = 100, kQueued = 300;
    for (int i = 0; i < kWrites; ++i)
        serial->serialOutText(SerialEnum::SERIAL_CHANNEL_USB, 0, numbered(i));
    std::thread other([&] {
        for (int i = kWrites; i < kWrites + kQueued; ++i)
            serial->serialOutText(SerialEnum::SERIAL_CHANNEL_USB, 0, numbered(i));
    });
    other.join();
    serial.reset();
    remote->real = nullptr;
    const std::vector<int> got = numbersWritten(*hub, router::COMPUTER_USB);
    EXPECT_EQ(got, upTo(kWrites + kQueued)) << got.size() << " of " << kWrites + kQueued << " arrived";
}

// The modem goes right after a burst of writes to it (written on an event
// that came just before its unregistration): every text reaches hubd, in
// order, and the link layer's channel goes without the GUI thread waiting.
TEST_F(LinksTest, WhatIsWrittenRightBeforeALinkGoesReachesHubd)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    const router::Interface modem = intf(600, "GSM-huawei");
    hub->registered(modem, true);
    ASSERT_TRUE(waitUntil([&] { return confirmed(SerialEnum::MODEM); }));
    constexpr int kWrites = 300;
    bool wrote = false;
    QObject::connect(serial->getBizConn(), &Vt::Korvex::BizMQ::BizConn::eventUSBDeviceAdded, [&] {
        for (int i = 0; i < kWrites; ++i)
            serial->serialOutText(SerialEnum::SERIAL_CHANNEL_MODEM, 0, numbered(i));
        wrote = true;
    });
    QPointer<Vt::Korvex::BizMQ::ConnChannel> channel = serial->channel(SerialEnum::MODEM);
    protoHubd::usb::Event usbAdded;
    usbAdded.mutable_usbdeviceadded()->set_name("Stick");
    hub->tcp->publishEvent({"protoHubd::usb::Event", HubdDouble::serialize(usbAdded)});
    hub->registered(modem, false);
    ASSERT_TRUE(waitUntil([&] { return wrote && serial->channel(SerialEnum::MODEM) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return channel.isNull(); }));
    const std::vector<int> got = numbersWritten(*hub, router::MODEM);
    EXPECT_EQ(got, upTo(kWrites)) << got.size() << " of " << kWrites << " arrived";
}

// A look at the Bluetooth ports or a route that hubd refused (or did not
// answer in time) is done again with the links' next watch: the port that
// came meanwhile still gets its link.
TEST_F(LinksTest, WhatHubdRefusedIsDoneAgain)
{
    ASSERT_NO_FATAL_FAILURE(start({}, 100));
    const struct {
        router::Interface port;
        router::ChannelId channel;
        SerialEnum::SerialType kind;
    } rows[] = {
        {intf(210, "lairdVSP-X"), router::BLUETOOTH, SerialEnum::BLUETOOTH},
        {intf(600, "GSM-huawei"), router::MODEM, SerialEnum::MODEM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port.name());
        hub->refuseRoute(row.channel, 2);
        hub->registered(row.port, true);
        const std::string route = "[" + std::to_string(row.port.linkid()) + "]";
        ASSERT_TRUE(waitUntil([&] { return hub->lastRoute(row.channel) == route && confirmed(row.kind); }));
    }
}

// The modem's channel opens when the modem comes, and its route follows
// (here refused a while): meanwhile hubd answers the channel's checks from
// no link, its null interface. What is written to the modem is held, none of
// it sent to the channel, until the modem's own link answers; then it goes
// out in order.
TEST_F(LinksTest, WhatIsWrittenToTheModemBeforeItsRouteGoesOutOnceItIsRouted)
{
    ASSERT_NO_FATAL_FAILURE(start({}, 100));
    HubdDouble* modem = hub->of(router::MODEM);
    hub->answerFromLinkOnceRouted(router::MODEM);
    hub->refuseRoute(router::MODEM, 1 << 30);
    hub->registered(intf(600, "GSM-huawei"), true);
    ASSERT_TRUE(waitUntil([&] { return serial->channel(SerialEnum::MODEM) != nullptr; }));
    for (int i = 0; i < 3; ++i)
        serial->serialOutText(SerialEnum::SERIAL_CHANNEL_MODEM, 0, QStringLiteral("AT%1\r").arg(i));
    ASSERT_TRUE(waitUntil([&] { return modem->connCheckAnswers() >= 3; }));
    EXPECT_FALSE(confirmed(SerialEnum::MODEM));
    EXPECT_TRUE(hub->written(router::MODEM).empty());

    hub->refuseRoute(router::MODEM, 0);
    ASSERT_TRUE(waitUntil([&] { return hub->written(router::MODEM).size() >= 3; }));
    std::vector<std::string> got;
    for (const auto& w : hub->written(router::MODEM))
        got.push_back(w.second);
    EXPECT_EQ(got, (std::vector<std::string>{"AT0\r", "AT1\r", "AT2\r"}));
    EXPECT_TRUE(confirmed(SerialEnum::MODEM));
}

// The program's stop while the links' worker waits for a silent hubd: the
// request is cut short, and the links go without waiting for its answer
// (the requests' own time-out is set far beyond the test).
TEST_F(LinksTest, StopCutsTheWorkersRequestToASilentHubdShort)
{
    struct Row {
        const char* name;
        std::function<void()> hold;  // leaves a request of the worker held
    };
    const Row rows[] = {
        {"the set-up", [this] { launch({}, true); }},
        {"the watch of open links",
         [this] {
             ASSERT_NO_FATAL_FAILURE(start({}, 50));
             hub->hold(true);
         }},
        {"the look at the Bluetooth ports",
         [this] {
             ASSERT_NO_FATAL_FAILURE(start({}));
             hub->hold(true);
             hub->registered(intf(210, "lairdVSP-X"), true);
         }},
    };
    const QVariant timeout = qApp->property("MQ_TIMEOUT");
    qApp->setProperty("MQ_TIMEOUT", 120000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(row.hold());
        hub->holdCap = std::chrono::seconds(60);
        ASSERT_TRUE(waitUntil([&] { return hub->isHeld(); }));
        Hub* held = hub.get();
        EXPECT_TRUE(rt::returnsWhileHeld(
            [&] {
                serial->abortDaemonCalls();
                serial.reset();
            },
            [held] { held->hold(false); }));
        remote->real = nullptr;
        hub->hold(false);
        hub.reset();
    }
    qApp->setProperty("MQ_TIMEOUT", timeout);
}

TEST(LinksProbe, PingOnTheSupervisionPort)
{
    EXPECT_FALSE(Serial::probeHubd(QStringLiteral("127.0.0.1"), 200));
    zmq::context_t ctx(1);
    zmq::socket_t rep(ctx, zmq::socket_type::rep);
    rep.bind("tcp://127.0.0.1:9000");
    std::thread responder([&] {
        zmq::message_t m;
        std::vector<std::string> frames;
        do {
            if (!rep.recv(m))
                return;
            frames.push_back(m.to_string());
        } while (m.more());
        if (frames == std::vector<std::string>{"Ping", ""}) {
            rep.send(zmq::str_buffer("Pong"), zmq::send_flags::sndmore);
            rep.send(zmq::str_buffer(""));
        } else {
            rep.send(zmq::str_buffer("UnsupportedRequest"), zmq::send_flags::sndmore);
            rep.send(zmq::str_buffer(""));
        }
    });
    EXPECT_TRUE(Serial::probeHubd(QStringLiteral("127.0.0.1"), 5000));
    responder.join();
}

// A hubd that takes the ping and never answers: a stop ends the wait.
TEST(LinksProbe, StopEndsTheProbe)
{
    zmq::context_t ctx(1);
    zmq::socket_t rep(ctx, zmq::socket_type::rep);
    rep.bind("tcp://127.0.0.1:9000");
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Serial::probeHubd(QStringLiteral("127.0.0.1"), 60000, &stop));
    EXPECT_LT(clock.elapsed(), 30000) << "the probe waited for its time-out";
    stopper.join();
}

}  // namespace
