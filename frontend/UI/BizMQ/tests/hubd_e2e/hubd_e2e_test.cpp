// The user interface's hubd client against the real hubd: channels, the
// null interface's answer, a link the test registers, routes, and data both
// ways under the link's id.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bizconn.h"
#include "bluez_mock.h"
#include "connman_mock.h"
#include "net_tree.h"
#include "networksettings.h"
#include "connchannel.h"
#include "hubd_proxy.h"
#include "interface_connector.h"
#include "process_util.h"
#include "test_interfaces.h"
#include "testsupport.h"
#include "zmq/zmq_kv8.h"

using namespace std::chrono_literals;
using namespace bizmqtest;
using Vt::Korvex::BizMQ::BizConn;
using Vt::Korvex::BizMQ::ConnChannel;

namespace {

bool hubdAnswers() {
    zmq::context_t ctx(1);
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.set(zmq::sockopt::rcvtimeo, 500);
    req.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_RPC));
    req.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
    req.send(zmq::buffer(std::string()), zmq::send_flags::none);
    zmq::message_t m;
    return req.recv(m).has_value() && m.to_string() == "Pong";
}

// hubd's router events reach `conn`: a probe link is registered (and taken
// away again) until its event comes, as the subscription reaches hubd's
// relay in the background.
bool routerEventsHeard(BizConn& conn, zmq::context_t& ctx, hubd::RouterProxy2& proxy) {
    bool heard = false;
    const auto seen = QObject::connect(&conn, &BizConn::eventInterfaceRegistered,
                                       [&](const protoHubd::router::EventInterfaceRegistered& e) {
                                           heard = heard || e.interface().name() == "e2e-probe";
                                       });
    int far = -1;
    auto probe = hubd::InterfaceConnectorFactory(ctx).Create(
        std::make_unique<hubdtest::SocketPairInterface>("e2e-probe", &far));
    const hubd::InterfaceConnectorInfo info(*probe);
    QElapsedTimer clock;
    clock.start();
    while (!heard && clock.elapsed() < 30000) {
        proxy.RegisterInterface(info);
        waitFor([&] { return heard; }, 200);
        proxy.UnregisterInterface(info);
    }
    QObject::disconnect(seen);
    probe.reset();
    close(far);
    return heard;
}

// What the link's far end reads until it holds `n` bytes, or `limitMs` ends.
std::string readAtLeast(int far, size_t n, int limitMs) {
    std::string got;
    waitFor([&] {
        got += hubdtest::ReadFor(far, n - std::min(n, got.size()), 10ms);
        return got.size() >= n;
    }, limitMs);
    return got;
}

// What the link's far end reads up to and including `marker` (within
// `limitMs`): everything before it came first.
std::string readThrough(int far, const std::string& marker, int limitMs) {
    std::string got;
    waitFor([&] {
        got += hubdtest::ReadFor(far, 4096, 10ms);
        return got.find(marker) != std::string::npos;
    }, limitMs);
    const size_t at = got.find(marker);
    return at == std::string::npos ? got : got.substr(0, at + marker.size());
}

// A hubd run's folder (its output) goes; printed first after a failure.
void RemoveRunFolder(const std::string& dir) {
    RemoveRunDir(dir, ::testing::Test::HasFailure());
}

struct HubdE2E : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/hubde2e.XXXXXX";
        dir = mkdtemp(tmpl);
        hubd.Start({HUBD_BIN}, dir, "hubd");
        ASSERT_TRUE(waitFor(hubdAnswers, 20000)) << hubd.Err();
    }
    void TearDown() override {
        hubd.Signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(hubd.Wait(status, 10s));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << hubd.Err();
        RemoveRunFolder(dir);
    }
    std::string dir;
    Proc hubd;
};

// Every channel answers its client's checks through the null interface,
// with no link routed to it; such answers tell that the channel stands, not
// that a link takes what is written: the channel stays unconfirmed.
TEST_F(HubdE2E, EightChannelsEachAnsweredByTheNullInterface) {
    BizConn conn;
    const auto channels = conn.routerProxy.getChannels();
    ASSERT_EQ(channels.size(), 8);
    const std::vector<int> ids{0, 1, 2, 6, 7, 8, 9, 10};
    for (int i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i].id(), ids[static_cast<size_t>(i)]);
        std::unique_ptr<ConnChannel> ch(conn.createConnChannel(channels[i].id()));
        ASSERT_NE(ch, nullptr);
        int answers = 0;
        QObject::connect(ch.get(), &ConnChannel::onConnCheck, [&] { ++answers; });
        ch->startCheck();
        // A confirmed channel checks no more: seen at once.
        EXPECT_TRUE(waitFor([&] { return answers >= 3 || ch->isConnected(); }, 20000)) << channels[i].name();
        EXPECT_FALSE(ch->isConnected()) << channels[i].name();
    }
    EXPECT_TRUE(conn.getRoutingByChannel(protoHubd::router::COMPUTER_USB).isEmpty());
    // The USB gadget port is registered from the start, without routes.
    EXPECT_EQ(conn.findInterface(QStringLiteral("serialUSB-OTG")).linkid(), 502741663u);
    EXPECT_EQ(conn.findInterface(QStringLiteral("serialUSB-OTG")).type(), protoHubd::router::INTF_TYPE_SERIAL);
}

TEST_F(HubdE2E, ATestLinkIsRegisteredRoutedAndCarriesDataBothWays) {
    BizConn conn;
    std::vector<protoHubd::router::EventInterfaceRegistered> registered;
    QObject::connect(&conn, &BizConn::eventInterfaceRegistered,
                     [&](const protoHubd::router::EventInterfaceRegistered& e) { registered.push_back(e); });
    zmq::context_t ctx;
    hubd::RouterProxy2 proxy(ctx, kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_RPC));
    ASSERT_TRUE(routerEventsHeard(conn, ctx, proxy));
    registered.clear();

    int far = -1;
    auto link = hubd::InterfaceConnectorFactory(ctx).Create(
        std::make_unique<hubdtest::SocketPairInterface>("e2e-link", &far));
    const hubd::InterfaceConnectorInfo info(*link);
    proxy.RegisterInterface(info);
    ASSERT_TRUE(waitFor([&] { return !registered.empty(); }, 20000));
    const auto ev = registered.front();
    EXPECT_EQ(ev.interface().name(), "e2e-link");
    const uint32_t id = info.intfDesc.id;
    EXPECT_EQ(ev.interface().linkid(), id);

    const auto intf = conn.findInterface(QStringLiteral("e2e-link"));
    EXPECT_EQ(intf.linkid(), id);
    conn.setRouting(protoHubd::router::COMPUTER_A, {intf});
    ASSERT_EQ(conn.routerProxy.getRoutingByChannel(protoHubd::router::COMPUTER_A), QVector<uint32_t>{id});
    ASSERT_TRUE(link->WaitSubscribed(5s));
    link->Start();

    std::unique_ptr<ConnChannel> ch(conn.createConnChannel(protoHubd::router::COMPUTER_A));
    ASSERT_NE(ch, nullptr);
    ch->connectChannel();
    std::vector<std::pair<uint32_t, std::string>> rx;
    QObject::connect(ch.get(), &ConnChannel::onDataRx,
                     [&](uint32_t from, const protoHubd::intf::DataPacket& p) { rx.emplace_back(from, p.data()); });

    // The channel's backend joins the link's subscriber in the background:
    // probe until the first bytes arrive.
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        ch->write(std::string("probe"), id);
        waitFor([] { return false; }, 50);
        got = hubdtest::ReadFor(far, 1, 10ms);
    }
    ASSERT_FALSE(got.empty());
    // Probes still on their way come before a marker written behind them.
    ch->write(std::string("drained"), id);
    ASSERT_NE(readThrough(far, "drained", 20000).find("drained"), std::string::npos);
    ch->write(std::string("hello"), id);
    EXPECT_EQ(readAtLeast(far, 5, 5000), "hello");
    ch->write(std::string("other"), id + 1);  // another link's address
    // The channel's packets reach hubd in order: the link gets the marker
    // written after the other link's packet, and nothing before it.
    ch->write(std::string("marker"), id);
    EXPECT_EQ(readAtLeast(far, 6, 20000), "marker");

    ASSERT_EQ(write(far, "from-link", 9), 9);
    ASSERT_TRUE(waitFor([&] { return !rx.empty(); }, 10000));
    EXPECT_EQ(rx.front().first, id);
    EXPECT_EQ(rx.front().second, "from-link");

    proxy.UnregisterInterface(info);
    EXPECT_TRUE(conn.getRoutingByChannel(protoHubd::router::COMPUTER_A).isEmpty());
    link.reset();
    close(far);
}

// A channel opened before a link is routed to it (the modem's channel opens
// when the modem comes, its route follows): what is written meanwhile is
// held, through the null interface's answers, and reaches the link once it
// is routed and answers.
TEST_F(HubdE2E, WritesBeforeALinkIsRoutedReachItOnceItIs) {
    BizConn conn;
    std::unique_ptr<ConnChannel> ch(conn.createConnChannel(protoHubd::router::COMPUTER_B));
    ASSERT_NE(ch, nullptr);
    int answers = 0;
    QObject::connect(ch.get(), &ConnChannel::onConnCheck, [&] { ++answers; });
    for (int i = 0; i < 3; ++i) ch->write("held" + std::to_string(i), 0);
    ASSERT_TRUE(waitFor([&] { return answers >= 3; }, 20000));
    EXPECT_FALSE(ch->isConnected());

    zmq::context_t ctx;
    int far = -1;
    auto link = hubd::InterfaceConnectorFactory(ctx).Create(
        std::make_unique<hubdtest::SocketPairInterface>("e2e-late-link", &far));
    const hubd::InterfaceConnectorInfo info(*link);
    hubd::RouterProxy2 proxy(ctx, kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_RPC));
    proxy.RegisterInterface(info);
    link->Start();
    conn.setRouting(protoHubd::router::COMPUTER_B, {conn.findInterface(QStringLiteral("e2e-late-link"))});
    EXPECT_EQ(readAtLeast(far, 15, 20000), "held0held1held2");
    EXPECT_TRUE(ch->isConnected());
    proxy.UnregisterInterface(info);
    link.reset();
    close(far);
}

int connectTcp(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST_F(HubdE2E, AComputerOnTheCommandPortReachesTheServerChannel) {
    BizConn conn;
    const uint32_t server = conn.netProxy.newServer(protoHubd::net::TCP, QStringLiteral("0.0.0.0"), 21967);
    EXPECT_EQ(server, 2533699326u);
    EXPECT_EQ(conn.netProxy.newServer(protoHubd::net::TCP, QStringLiteral("0.0.0.0"), 21967), server);
    conn.setRouting(protoHubd::router::SERVER_TCP, {conn.findInterface(server)});
    std::unique_ptr<ConnChannel> ch(conn.createConnChannel(protoHubd::router::SERVER_TCP));
    ASSERT_NE(ch, nullptr);
    ch->connectChannel();
    std::vector<std::pair<uint32_t, std::string>> rx;
    QObject::connect(ch.get(), &ConnChannel::onDataRx,
                     [&](uint32_t from, const protoHubd::intf::DataPacket& p) { rx.emplace_back(from, p.data()); });

    const int a = connectTcp(21967);
    const int b = connectTcp(21967);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(write(a, "from-a", 6), 6);
    ASSERT_TRUE(waitFor([&] { return !rx.empty(); }, 10000));
    EXPECT_EQ(rx.front().second, "from-a");
    const uint32_t idA = rx.front().first;
    ASSERT_EQ(write(b, "from-b", 6), 6);
    ASSERT_TRUE(waitFor([&] { return rx.size() >= 2; }, 10000));
    EXPECT_EQ(rx.back().second, "from-b");
    const uint32_t idB = rx.back().first;
    EXPECT_NE(idB, idA);
    EXPECT_NE(idA, server);
    EXPECT_EQ(QString::fromStdString(conn.findInterface(idA).name()).left(22), QStringLiteral("srv-tcp-0.0.0.0:21967-"));

    // A reply to its link id reaches that computer only.
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        ch->write(std::string("to-a"), idA);
        waitFor([] { return false; }, 50);
        got = hubdtest::ReadFor(a, 4, 10ms);
    }
    EXPECT_EQ(got.substr(0, 4), "to-a");
    // A reply to b behind them: b gets it and nothing before it.
    ch->write(std::string("to-b"), idB);
    EXPECT_EQ(readAtLeast(b, 4, 20000), "to-b");

    // Only the command port listens on every address.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    std::vector<std::string> wildcard;
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.rfind("00000000:", 0) == 0) wildcard.push_back(local);
    }
    EXPECT_EQ(wildcard, std::vector<std::string>{"00000000:55CF"});
    close(a);
    close(b);
}

// Bluetooth: hubd on a private bus with the BlueZ stand-in; the mock plays
// the central. The configuration partition and the debug attributes are
// tmpfs inside the test's mount namespace.
struct BluetoothE2E : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        mounted.push_back("/mnt");
        ASSERT_EQ(mkdir("/mnt/config", 0755), 0);
        std::ofstream("/mnt/config/serialno") << "4711\n";
        ASSERT_EQ(mount("tmpfs", "/sys/kernel/debug", "tmpfs", 0, "mode=0700"), 0) << strerror(errno);
        mounted.push_back("/sys/kernel/debug");
        ASSERT_EQ(mkdir("/sys/kernel/debug/bluetooth", 0755), 0);
        ASSERT_EQ(mkdir("/sys/kernel/debug/bluetooth/hci0", 0755), 0);
        mock = std::make_unique<hubdtest::BluezMock>();
        mock->AddAdapter();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", mock->Address().c_str(), 1);
        char tmpl[] = "/tmp/hubde2e.XXXXXX";
        dir = mkdtemp(tmpl);
        hubd.Start({HUBD_BIN, "-d"}, dir, "hubd");
        ASSERT_TRUE(waitFor(hubdAnswers, 20000)) << hubd.Err();
    }
    void TearDown() override {
        hubd.Signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(hubd.Wait(status, 10s));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << hubd.Err();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        mock.reset();
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        RemoveRunFolder(dir);
    }
    std::vector<std::vector<uint8_t>> Notifications() {
        return mock->Get<std::vector<std::vector<uint8_t>>>("Notifications");
    }
    std::vector<std::string> mounted;
    std::unique_ptr<hubdtest::BluezMock> mock;
    std::string dir;
    Proc hubd;
};

TEST_F(BluetoothE2E, ACentralPairsByPasskeyAndTalksToTheBluetoothChannel) {
    const std::string address = "C4:11:22:33:44:01";
    BizConn conn;
    std::vector<protoHubd::bt::EvtPairingShowPasskey> shown;
    std::vector<protoHubd::bt::EvtDeviceConnected> connected;
    QObject::connect(&conn, &BizConn::eventBTPairingShowPasskey,
                     [&](const protoHubd::bt::EvtPairingShowPasskey& e) { shown.push_back(e); });
    QObject::connect(&conn, &BizConn::eventBTConnected,
                     [&](const protoHubd::bt::EvtDeviceConnected& e) { connected.push_back(e); });

    ASSERT_TRUE(waitFor([&] { return conn.btProxy.getStatus().enabled(); }, 20000));
    conn.btProxy.btEnable();
    ASSERT_TRUE(waitFor([&] { return mock->Get<std::vector<std::string>>("RegistrationCalls").size() == 5; }, 20000));
    EXPECT_EQ(mock->GetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Alias").get<std::string>(), "ZQT001004711");

    const std::string device = mock->AddDevice(address, "tablet");
    mock->Connect(address);
    // The event subscription reaches hubd's relay in the background: the
    // passkey is shown again until its event comes.
    for (int i = 0; i < 150 && shown.empty(); ++i) {
        mock->Call("AgentCall", std::string("DisplayPasskey"),
                   std::vector<sdbus::Variant>{sdbus::Variant(sdbus::ObjectPath(device)),
                                               sdbus::Variant(uint32_t(123456)), sdbus::Variant(uint16_t(0))});
        waitFor([&] { return !shown.empty(); }, 200);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().passkey(), 123456u);
    EXPECT_EQ(shown.front().device().address(), address);
    EXPECT_TRUE(connected.empty());  // not paired yet: no link

    mock->Pair(address);
    ASSERT_TRUE(waitFor([&] { return !connected.empty(); }, 10000));
    const auto dev = connected.front().device();
    EXPECT_TRUE(dev.vsp_ready());
    const uint32_t id = dev.vsp_interface_linkid();
    const auto intf = conn.findInterface(QString::fromStdString("lairdVSP-" + address));
    EXPECT_EQ(intf.linkid(), id);
    EXPECT_EQ(intf.type(), protoHubd::router::INTF_TYPE_BT);
    conn.setRouting(protoHubd::router::BLUETOOTH, {intf});

    std::unique_ptr<ConnChannel> ch(conn.createConnChannel(protoHubd::router::BLUETOOTH));
    ASSERT_NE(ch, nullptr);
    ch->connectChannel();
    std::vector<std::pair<uint32_t, std::string>> rx;
    QObject::connect(ch.get(), &ConnChannel::onDataRx,
                     [&](uint32_t from, const protoHubd::intf::DataPacket& p) { rx.emplace_back(from, p.data()); });
    mock->Call("CentralStartNotify");

    // The channel joins in the background: the central repeats until heard.
    const std::string hello = "Hello";
    for (int i = 0; i < 100 && rx.empty(); ++i) {
        mock->Call("CentralWrite", std::vector<uint8_t>(hello.begin(), hello.end()));
        waitFor([&] { return !rx.empty(); }, 100);
    }
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.front().first, id);
    EXPECT_EQ(rx.front().second, "Hello");

    for (int i = 0; i < 100 && Notifications().empty(); ++i) {
        ch->write(std::string("probe"), id);
        waitFor([&] { return false; }, 100);
    }
    ASSERT_FALSE(Notifications().empty());
    // Probes still on their way come before a marker written after them.
    const std::vector<uint8_t> mark{'m', 'a', 'r', 'k'};
    ch->write(std::string("mark"), id);
    ASSERT_TRUE(waitFor([&] { return Notifications().back() == mark; }, 20000));
    const size_t before = Notifications().size();
    ch->write(std::string(45, 'x'), id);
    ASSERT_TRUE(waitFor([&] { return Notifications().size() >= before + 3; }, 10000));
    const auto notes = Notifications();
    std::vector<size_t> sizes;
    for (size_t i = before; i < notes.size(); ++i) sizes.push_back(notes[i].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5}));
}


// Network settings and Wi-Fi: hubd with the connman and wpa_supplicant
// stand-ins on a private bus, its adapters from a /sys tree of the test bound
// over /sys/class/net, and the configuration partition and connman's folder
// as tmpfs, all inside the test's mount namespace.
struct NetworkE2E : ::testing::Test {
    void SetUp() override {
        tree.AddStandard();
        ASSERT_EQ(mount(tree.paths.sysClassNet.c_str(), "/sys/class/net", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        mounted.push_back("/sys/class/net");
        ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        mounted.push_back("/mnt");
        ASSERT_EQ(mkdir("/mnt/config", 0755), 0);
        ASSERT_EQ(mkdir("/var/lib/connman", 0755) == 0 || errno == EEXIST, true);
        ASSERT_EQ(mount("tmpfs", "/var/lib/connman", "tmpfs", 0, "mode=0700"), 0) << strerror(errno);
        mounted.push_back("/var/lib/connman");
        mock = std::make_unique<hubdtest::ConnmanMock>(KV8_SIM_DBUS_DIR, R"({"Powered": true})");
        char tmpl[] = "/tmp/hubde2e.XXXXXX";
        dir = mkdtemp(tmpl);
        hubd.Start({HUBD_BIN}, dir, "hubd");
        ASSERT_TRUE(waitFor(hubdAnswers, 20000)) << hubd.Err();
    }
    void TearDown() override {
        hubd.Signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(hubd.Wait(status, 10s));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << hubd.Err();
        mock.reset();
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        RemoveRunFolder(dir);
    }
    hubdtest::NetTree tree;
    std::vector<std::string> mounted;
    std::unique_ptr<hubdtest::ConnmanMock> mock;
    std::string dir;
    Proc hubd;
};

TEST_F(NetworkE2E, SettingsAndWifiThroughTheClient) {
    using Vt::Korvex::BizMQ::NetworkSettings;
    NetworkSettings eth0;
    EXPECT_TRUE(eth0.containsNic());
    EXPECT_EQ(eth0.getModeStr(), "dhcp");
    eth0.setModeStr("static");
    eth0.setAddress("192.0.2.7");
    eth0.setNetmask("255.255.255.0");
    eth0.setGateway("192.0.2.1");
    EXPECT_TRUE(eth0.apply());
    const std::string stored = hubdtest::NetTree::Read("/mnt/config/network/ethernet_001122334455.config");
    EXPECT_NE(stored.find("IPv4 = 192.0.2.7/255.255.255.0/192.0.2.1\n"), std::string::npos) << stored;
    EXPECT_EQ(hubdtest::NetTree::Read("/var/lib/connman/ethernet_001122334455.config"), stored);
    NetworkSettings again;
    EXPECT_EQ(again.getModeStr(), "static");
    EXPECT_EQ(again.getAddress(), "192.0.2.7");

    BizConn conn;
    std::vector<protoHubd::net::WifiStatus> seen;
    QObject::connect(&conn, &BizConn::eventWifiStatus,
                     [&](const protoHubd::net::EventWifiStatusChanged& e) { seen.push_back(e.status()); });
    EXPECT_EQ(conn.netProxy.wifiStatus().connstatus(), protoHubd::net::NOTCONFIGURED);
    const std::string club = mock->AddWifi("Club", "idle", 60, true);
    mock->ConnectGoesTo(club, "ready");
    // The event subscription reaches hubd's relay in the background: scan
    // (each scan measures the network again) until a scan's event comes.
    int scans = 0;
    QObject::connect(&conn, &BizConn::eventWifiScanResults, [&] { ++scans; });
    for (int i = 0; i < 150 && scans == 0; ++i) {
        conn.netProxy.wifiScan();
        waitFor([&] { return scans > 0; }, 200);
    }
    ASSERT_GT(scans, 0);
    conn.netProxy.wifiSetNetwork("Club", "club-pass");
    EXPECT_NE(hubdtest::NetTree::Read("/var/lib/connman/wifi.config").find("Name = Club\n"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat("/mnt/config/network/wifi.config", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // hubd's timer sends Connect to the favourite; the stand-in connects it.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& s : seen)
            if (s.connstatus() == protoHubd::net::CONNECTED && s.network().ssid() == "Club") return true;
        return false;
    }, 30000));
    EXPECT_EQ(conn.netProxy.wifiStatus().connstatus(), protoHubd::net::CONNECTED);
    EXPECT_EQ(conn.netProxy.wifiStatus().network().signallevel(), 70);
}

}  // namespace
