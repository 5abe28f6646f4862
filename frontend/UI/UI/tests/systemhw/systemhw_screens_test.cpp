// The settings screens on the real system facade, its daemons being a hubd
// double (hubd's fixed ports, hence the private network) and a voltd
// double: opening and reloading a page never waits for them, and what they
// answer later reaches the rows shown.
#include "DisplayboardConstants.h"
#include "GuiProbe.h"
#include "RepDouble.h"
#include "ScreenContext.h"
#include "SystemHw.h"
#include "SystemHwPlatform.h"
#include "hubd_double.h"
#include "voltd.pb.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

using namespace Vt::Korvex::UI;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdService;
namespace net = protoHubd::net;

namespace {

class SettingsScreensOnTheFacade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Longer than the probe's hold: a GUI thread waiting for hubd would
        // not be freed by its own time-out first.
        qApp->setProperty("MQ_ADDRESS", "127.0.0.1");
        qApp->setProperty("MQ_TIMEOUT", 6000);
        hubd.setHandler(HubdService::Net, [this](const Frames& f) {
            probe.check();
            net::Request req;
            req.ParseFromString(f.at(0));
            net::Reply r;
            if (req.msg_case() == net::Request::kGetNetworkInterfaces) {
                auto* phy = r.mutable_getnetworkinterfaces()->add_list();
                phy->set_name("eth0");
                auto* a = phy->add_ipaddrs();
                std::lock_guard<std::mutex> lock(addressMutex);
                a->set_ip(eth0Address);
                a->set_netmask("255.255.255.0");
            } else if (req.msg_case() == net::Request::kGetNetworkInterfaceIPCfg) {
                if (req.getnetworkinterfaceipcfg().name() == "eth0")
                    r.mutable_getnetworkinterfaceipcfg()->mutable_config()->set_mode(net::DHCP);
                else
                    r.mutable_error()->set_message("no such interface");
            } else {
                r.mutable_ok();
            }
            return Frames{HubdDouble::serialize(r)};
        });
        SystemHw::Platform p;
        rt::placeIn(p, QDir(dir.path()));
        p.voltd = kv8zmq::Address{voltd.endpoint(), "tcp://127.0.0.1:7"};
        p.chronod = kv8zmq::Address{"tcp://127.0.0.1:7", "tcp://127.0.0.1:7"};
        p.applyMasterVolume = false;
        hw = std::make_unique<SystemHw>(nullptr, p);
        // As the message box: the answer comes after the question returned.
        hw->askSure = [](const QString&, std::function<void(bool)> answer) {
            QTimer::singleShot(0, [answer] { answer(true); });
        };

        ASSERT_TRUE(screentest::installScreenContext(&engine));
        engine.rootContext()->setContextProperty(QStringLiteral("systemHw"), hw.get());
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/main.qml")));
        root = component.create(engine.rootContext());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        root->setParent(&engine);
        window = root->findChild<QQuickWindow*>(QStringLiteral("MainForm"));
        ASSERT_NE(window, nullptr);
        engine.rootContext()->contextProperty(QStringLiteral("application")).value<QObject*>()->setProperty(
            "isCompleted", true);
        mainItem = window->findChild<QQuickItem*>(QStringLiteral("mainItem"));
        ASSERT_NE(mainItem, nullptr);
        stack = mainItem->findChild<QQuickItem*>(QStringLiteral("stack"));
        ASSERT_NE(stack, nullptr);
    }
    void TearDown() override
    {
        delete root;
        root = nullptr;
        // The facade's workers end before the daemons' doubles.
        hw.reset();
    }

    QVariant run(const QString& script)
    {
        QQmlExpression expression(qmlContext(mainItem), mainItem, script);
        QVariant result = expression.evaluate();
        EXPECT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        return result;
    }
    QString rowText(const char* id)
    {
        return run(QStringLiteral("(function() { var m = stack.currentItem.settingsModel;"
                                  " for (var i = 0; i < m.count; ++i) if (m.get(i).id === '%1') return m.get(i).text;"
                                  " return 'none' })()")
                       .arg(QLatin1String(id)))
            .toString();
    }
    // The text the row's editor shows.
    QString shownText(const char* id)
    {
        return run(QStringLiteral("(function() { var p = stack.currentItem;"
                                  " for (var i = 0; i < p.settingsRepeater.count; ++i) {"
                                  "   var row = p.settingsRepeater.itemAt(i).item;"  // the page's editor loader
                                  "   var editor = row ? row.item : null;"
                                  "   if (editor && editor.objectName === '%1') return editor.text }"
                                  " return 'none' })()")
                       .arg(QLatin1String(id)))
            .toString();
    }

    QTemporaryDir dir;
    HubdDouble hubd;
    rt::GuiProbe probe;
    rt::RepDouble voltd{[this](const rt::RepRequest&) -> std::pair<std::string, std::string> {
        probe.check();
        return {"RPCSimpleResp", PowerMessages::RPCSimpleResp().SerializeAsString()};
    }};
    std::mutex addressMutex;
    std::string eth0Address = "192.168.1.10";
    std::unique_ptr<SystemHw> hw;
    QQmlApplicationEngine engine;
    QObject* root = nullptr;
    QQuickWindow* window = nullptr;
    QQuickItem* mainItem = nullptr;
    QQuickItem* stack = nullptr;
};

// The GENERAL page reads three values per adapter for each build of its
// rows: shown at once from the facade, filled in when hubd has answered.
TEST_F(SettingsScreensOnTheFacade, GeneralPageOpensAndReloadsWithoutWaitingForHubd)
{
    run(QStringLiteral("stack.push('qrc:/menu/Settings.qml', { formParam: 'GENERAL', formTitle: 'GENERAL SETTINGS', "
                       "objectName: 'SettingsMenuForm', pageSource: '' })"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run("stack.depth").toInt() == 2 && !run("stack.busy").toBool(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowText("LAN").contains(QLatin1String("192.168.1.10")); }, 20000));
    EXPECT_EQ(rowText("LAN"), QStringLiteral("IP Addr.: 192.168.1.10\nMask: 255.255.255.0\nMode: dhcp\n"));
    EXPECT_EQ(rowText("WiFi"), QStringLiteral("IP Addr.: \nMask: \nMode: \n"));
    // The row's text on the screen follows its model.
    EXPECT_EQ(shownText("LAN"), rowText("LAN"));

    // A reload after a remote change asks again; the page keeps answering.
    {
        std::lock_guard<std::mutex> lock(addressMutex);
        eth0Address = "10.0.0.7";
    }
    run(QStringLiteral("application.backgroundConfigChanged()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowText("LAN").contains(QLatin1String("10.0.0.7")); }, 20000));
    EXPECT_EQ(shownText("LAN"), rowText("LAN"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hw->hubdSettled(); }, 20000));
    EXPECT_GT(probe.checks(), 0);
    EXPECT_EQ(probe.stalls(), 0);
}

// The test settings page's recovery restart and battery calibration only
// queue their request to voltd.
TEST_F(SettingsScreensOnTheFacade, TestSettingsRowsNeverWaitForVoltd)
{
    run(QStringLiteral("stack.push('qrc:/menu/TestSettings.qml', { formParam: '', formTitle: 'TEST SETTINGS', "
                       "objectName: 'TestSettingsForm' })"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run("stack.depth").toInt() == 2 && !run("stack.busy").toBool(); }, 5000));
    run(QStringLiteral("stack.currentItem.settingChanged('RecoveryMode', '', '')"));
    const int colourBefore = run("application.displayboardTimeColor").toInt();
    run(QStringLiteral("stack.currentItem.settingChanged('BatteryCalibration', '', '')"));
    // Asked: the page goes on; once the answer is yes the calibration shows
    // at once and the page draws the white frame.
    EXPECT_FALSE(hw->getIsInCalibration());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hw->getIsInCalibration(); }, 5000));
    EXPECT_NE(colourBefore, int(DisplayboardEnum::DISP_COLOR_WHITE));
    EXPECT_EQ(run("application.displayboardTimeColor").toInt(), int(DisplayboardEnum::DISP_COLOR_WHITE));
    ASSERT_TRUE(QTest::qWaitFor([&] { return voltd.requests().size() >= 2 && hw->voltdSettled(); }, 20000));
    EXPECT_EQ(voltd.requestsNamed("PmSystem").size(), 1u);
    EXPECT_EQ(voltd.requestsNamed("RPCSimpleReq").size(), 1u);
    EXPECT_TRUE(hw->getIsInCalibration());
    EXPECT_EQ(probe.checks(), 2);
    EXPECT_EQ(probe.stalls(), 0);
}

}  // namespace
