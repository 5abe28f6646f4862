// Network settings object against the hubd double's network service.

#include <gtest/gtest.h>

#include <QVariant>

#include <map>
#include <memory>

#include "bizconn.h"
#include "hubd_double.h"
#include "networksettings.h"
#include "qt_test_env.h"

using Vt::Korvex::BizMQ::NetworkSettings;
using Vt::Korvex::Exceptions::VtException;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdService;

namespace net = protoHubd::net;

namespace {

// The stored configurations of hubd's network service, as far as these
// tests need them: an adapter it does not know is an error, and every
// mode but STATIC is stored as dhcp.
class NetService {
public:
    // The handler captures this and works directly on stored, so a test can change what the next
    // read returns and can inspect what a write left behind. The object must therefore stay at one
    // address for as long as the handler may be called.
    explicit NetService(HubdDouble& hub) {
        net::PhyIfIPCfg eth0;
        eth0.set_mode(net::STATIC);
        eth0.set_ip_address("192.168.1.10");
        eth0.set_netmask("255.255.255.0");
        eth0.set_gateway("192.168.1.1");
        stored["eth0"] = eth0;
        hub.setHandler(HubdService::Net, [this](const Frames& frames) -> Frames {
            net::Request req;
            net::Reply reply;
            // Only the first frame is parsed, and at(0) throws if the message has no frames.
            req.ParseFromString(frames.at(0));
            if (req.has_getnetworkinterfaceipcfg()) {
                auto it = stored.find(req.getnetworkinterfaceipcfg().name());
                if (it == stored.end()) {
                    // PropertiesNeverThrow matches this name and message literally in the client's
                    // log line, so changing either text breaks that test.
                    reply.mutable_error()->set_name("RequestFailed");
                    reply.mutable_error()->set_message("Interface " + req.getnetworkinterfaceipcfg().name() +
                                                       " does not exist");
                } else {
                    *reply.mutable_getnetworkinterfaceipcfg()->mutable_config() = it->second;
                }
            } else if (req.has_setnetworkinterfaceipcfg()) {
                // Works on a copy because the mode may have to change before storing; the other
                // fields go in as sent. A written KORVEXNET is stored as DHCP, which makes the
                // next read differ from what the client sent.
                net::PhyIfIPCfg cfg = req.setnetworkinterfaceipcfg().config();
                if (cfg.mode() != net::STATIC) cfg.set_mode(net::DHCP);
                // Unlike the read branch, operator[] creates an entry for a name not seen before,
                // so a write never fails here.
                stored[req.setnetworkinterfaceipcfg().name()] = cfg;
                reply.mutable_ok();
            } else {
                reply.mutable_ok();
            }
            return {HubdDouble::serialize(reply)};
        });
    }
    std::map<std::string, net::PhyIfIPCfg> stored;
};

class NetworkSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hub comes first because the NetService constructor registers its handler on it.
        // gtest builds a new fixture for each test, so no stored configuration or request count
        // carries over.
        hub = std::make_unique<HubdDouble>();
        service = std::make_unique<NetService>(*hub);
    }
    size_t requests() const { return hub->requests(HubdService::Net).size(); }
    net::Request lastRequest() const {
        net::Request req;
        // Needs at least one recorded request, since back() on an empty list is undefined.
        req.ParseFromString(hub->requests(HubdService::Net).back().at(0));
        return req;
    }

    // Held by pointer so that a test can reset it midway and leave the client with nobody to
    // answer.
    std::unique_ptr<HubdDouble> hub;
    std::unique_ptr<NetService> service;
};

}  // namespace

TEST_F(NetworkSettingsTest, ReadsOnceWhenFirstNeeded) {
    NetworkSettings settings;
    EXPECT_EQ(settings.networkInterfaceName(), QStringLiteral("eth0"));
    // Asking for the adapter name must not cost a request; the first getter that needs a
    // configuration value sends it.
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(settings.getAddress(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(settings.getNetmask(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(settings.getGateway(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(settings.getModeStr(), QStringLiteral("static"));
    // Four getters, one request: the first one loads the whole configuration and the others use
    // it.
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(lastRequest().getnetworkinterfaceipcfg().name(), "eth0");

    // refresh reads again and takes hubd's values without signals.
    service->stored["eth0"].set_ip_address("10.1.1.1");
    int emitted = 0;
    QObject::connect(&settings, &NetworkSettings::ipAddressChanged, [&] { ++emitted; });
    settings.refresh();
    EXPECT_EQ(settings.getAddress(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(emitted, 0);
}

TEST_F(NetworkSettingsTest, SetterOnAnUnreadObjectReadsFirst) {
    NetworkSettings settings(nullptr, QStringLiteral("eth0"));
    int emitted = 0;
    QObject::connect(&settings, &NetworkSettings::ipAddressChanged, [&] { ++emitted; });
    settings.setAddress(QStringLiteral("10.0.0.5"));
    settings.setAddress(QStringLiteral("10.0.0.5"));
    // The first setter triggers the read and the second finds the object already loaded.
    EXPECT_EQ(requests(), 1u);
    // Both calls carry the same address, yet each one emits: the signal reports the call, not a
    // difference in value.
    EXPECT_EQ(emitted, 2);
    EXPECT_EQ(settings.getAddress(), QStringLiteral("10.0.0.5"));
    // The netmask was never set locally, so it can only come from the read that preceded the edit.
    EXPECT_EQ(settings.getNetmask(), QStringLiteral("255.255.255.0"));
    settings.setEmptyGateway();
    EXPECT_EQ(settings.getGateway(), QString());
}

// Mode text is matched without regard to case but as a whole: "dhcp " fails on its trailing blank,
// "korvex" as a mere prefix and "1" as a number. The rejected rows expect STATIC because that is
// what the service holds for eth0, so a failed setter must leave the mode alone.
TEST_F(NetworkSettingsTest, ModeNames) {
    struct Row {
        const char* text;
        bool valid;
        net::PhyIfIPCfgMode mode;
        bool korvexNet;
    } rows[] = {
        {"static", true, net::STATIC, false},
        {"DHCP", true, net::DHCP, false},
        {"Dhcp", true, net::DHCP, false},
        {"korvexnet", true, net::KORVEXNET, true},
        {"korvexnet_master", true, net::KORVEXNET_MASTER, true},
        {"KorvexNet_Master", true, net::KORVEXNET_MASTER, true},
        {"", false, net::STATIC, false},
        {"dhcp ", false, net::STATIC, false},
        {"korvex", false, net::STATIC, false},
        {"1", false, net::STATIC, false},
    };
    for (const auto& row : rows) {
        // A new object for each row keeps one row's mode out of the next. No row calls apply, so
        // the service stays at STATIC throughout.
        NetworkSettings settings;
        QStringList order;
        QObject::connect(&settings, &NetworkSettings::modeChanged, [&] { order << "mode"; });
        QObject::connect(&settings, &NetworkSettings::isKorvexNetModeChanged, [&] { order << "korvex"; });
        if (row.valid) {
            settings.setModeStr(QString::fromLatin1(row.text));
            // Both signals are expected in this order even for "static", where neither the mode
            // nor the korvex flag changes.
            EXPECT_EQ(order, (QStringList{"mode", "korvex"})) << row.text;
        } else {
            try {
                settings.setModeStr(QString::fromLatin1(row.text));
                ADD_FAILURE() << "no exception for '" << row.text << "'";
            } catch (const VtException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Invalid mode"));
            }
            EXPECT_TRUE(order.isEmpty());
        }
        EXPECT_EQ(settings.getMode(), row.mode) << row.text;
        EXPECT_EQ(settings.isKorvexNetMode(), row.korvexNet) << row.text;
    }
    EXPECT_EQ(NetworkSettings::modeToStr(net::KORVEXNET_MASTER), QStringLiteral("korvexnet_master"));
    // A value without a name gives an empty string, not an exception.
    EXPECT_EQ(NetworkSettings::modeToStr(static_cast<net::PhyIfIPCfgMode>(9)), QString());
}

TEST_F(NetworkSettingsTest, ApplyWritesAndShowsWhatHubdKept) {
    NetworkSettings settings;
    settings.setModeStr(QStringLiteral("korvexnet"));
    settings.setAddress(QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(settings.apply());
    const auto& written = service->stored["eth0"];
    EXPECT_EQ(written.ip_address(), "10.0.0.7");
    // The netmask was not set here; it was loaded before the first edit and must be sent back with
    // the changed fields.
    EXPECT_EQ(written.netmask(), "255.255.255.0");
    // hubd stores every non-static mode as dhcp; the object now shows that.
    EXPECT_EQ(settings.getMode(), net::DHCP);
    EXPECT_FALSE(settings.isKorvexNetMode());
}

// An apply before any read must fetch the configuration first, otherwise blank fields would
// overwrite the stored address, netmask and gateway.
TEST_F(NetworkSettingsTest, ApplyOnAnUnreadObjectKeepsHubdsConfiguration) {
    NetworkSettings settings;
    EXPECT_TRUE(settings.apply());
    const auto& written = service->stored["eth0"];
    EXPECT_EQ(written.ip_address(), "192.168.1.10");
    EXPECT_EQ(written.netmask(), "255.255.255.0");
    EXPECT_EQ(written.gateway(), "192.168.1.1");
}

TEST_F(NetworkSettingsTest, ApplyWithHubdGoneKeepsLocalChanges) {
    NetworkSettings settings;
    // The edits come before the hub goes away because the first setter on an unread object needs
    // an answer from it.
    settings.setAddress(QStringLiteral("10.0.0.9"));
    settings.setNetmask(QStringLiteral("255.0.0.0"));
    hub.reset();
    hubtest::ShortTimeout gone;
    EXPECT_FALSE(settings.apply());
    EXPECT_EQ(settings.getAddress(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(settings.getNetmask(), QStringLiteral("255.0.0.0"));
}

TEST_F(NetworkSettingsTest, AnAnswerOfTheWrongKindChangesNothing) {
    NetworkSettings settings;
    // Loads the object first, so that there are real values a bad answer could wipe out.
    EXPECT_EQ(settings.getAddress(), QStringLiteral("192.168.1.10"));
    net::Reply ok;
    ok.mutable_ok();
    hub->setReply(HubdService::Net, {HubdDouble::serialize(ok)});
    {
        hubtest::LogCapture log;
        settings.refresh();
        EXPECT_TRUE(log.contains(QStringLiteral("refresh(): Reply is not of type GetNetworkInterfaceIPCfg")));
    }
    EXPECT_EQ(settings.getAddress(), QStringLiteral("192.168.1.10"));
    // An Ok to the read after a write is a failed apply, not an emptied object.
    EXPECT_FALSE(settings.apply());
    EXPECT_EQ(settings.getNetmask(), QStringLiteral("255.255.255.0"));
}

TEST_F(NetworkSettingsTest, ContainsNic) {
    EXPECT_TRUE(NetworkSettings(nullptr, QStringLiteral("eth0")).containsNic());
    NetworkSettings unknown(nullptr, QStringLiteral("eth7"));
    EXPECT_FALSE(unknown.containsNic());
    // It stores nothing: the next read asks again.
    EXPECT_THROW(unknown.readConfig(), VtException);
    hub.reset();
    hubtest::ShortTimeout gone;
    // A missing hub also gives false, so false means the adapter was not confirmed, not that it is
    // known to be absent.
    EXPECT_FALSE(NetworkSettings(nullptr, QStringLiteral("eth0")).containsNic());
}

TEST_F(NetworkSettingsTest, InvokablesCalledAsQmlDoesNeverThrow) {
    // Unknown adapter, then hubd gone: every invokable answers a safe value
    // and logs the failure under its own name.
    const char* const cases[] = {"getModeStr", "getAddress", "getNetmask",      "getGateway",
                                 "isKorvexNetMode", "refresh", "setEmptyGateway", "apply"};
    const QString text = QStringLiteral("10.1.1.1");
    for (int round = 0; round < 2; ++round) {
        // Declared outside the if so that the short timeout lasts to the end of the round.
        std::unique_ptr<hubtest::ShortTimeout> gone;
        if (round == 1) {
            hub.reset();
            gone = std::make_unique<hubtest::ShortTimeout>();
        }
        NetworkSettings settings(nullptr, QStringLiteral("eth7"));
        for (const char* method : cases) {
            bool threw = false;
            try {
                // A direct connection runs the method inside this call, so anything it throws
                // would arrive in the catch below.
                QMetaObject::invokeMethod(&settings, method, Qt::DirectConnection);
            } catch (...) {
                threw = true;
            }
            EXPECT_FALSE(threw) << method << " round " << round;
        }
        for (const char* setter : {"setAddress", "setNetmask", "setGateway"}) {
            // A new capture starts empty, so a line logged by the previous setter cannot satisfy
            // this check.
            hubtest::LogCapture log;
            bool threw = false;
            try {
                QMetaObject::invokeMethod(&settings, setter, Qt::DirectConnection, Q_ARG(QString, text));
            } catch (...) {
                threw = true;
            }
            EXPECT_FALSE(threw) << setter << " round " << round;
            EXPECT_TRUE(log.contains(QString::fromLatin1(setter) + "(): ")) << setter << " round " << round;
        }
        hubtest::LogCapture log;
        EXPECT_EQ(settings.getAddress(), QString());
        EXPECT_FALSE(settings.isKorvexNetMode());
        EXPECT_TRUE(log.contains(QStringLiteral("getAddress(): "))) << "round " << round;
    }
}

TEST_F(NetworkSettingsTest, PropertiesNeverThrow) {
    NetworkSettings settings(nullptr, QStringLiteral("eth7"));
    hubtest::LogCapture log;
    EXPECT_EQ(settings.property("ipAddress").toString(), QString());
    EXPECT_FALSE(settings.property("isKorvexNetMode").toBool());
    // setProperty returns true although the mode is rejected: Qt reports that the property exists
    // and the value has the right type, not that the setter accepted it.
    EXPECT_TRUE(settings.setProperty("modeStr", QStringLiteral("nonsense")));
    // The line names getAddress because the ipAddress property is read through that getter.
    EXPECT_TRUE(log.contains(QStringLiteral("getAddress(): Reply error: [RequestFailed] Interface eth7 does not exist")));

    NetworkSettings known;
    EXPECT_EQ(known.property("gateway").toString(), QStringLiteral("192.168.1.1"));
    known.setProperty("modeStr", QStringLiteral("dhcp"));
    EXPECT_EQ(known.property("modeStr").toString(), QStringLiteral("dhcp"));
}
