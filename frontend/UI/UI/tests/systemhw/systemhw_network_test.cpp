// Wi-Fi, Bluetooth, network information and drives of the system facade
// over a hubd double on hubd's fixed ports; the GUI thread never waits for it.
#include "GuiProbe.h"
#include "OwnerOnlySettings.h"
#include "SystemHw.h"
#include "Wait.h"
#include "hubd_double.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <QFileInfo>

#include <gtest/gtest.h>
#include <thread>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace Vt::Korvex::UI;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdService;
namespace net = protoHubd::net;
namespace bt = protoHubd::bt;

namespace {

// Runs a SystemHw against a hubd double in the same process and checks what it asks of hubd,
// shows, stores and logs. The double answers on a thread of its own from state the test sets,
// while the test's thread plays the GUI thread. A test acts on the facade, waits in settled()
// until the answers have been applied, and then reads the facade, its signals and the double's
// list of requests. Some tests also hold the answers back and use the probe to see that the GUI
// thread kept running. Log lines are collected under a mutex, mainly to show that secrets stay out
// of them.
QStringList logLines;
std::mutex logMutex;
// Qt calls the message handler in whichever thread logs, so workers and the test share the list
// through the mutex.
void recordLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.append(text);
}
bool logged(const QString& part)
{
    std::lock_guard<std::mutex> lock(logMutex);
    for (const auto& line : logLines)
        if (line.contains(part))
            return true;
    return false;
}

// Permission bits only, or -1 when the file cannot be read with stat, which no expected mode
// equals.
int modeOf(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

Frames okReply()
{
    // Calling mutable_ok() is what marks the answer as ok; the message inside stays empty.
    net::Reply r;
    r.mutable_ok();
    return {HubdDouble::serialize(r)};
}

Frames errorReply()
{
    net::Reply r;
    r.mutable_error()->set_message("refused");
    return {HubdDouble::serialize(r)};
}

net::Request parseNet(const Frames& f)
{
    net::Request r;
    r.ParseFromString(f.at(0));
    return r;
}

class SystemHwNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The address and time-out are set, and both handlers installed, before the facade is
        // built, so its first request already finds them. Tests that hold answers back raise the
        // time-out afterwards.
        qApp->setProperty("MQ_ADDRESS", "127.0.0.1");
        qApp->setProperty("MQ_TIMEOUT", 1000);
        ASSERT_TRUE(dir.isValid());
        settingsFile = dir.filePath("config/Lumora.ini");
        mediaDir = dir.filePath("media");
        // Only the media folder is made. The settings file and its folder are left out, so a test
        // can tell from the file's existence whether the facade has written anything.
        QDir().mkpath(mediaDir);
        hubd.setHandler(HubdService::Net, [this](const Frames& f) { return netReply(parseNet(f)); });
        hubd.setHandler(HubdService::Bt, [this](const Frames& f) { return btReply(f); });
        hw = std::make_unique<SystemHw>(nullptr, settingsFile, mediaDir);
        // Messages are kept as one string each, text and colour here, text and milliseconds for
        // the boxes, so that a test can compare them whole.
        hw->showInfo = [this](const QString& t, int, const QString& c) { infos.append(t + " " + c); };
        hw->showMessageBox = [this](const QString& t, int ms) { boxes.append(t + " " + QString::number(ms)); };
        logLines.clear();
        previous = qInstallMessageHandler(recordLog);
    }
    void TearDown() override
    {
        // The facade goes first, while the double can still answer it and while its last messages
        // still reach recordLog; only then is the former handler put back.
        hw.reset();
        qInstallMessageHandler(previous);
    }

    // Answers for the double, on its thread. The lock covers the address strings, which the test's
    // thread changes through setEth0.
    Frames netReply(const net::Request& req)
    {
        std::lock_guard<std::mutex> lock(hubdState);
        switch (req.msg_case()) {
        case net::Request::kEnableWifi:
            return refuseEnable ? errorReply() : okReply();
        case net::Request::kGetNetworkInterfaces: {
            net::Reply r;
            // eth0 is the only interface hubd knows here. With an empty address it is still listed
            // but carries no address entry, which is the case of an interface without a network.
            auto* phy = r.mutable_getnetworkinterfaces()->add_list();
            phy->set_name("eth0");
            if (!eth0Address.isEmpty()) {
                auto* a = phy->add_ipaddrs();
                a->set_ip(eth0Address.toStdString());
                a->set_netmask(eth0Mask.toStdString());
            }
            return {HubdDouble::serialize(r)};
        }
        case net::Request::kGetNetworkInterfaceIPCfg: {
            // Another name, such as wlan0, is answered with an error, so the facade has no mode to
            // show for it.
            if (req.getnetworkinterfaceipcfg().name() != "eth0")
                return errorReply();
            net::Reply r;
            r.mutable_getnetworkinterfaceipcfg()->mutable_config()->set_mode(eth0Mode);
            return {HubdDouble::serialize(r)};
        }
        case net::Request::kWifiStatus: {
            net::Reply r;
            r.mutable_wifistatus()->mutable_status()->set_connstatus(statusForSelected);
            return {HubdDouble::serialize(r)};
        }
        default:
            return okReply();
        }
    }

    // Reports btOn for a status request and accepts anything else without changing btOn. A
    // switch-on therefore shows in a later status only if the test sets btOn itself.
    Frames btReply(const Frames& f)
    {
        bt::Request req;
        req.ParseFromString(f.at(0));
        bt::Reply r;
        if (req.msg_case() == bt::Request::kStatus)
            r.mutable_status()->set_enabled(btOn);
        else
            r.mutable_ok();
        return {HubdDouble::serialize(r)};
    }

    void setEth0(const QString& address, const QString& mask)
    {
        // Both strings change under one lock, so that no answer pairs a new address with an old
        // netmask.
        std::lock_guard<std::mutex> lock(hubdState);
        eth0Address = address;
        eth0Mask = mask;
    }

    // Every request sent has been answered and applied in this thread.
    bool settled() { return rt::waitFor([&] { return hw->hubdSettled(); }, 20000); }

    // hubd holds every request until the GUI thread (this one) has turned
    // its event loop; the clients' time-out is longer than that hold.
    void probeEveryRequest()
    {
        qApp->setProperty("MQ_TIMEOUT", 6000);
        hubd.setHandler(HubdService::Net, [this](const Frames& f) {
            // Runs on the double's thread before the answer is made, so a GUI thread that waits
            // for this answer cannot turn its loop and is counted as a stall.
            probe.check();
            return netReply(parseNet(f));
        });
        hubd.setHandler(HubdService::Bt, [this](const Frames& f) {
            probe.check();
            return btReply(f);
        });
    }

    // Counts the requests of one kind since the test began, as the double is new for each test;
    // the comparison adds 1 or 0. Call it after settled(), or requests still on their way are
    // missed.
    size_t netRequests(net::Request::MsgCase which)
    {
        size_t n = 0;
        for (const auto& f : hubd.requests(HubdService::Net))
            n += parseNet(f).msg_case() == which;
        return n;
    }
    size_t btRequests(bt::Request::MsgCase which)
    {
        size_t n = 0;
        for (const auto& f : hubd.requests(HubdService::Bt)) {
            bt::Request r;
            r.ParseFromString(f.at(0));
            n += r.msg_case() == which;
        }
        return n;
    }

    // The double and the temporary folder are declared before the facade, so they are still there
    // when it is destroyed.
    HubdDouble hubd;
    QTemporaryDir dir;
    QString settingsFile;
    QString mediaDir;
    std::unique_ptr<SystemHw> hw;
    QStringList infos;
    QStringList boxes;
    // Single values that the test sets while the double's thread reads them are atomic; the two
    // strings further down need the mutex instead.
    std::atomic<bool> btOn{false};
    std::atomic<bool> refuseEnable{false};
    std::atomic<net::WifiConnectionStatus> statusForSelected{net::CONNECTED};
    std::atomic<net::PhyIfIPCfgMode> eth0Mode{net::DHCP};
    std::mutex hubdState;
    QString eth0Address = "192.168.1.10";
    QString eth0Mask = "255.255.255.0";
    QtMessageHandler previous = nullptr;
    rt::GuiProbe probe;
};

TEST_F(SystemHwNetworkTest, ScanQualityTable)
{
    const struct {
        int level;
        // The values sit on both sides of the limits: 39 and 40, 52 and 53, 89 and 90. A limit
        // moved by one changes a row.
        const char* quality;
    } cases[] = {{39, "Unusable"}, {40, "Not Good"}, {52, "Okay"}, {53, "Very good"}, {89, "Very good"}, {90, "Perfect"}};
    net::EventWifiScanResultChanged event;
    for (const auto& c : cases) {
        auto* n = event.add_list();
        n->set_ssid("net" + std::to_string(c.level));
        n->set_signallevel(c.level);
    }
    QSignalSpy done(hw.get(), &SystemHw::wifiScanResultsDone);
    hw->onEventWifiScanResults(event);
    // No network in this event is marked as selected, so the list is complete at once and the test
    // need not wait for hubd.
    EXPECT_EQ(done.count(), 1);
    const auto list = hw->getListWifiNetwork();
    ASSERT_EQ(list.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list[i].toMap().value("Quality").toString(), cases[i].quality) << cases[i].level;
        EXPECT_EQ(list[i].toMap().value("SignalLevel").toInt(), cases[i].level);
        EXPECT_FALSE(list[i].toMap().value("Selected").toBool());
    }
}

TEST_F(SystemHwNetworkTest, SelectedNetworkFollowsTheConnectionState)
{
    const struct {
        net::WifiConnectionStatus state;
        bool selected;
        // All three events carry level 70 and the selected mark; only hubd's status differs.
        // Disconnected keeps the mark but shows level 0, and associating loses both.
        int level;
    } cases[] = {{net::CONNECTED, true, 70}, {net::DISCONNECTED, true, 0}, {net::ASSOCIATION, false, 0}};
    for (const auto& c : cases) {
        statusForSelected = c.state;
        net::EventWifiScanResultChanged event;
        auto* n = event.add_list();
        n->set_ssid("home");
        n->set_signallevel(70);
        n->set_selected(true);
        hw->onEventWifiScanResults(event);
        // The scan result makes the facade ask hubd for the status. Before that answer is applied,
        // the list still follows the state reported earlier.
        ASSERT_TRUE(settled());
        EXPECT_EQ(hw->getListWifiNetwork().at(0).toMap().value("Selected").toBool(), c.selected) << c.state;
        EXPECT_EQ(hw->wifiSignalLevel, c.level) << c.state;
    }
}

TEST_F(SystemHwNetworkTest, StatusTable)
{
    auto status = [](net::WifiConnectionStatus s, int level) {
        net::WifiStatus st;
        st.set_connstatus(s);
        st.mutable_network()->set_signallevel(level);
        return st;
    };
    hw->setWifiStatus(status(net::CONNECTED, 70));
    EXPECT_EQ(hw->wifiStatusString, "Connected");
    EXPECT_EQ(hw->wifiSignalLevel, 70);
    // The spies start after the first status, so they count just the change from connected to
    // disconnected: one signal for the text and one for the level.
    QSignalSpy text(hw.get(), &SystemHw::wifiStatusChanged);
    QSignalSpy level(hw.get(), &SystemHw::wifiSignalLevelChanged);
    // The message still says 70, but without a connection the level shown is 0.
    hw->setWifiStatus(status(net::DISCONNECTED, 70));
    EXPECT_EQ(hw->wifiStatusString, "Disconnected");
    EXPECT_EQ(hw->wifiSignalLevel, 0);
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(level.count(), 1);
    const struct {
        int state;
        const char* text;
    } names[] = {{1, "Not configured"}, {3, "Connect Failed"}, {5, "Associating"}, {6, "Configuring"}, {0, "Disabled"}};
    for (const auto& n : names) {
        hw->setWifiStatus(status(static_cast<net::WifiConnectionStatus>(n.state), 0));
        EXPECT_EQ(hw->wifiStatusString, n.text);
    }
}

TEST_F(SystemHwNetworkTest, WifiSwitchOnIsSentOnce)
{
    QSignalSpy changed(hw.get(), &SystemHw::isWifiEnabledChanged);
    hw->setWifiEnabled(true);
    // Comes before the first switch-on has been answered, so the facade must know of the one under
    // way and not just compare with the flag.
    hw->setWifiEnabled(true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(netRequests(net::Request::kEnableWifi), 1u);
    EXPECT_TRUE(hw->getWifiEnabled());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(QSettings(settingsFile, QSettings::IniFormat).value("IsWifiEnabled").toBool());
}

// The remote command thread's switches do their work in the facade's thread.
TEST_F(SystemHwNetworkTest, SwitchesOfOtherThreadsRunInTheFacadesThread)
{
    std::vector<QThread*> emittedIn;
    // Connected without a receiver object, so the lambda runs directly in the thread that emits,
    // and that is the thread recorded.
    QObject::connect(hw.get(), &SystemHw::isWifiEnabledChanged, [&] { emittedIn.push_back(QThread::currentThread()); });
    std::atomic<bool> done{false};
    std::thread caller([&] {
        hw->setWifiEnabled(true);
        hw->setWifiPassword(QStringLiteral("Hall"), QStringLiteral("secret"));
        done = true;
    });
    // This thread has to wait here rather than in join(): the work of both calls is handed to it,
    // and it can only do that work while it is not blocked.
    ASSERT_TRUE(rt::waitFor([&] { return done && !emittedIn.empty() && hw->hubdSettled(); }, 20000));
    caller.join();
    ASSERT_EQ(emittedIn.size(), 1u);
    EXPECT_EQ(emittedIn[0], qApp->thread());
    EXPECT_TRUE(hw->getWifiEnabled());
    EXPECT_EQ(hw->getWifiPassword(QStringLiteral("Hall")), QStringLiteral("secret"));
}

TEST_F(SystemHwNetworkTest, RefusedSwitchOnKeepsTheFlagAndIsAskedAgain)
{
    refuseEnable = true;
    QSignalSpy changed(hw.get(), &SystemHw::isWifiEnabledChanged);
    hw->setWifiEnabled(true);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(hw->getWifiEnabled());
    EXPECT_EQ(changed.count(), 0);
    // A refused switch-on is not stored either. The folder started without a settings file, and
    // there is still none.
    EXPECT_FALSE(QFile::exists(settingsFile));
    refuseEnable = false;
    hw->setWifiEnabled(true);
    ASSERT_TRUE(settled());
    // The flag stayed off, so the same call is a real change again and goes out as a second
    // request.
    EXPECT_EQ(netRequests(net::Request::kEnableWifi), 2u);
    EXPECT_TRUE(hw->getWifiEnabled());
}

TEST_F(SystemHwNetworkTest, PassphrasesStoredOwnerOnly)
{
    EXPECT_EQ(hw->getWifiPassword("unknown"), "");
    // Reading a passphrase that is not there must not create the file.
    EXPECT_FALSE(QFile::exists(settingsFile));
    // The passphrase holds characters that mean something in an INI file (= and ;) and in JSON
    // (the quote). It is stored as JSON text, where only the quote needs a backslash.
    hw->setWifiPassword("home", "se=cr;et\"pass");
    EXPECT_EQ(modeOf(settingsFile), 0600);
    EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value("WifiPasswords").toString(),
              "{\"home\":\"se=cr;et\\\"pass\"}");
    // A later unrelated write replaces the file: still owner-only.
    hw->setWifiEnabled(true);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(QSettings(settingsFile, QSettings::IniFormat).value("IsWifiEnabled").toBool());
    EXPECT_EQ(modeOf(settingsFile), 0600);
    // A second facade on the same file shows that the passphrase survives on disk and is not just
    // remembered by the first.
    SystemHw again(nullptr, settingsFile, mediaDir);
    EXPECT_EQ(again.getWifiPassword("home"), "se=cr;et\"pass");
    EXPECT_FALSE(logged("se=cr"));
}

// A device whose name is only its address gets no message on connecting and a nameless one on
// disconnecting. The name a:b has a colon too but is no address, so it is shown like an ordinary
// name.
TEST_F(SystemHwNetworkTest, BareAddressesShowNoName)
{
    auto device = [](const char* name) {
        bt::BTDeviceInfo d;
        d.set_name(name);
        d.set_status(bt::BT_CONNECTED);
        return d;
    };
    const struct {
        const char* name;
        const char* connected;     // empty: no message
        const char* disconnected;
    } cases[] = {
        {"00:11:22:AA:BB:CC", "", "BT Device is disconnected #d29730"},
        {"Timer 7", "BT Device Timer 7 is connected #007743", "BT Device Timer 7 is disconnected #d29730"},
        {"a:b", "BT Device a:b is connected #007743", "BT Device a:b is disconnected #d29730"},
    };
    for (const auto& c : cases) {
        infos.clear();
        bt::EvtDeviceConnected connected;
        *connected.mutable_device() = device(c.name);
        hw->onEventBTConnected(connected);
        EXPECT_EQ(infos.join("|"), c.connected) << c.name;
        EXPECT_TRUE(hw->isBluetoothDeviceConnected);
        infos.clear();
        bt::EvtDeviceDisconnected gone;
        *gone.mutable_device() = device(c.name);
        hw->onEventBTDisconnected(gone);
        EXPECT_EQ(infos.join("|"), c.disconnected) << c.name;
        EXPECT_FALSE(hw->isBluetoothDeviceConnected);
        infos.clear();
        bt::EvtDeviceChanged changedEvent;
        changedEvent.set_action(bt::EvtDeviceChanged::UPDATED);
        *changedEvent.mutable_device() = device(c.name);
        // An update that says connected counts as a connection: after the disconnection before it,
        // the message comes again.
        hw->onEventBTDeviceChanged(changedEvent);
        // Only the messages leave an address out; the stored name keeps it.
        EXPECT_EQ(hw->bluetoothDeviceConnectedName, c.name);
        EXPECT_EQ(infos.join("|"), c.connected) << c.name;
        // Brings the facade back to disconnected, so that the next row starts from the same state.
        hw->onEventBTDisconnected(gone);
    }
}

// The passkey is shown with all six digits, as the other device asks for
// them (leading zeros too), and never logged.
TEST_F(SystemHwNetworkTest, PasskeyShowsSixDigits)
{
    // The passkey comes as a number, so leading zeros are lost and have to be put back: 35080 is
    // shown as 035080 and 0 as six zeros.
    const struct {
        uint32_t passkey;
        const char* shown;
    } cases[] = {{123456, "123456"}, {35080, "035080"}, {7, "000007"}, {0, "000000"}, {999999, "999999"}};
    for (const auto& c : cases) {
        boxes.clear();
        bt::EvtPairingShowPasskey passkey;
        passkey.set_passkey(c.passkey);
        hw->onEventBTPairingShowPasskey(passkey);
        ASSERT_EQ(boxes.size(), 1) << c.shown;
        // The last part is the time the box stays, 20000 ms.
        EXPECT_EQ(boxes[0].toStdString(), std::string("Bluetooth password:\n") + c.shown + " 20000");
        EXPECT_FALSE(logged(c.shown)) << c.shown;
    }
}

TEST_F(SystemHwNetworkTest, SameNetworkTable)
{
    const struct {
        const char* ip;
        const char* mask;
        const char* address;
        bool same;
        bool invalidLogged;
    } cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.20", true, false},
        {"192.168.1.10", "255.255.255.0", "192.168.2.20", false, false},
        {"", "", "192.168.1.20", false, true},
        {"192.168.1.10", "255.255.255.0", "not an address", false, false},
        {"192.168.1.10", "255.255.255.0", "192.168.1.300", false, false},
        {"10.0.0.1", "255.0.0.0", "10.200.3.4", true, false},
    };
    // The remote command thread gets hubd's answer; the screens (this
    // thread) the facade's last reading, fresh once it has come.
    auto inCommandThread = [&](const std::function<void()>& f) {
        std::thread command(f);
        // Joins at once, with this thread blocked, so it also shows that such a call needs nothing
        // from the GUI thread.
        command.join();
    };
    for (const auto& c : cases) {
        setEth0(c.ip, c.mask);
        logLines.clear();
        inCommandThread([&] {
            EXPECT_EQ(hw->isInSameNetwork(c.address, "eth0"), c.same) << c.ip << " " << c.address;
        });
        EXPECT_EQ(logged("Invalid address respectively netmask passed"), c.invalidLogged) << c.ip;
        // Asks for a new reading and ignores the result, which may still be that of the row
        // before. Only after settled() does the next call see this row's address.
        hw->isInSameNetwork(c.address, "eth0");
        ASSERT_TRUE(settled());
        // The call above may have logged about the old reading; cleared, so the check counts only
        // the next call.
        logLines.clear();
        EXPECT_EQ(hw->isInSameNetwork(c.address, "eth0"), c.same) << c.ip << " " << c.address;
        EXPECT_EQ(logged("Invalid address respectively netmask passed"), c.invalidLogged) << c.ip;
    }
    setEth0("192.168.1.10", "255.255.255.0");
    inCommandThread([&] {
        EXPECT_EQ(hw->getCurrentIPAddress("eth0"), "192.168.1.10");
        EXPECT_EQ(hw->getCurrentSubnetMask("eth0"), "255.255.255.0");
        EXPECT_EQ(hw->getCurrentModeStr("eth0"), "dhcp");
        // An unknown interface gives an empty string, not an error.
        EXPECT_EQ(hw->getCurrentIPAddress("wlan9"), "");
    });
}

TEST_F(SystemHwNetworkTest, DrivesOnAMediaRoot)
{
    QDir(mediaDir).mkdir("usb1");
    QDir(mediaDir).mkdir("usb2");
    // A plain file in the media folder is not a drive and must not be listed.
    QFile(mediaDir + "/file").open(QIODevice::WriteOnly);
    auto list = hw->drives();
    // The order in which the folders are listed does not matter, so they are sorted before
    // comparing.
    list.sort();
    EXPECT_EQ(list, QStringList({mediaDir + "/usb1", mediaDir + "/usb2"}));
    QSignalSpy changed(hw.get(), &SystemHw::devicesConnectedChanged);
    hw->checkForDriveChanges();
    EXPECT_EQ(changed.count(), 0);
    // One drive goes and another comes, so the number stays at two: a comparison of counts alone
    // would miss the change.
    QDir(mediaDir).rmdir("usb2");
    QDir(mediaDir).mkdir("usb3");
    hw->checkForDriveChanges();
    EXPECT_EQ(changed.count(), 1);
    QDir(mediaDir).mkdir("usb4");
    hw->checkForDriveChanges();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(hw->mountedVolumes().isEmpty());
}

TEST_F(SystemHwNetworkTest, ScreensRunWhileARetryWaitsForHubd)
{
    // hubd holds the switch-on: the retry waits on the worker, the GUI
    // thread's timers keep firing, and no second try piles up meanwhile.
    // The hold is shared with hubd's thread and ends with the test at the
    // latest, so that a failing check does not leave hubd held for ever.
    struct Hold {
        // While this is true the handler keeps its answer; the counter beside it takes in the
        // request being held as well.
        std::atomic<bool> on{true};
        std::atomic<int> asked{0};
    };
    const auto held = std::make_shared<Hold>();
    // Ends the hold when the test body is left, also through a failed ASSERT, which returns early.
    struct Release {
        std::shared_ptr<Hold> held;
        ~Release() { held->on = false; }
    } release{held};
    std::atomic<bool>& hold = held->on;
    std::atomic<int>& asked = held->asked;
    // Takes its own share of the hold, because the double belongs to the fixture and can still be
    // in this handler after the test's local variables are gone.
    hubd.setHandler(HubdService::Bt, [this, held](const Frames& f) {
        // Only the first request probes the GUI thread, which is why exactly one check is expected
        // at the end.
        if (++held->asked == 1)
            probe.check();
        while (held->on)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Set before the answer, so that the status request which follows the switch-on reports
        // Bluetooth as on and the retry can end.
        btOn = true;
        return btReply(f);
    });
    qApp->setProperty("MQ_TIMEOUT", 6000);
    int ticks = 0;
    QObject::connect(&hw->timerBTEnabled, &QTimer::timeout, [&] { ++ticks; });
    hw->setRetryInterval(20);
    hw->initNetwork();
    // Ten ticks of the 20 ms timer while the one request is held are ten chances to queue another
    // try. The time-out of 6000 ms keeps the held request from being given up meanwhile.
    ASSERT_TRUE(rt::waitFor([&] { return asked > 0 && ticks >= 10; }, 10000)) << ticks;
    EXPECT_EQ(asked, 1);  // one in flight
    hold = false;
    EXPECT_TRUE(rt::waitFor([&] { return hw->bluetoothEnabledShown() && !hw->retryRunning(); }, 10000))
        << logLines.join("\n").toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(asked, 2);  // that one try's switch-on and status, no try queued behind it
    EXPECT_EQ(probe.checks(), 1);
    EXPECT_EQ(probe.stalls(), 0);
}

// The general settings page reads the address, netmask and mode of eth0 and
// wlan0 whenever it builds its rows: the last values at once, hubd asked on
// the worker, the news announced.
TEST_F(SystemHwNetworkTest, NetworkInfoForTheScreensNeverWaitsForHubd)
{
    probeEveryRequest();
    QSignalSpy news(hw.get(), &SystemHw::networkInfoChanged);
    auto page = [&](const QString& nic) {
        return hw->getCurrentIPAddress(nic) + "|" + hw->getCurrentSubnetMask(nic) + "|" + hw->getCurrentModeStr(nic);
    };
    // Nothing has been read yet, so the page is blank; these calls are what asks hubd for the
    // first values.
    EXPECT_EQ(page("eth0"), "||");
    EXPECT_EQ(page("wlan0"), "||");
    ASSERT_TRUE(settled());
    EXPECT_EQ(page("eth0"), "192.168.1.10|255.255.255.0|dhcp");
    EXPECT_EQ(page("wlan0"), "||");  // hubd knows no wlan0 here
    EXPECT_EQ(news.count(), 2);      // eth0's and wlan0's first reading

    // A change in hubd reaches the page with the next reading; asking again
    // before that reading is back queues no second one.
    ASSERT_TRUE(settled());  // the readings the checks above asked for
    setEth0("10.0.0.7", "255.0.0.0");
    eth0Mode = net::STATIC;
    // Counted before the change is asked for, so the limit further down applies to the two page
    // reads that follow.
    const size_t before = netRequests(net::Request::kGetNetworkInterfaces);
    page("eth0");
    page("eth0");
    ASSERT_TRUE(settled());
    // At most the reading under way and one queued behind it.
    EXPECT_LE(netRequests(net::Request::kGetNetworkInterfaces), before + 2);
    // One more than before, although up to two readings may have come back: a reading that brings
    // the same values again is not announced.
    EXPECT_EQ(news.count(), 3);
    EXPECT_EQ(page("eth0"), "10.0.0.7|255.0.0.0|static");
    // The page read just before has asked hubd again; its probe has to be finished before the
    // figures are compared.
    ASSERT_TRUE(settled());
    EXPECT_GT(probe.checks(), 0);
    EXPECT_EQ(probe.stalls(), 0);
}

TEST_F(SystemHwNetworkTest, NetworkInfoKeepsItsLastValuesWhileHubdIsSilent)
{
    hw->getCurrentIPAddress("eth0");
    ASSERT_TRUE(settled());
    // No frames means no answer at all, so the request runs into the time-out of 1000 ms set in
    // SetUp.
    hubd.setHandler(HubdService::Net, [](const Frames&) { return Frames{}; });
    QSignalSpy news(hw.get(), &SystemHw::networkInfoChanged);
    EXPECT_EQ(hw->getCurrentIPAddress("eth0"), "192.168.1.10");
    ASSERT_TRUE(settled());
    EXPECT_EQ(hw->getCurrentIPAddress("eth0") + " " + hw->getCurrentSubnetMask("eth0") + " " +
                  hw->getCurrentModeStr("eth0"),
              "192.168.1.10 255.255.255.0 dhcp");
    // A reading that failed changes nothing and is not announced; it only leaves a line in the log
    // with the name of the call.
    EXPECT_EQ(news.count(), 0);
    EXPECT_TRUE(logged("getCurrentIPAddress"));
}

// Timer slots, hubd's event handlers and the screens' invokables run in the
// GUI thread: each only queues its request.
TEST_F(SystemHwNetworkTest, TimerSlotsAndEventHandlersNeverWaitForHubd)
{
    probeEveryRequest();
    btOn = true;
    net::WifiStatus connected;
    connected.set_connstatus(net::CONNECTED);
    // The facade now believes it is connected while hubd will answer associating. The two states
    // differ so that the list shown at once can be told from the one shown after hubd's answer.
    hw->setWifiStatus(connected);
    statusForSelected = net::ASSOCIATION;
    net::EventWifiScanResultChanged scan;
    auto* home = scan.add_list();
    home->set_ssid("home");
    home->set_signallevel(70);
    home->set_selected(true);
    QSignalSpy listed(hw.get(), &SystemHw::wifiScanResultsDone);
    QSignalSpy bluetooth(hw.get(), &SystemHw::isBluetoothEnabledChanged);
    // One action in the GUI thread and the check, made once all is settled, that its request did
    // reach hubd.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<bool()> asked;
    };
    // The order counts: the state read turns Bluetooth on in the facade, and only then is
    // switching it off a change that is announced.
    const Case cases[] = {
        {"periodic scan (timer slot)", [&] { hw->onStartWifiScan(); },
         [&] { return netRequests(net::Request::kWifiScan) == 1; }},
        {"scan result with the selected network", [&] { hw->onEventWifiScanResults(scan); },
         [&] { return netRequests(net::Request::kWifiStatus) == 1; }},
        {"Bluetooth state read", [&] { EXPECT_FALSE(hw->getBluetoothEnabled()); },
         [&] { return btRequests(bt::Request::kStatus) == 1; }},
        {"Bluetooth switch", [&] { hw->setBluetoothEnabled(false); },
         [&] { return btRequests(bt::Request::kBTDisable) == 1; }},
    };
    for (const auto& c : cases) {
        c.act();
        ASSERT_TRUE(settled()) << c.what;
        EXPECT_TRUE(c.asked()) << c.what;
    }
    // The list shown at once from the state last reported (connected), then
    // again with hubd's fresh one (still associating).
    ASSERT_EQ(listed.count(), 2);
    // The second list replaces the first: associating takes the selected mark away and sets the
    // level to 0, though the scan said 70.
    const QVariantMap entry = hw->getListWifiNetwork().at(0).toMap();
    EXPECT_FALSE(entry.value("Selected").toBool());
    EXPECT_EQ(hw->wifiSignalLevel, 0);
    EXPECT_EQ(bluetooth.count(), 2);     // on as read, then off as switched
    EXPECT_FALSE(hw->bluetoothEnabledShown());
    // The four cases lead to five requests in all, and each probes the GUI thread once.
    EXPECT_EQ(probe.checks(), 5);
    EXPECT_EQ(probe.stalls(), 0);
}

// The command thread's Wi-Fi and Bluetooth setters hand nothing that waits
// for hubd to the GUI thread.
TEST_F(SystemHwNetworkTest, CommandThreadSwitchesNeverMakeTheGuiThreadWait)
{
    probeEveryRequest();
    std::atomic<bool> done{false};
    std::thread command([&] {
        hw->setWifiEnabled(true);
        hw->setWifiConfig(QStringLiteral("club"), QStringLiteral("s3cret"));
        hw->resetWifiConfig();
        hw->setWifiConfig(QStringLiteral("field"), QStringLiteral("pw"));
        hw->setBluetoothEnabled(true);
        done = true;
    });
    // The GUI thread must stay free while the commands run, since their work may need it; the join
    // follows when they are done.
    ASSERT_TRUE(rt::waitFor([&] { return done && hw->getWifiEnabled() && hw->hubdSettled(); }, 20000));
    command.join();
    ASSERT_TRUE(settled());
    EXPECT_EQ(netRequests(net::Request::kEnableWifi), 1u);
    // The network last asked for is joined; the ones before may be skipped.
    const auto requests = hubd.requests(HubdService::Net);
    // Each set or clear request overwrites the one before, so after the loop this is the last of
    // them. How many were sent is left open, only the last must name the network asked for last.
    net::Request last;
    for (const auto& f : requests) {
        const net::Request r = parseNet(f);
        if (r.msg_case() == net::Request::kSetWifiNetwork || r.msg_case() == net::Request::kClearWifiNetwork)
            last = r;
    }
    ASSERT_EQ(last.msg_case(), net::Request::kSetWifiNetwork);
    EXPECT_EQ(last.setwifinetwork().ssid(), "field");
    EXPECT_EQ(btRequests(bt::Request::kBTEnable), 1u);
    // btOn is still false here, so Bluetooth is shown as on because hubd accepted the switch, not
    // because a status said so.
    EXPECT_TRUE(hw->bluetoothEnabledShown());
    EXPECT_GT(probe.checks(), 0);
    EXPECT_EQ(probe.stalls(), 0);
    EXPECT_FALSE(logged("s3cret"));
}

// Wi-Fi saved as on but never coming up: Bluetooth still comes on.
TEST_F(SystemHwNetworkTest, WifiRetryDoesNotStarveBluetooth)
{
    // Written before initNetwork(), which takes from the file that Wi-Fi should be on.
    OwnerOnlySettings::write(settingsFile, [](QSettings& s) { s.setValue("IsWifiEnabled", true); });
    // hubd accepts the switch-on but keeps reporting Wi-Fi as disabled, so the Wi-Fi retry never
    // succeeds and its timer is still running when Bluetooth's has stopped.
    statusForSelected = net::DISABLED;
    btOn = true;
    hw->setRetryInterval(20);
    hw->initNetwork();
    EXPECT_TRUE(rt::waitFor([&] { return hw->bluetoothEnabledShown() && !hw->timerBTEnabled.isActive(); }, 10000))
        << "Bluetooth tries: " << btRequests(bt::Request::kBTEnable);
    EXPECT_TRUE(hw->timerWifiEnabled.isActive());
    EXPECT_GE(netRequests(net::Request::kEnableWifi), 1u);
    EXPECT_FALSE(hw->getWifiEnabled());
}

// The user's switch during the start-up retry is the last word.
TEST_F(SystemHwNetworkTest, SwitchingWifiOffEndsTheStartUpRetry)
{
    OwnerOnlySettings::write(settingsFile, [](QSettings& s) { s.setValue("IsWifiEnabled", true); });
    statusForSelected = net::DISABLED;
    hw->setRetryInterval(20);
    hw->initNetwork();
    // A second request proves that the retry is really repeating before the user's switch is made
    // to end it.
    ASSERT_TRUE(rt::waitFor([&] { return netRequests(net::Request::kEnableWifi) >= 2; }, 10000));
    // Starts before the switch-off: Wi-Fi was never up, so switching it off must not announce a
    // change either.
    QSignalSpy changed(hw.get(), &SystemHw::isWifiEnabledChanged);
    hw->setWifiEnabled(false);
    ASSERT_TRUE(settled());
    // hubd would now bring Wi-Fi up if asked again.
    statusForSelected = net::CONNECTED;
    int ticks = 0;
    // Bluetooth's timer serves as the clock: btOn is false, so it goes on retrying, and ten of its
    // ticks leave a leftover Wi-Fi try time to go out.
    QObject::connect(&hw->timerBTEnabled, &QTimer::timeout, [&] { ++ticks; });
    ASSERT_TRUE(rt::waitFor([&] { return ticks >= 10 || !hw->timerBTEnabled.isActive(); }, 10000));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(hw->timerWifiEnabled.isActive());
    EXPECT_FALSE(hw->getWifiEnabled());
    // Keeps the last on or off request in the order listed. If a retry had slipped in after the
    // user's switch, it would end as a switch-on.
    net::Request::MsgCase lastSwitch = net::Request::MSG_NOT_SET;
    for (const auto& f : hubd.requests(HubdService::Net)) {
        const auto which = parseNet(f).msg_case();
        if (which == net::Request::kEnableWifi || which == net::Request::kDisableWifi)
            lastSwitch = which;
    }
    EXPECT_EQ(lastSwitch, net::Request::kDisableWifi);
    EXPECT_FALSE(QSettings(settingsFile, QSettings::IniFormat).value("IsWifiEnabled").toBool());
    EXPECT_EQ(changed.count(), 0);  // never shown as on
}

// Going away while hubd is slow: the request in flight is the last one,
// the rest of its try is not sent.
TEST_F(SystemHwNetworkTest, DestructionSendsNothingAfterTheRequestInFlight)
{
    std::atomic<bool> goingAway{false};
    // Counted on arrival, because the double lists a request only after answering it and so cannot
    // show that one is being held.
    std::atomic<int> arrived{0};
    hubd.setHandler(HubdService::Bt, [&](const Frames& f) {
        ++arrived;
        // The switch-on is answered only once the facade is being destroyed
        // (and the 200 ms let it ask its workers to stop).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Bounded to five seconds, so that a test which fails before it sets the flag does not
        // leave the double stuck.
        while (!goingAway && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return btReply(f);
    });
    qApp->setProperty("MQ_TIMEOUT", 6000);
    hw->setRetryInterval(20);
    hw->initNetwork();
    ASSERT_TRUE(rt::waitFor([&] { return arrived > 0; }, 10000));
    // Raised before the reset, so that the held answer comes while the facade is going away. Its
    // 200 ms delay leaves the destructor time to act before a worker could send the next request.
    goingAway = true;
    hw.reset();
    // The double lists a request once it has answered it (to nobody now).
    ASSERT_TRUE(hubd.waitRequests(HubdService::Bt, 1));
    const auto sent = hubd.requests(HubdService::Bt);
    // A complete try is a switch-on followed by a status request, as the held retry test counts;
    // here just the switch-on may have gone out.
    ASSERT_EQ(sent.size(), 1u);
    bt::Request first;
    first.ParseFromString(sent.at(0).at(0));
    EXPECT_EQ(first.msg_case(), bt::Request::kBTEnable);
}

// Lumora.ini holds passphrases: owner-only whoever made it, and made so
// before a passphrase goes in.
TEST_F(SystemHwNetworkTest, SettingsFileOwnerOnlyWhoeverMadeIt)
{
    // The facade is taken away first, so that the file is made by the other writer alone and not
    // by it.
    hw.reset();
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    {
        // In a block of its own because QSettings writes its changes out at the latest when it is
        // destroyed; the file has to exist before its mode is changed.
        QSettings other(settingsFile, QSettings::IniFormat);  // another writer, default mode
        other.setValue("WifiPasswords", "{\"home\":\"old\"}");
    }
    ::chmod(QFile::encodeName(settingsFile).constData(), 0644);
    hw = std::make_unique<SystemHw>(nullptr, settingsFile, mediaDir);
    // Building the facade is enough to narrow the mode from 0644 to 0600, and the content stays
    // readable to it.
    EXPECT_EQ(modeOf(settingsFile), 0600);
    EXPECT_EQ(hw->getWifiPassword("home"), "old");

    ::chmod(QFile::encodeName(settingsFile).constData(), 0644);
    // Read inside the callback, before the value is set. Checking the mode only afterwards would
    // not show that the file was already owner-only when the passphrase went in.
    int modeWhileWriting = -1;
    EXPECT_TRUE(OwnerOnlySettings::write(settingsFile, [&](QSettings& s) {
        modeWhileWriting = modeOf(settingsFile);
        s.setValue("WifiPasswords", "{\"home\":\"new\"}");
    }));
    EXPECT_EQ(modeWhileWriting, 0600);
    EXPECT_EQ(modeOf(settingsFile), 0600);
}

}  // namespace
