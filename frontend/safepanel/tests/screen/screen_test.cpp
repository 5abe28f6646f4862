// The panel's screen as the device shows it: the 320 x 240 layout rotated
// onto the 240 x 320 window, each state's texts, battery, button, busy
// indicator and bar (screenshots safepanel-*.png), and the power key.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "Application.h"
#include "fake_updater.h"

namespace {

using Vt::Lumora::safepanel::Application;
using Vt::Lumora::safepanel::StatusEnum;
using bizmqtest::waitFor;

// The pixel checks compare with exact equality, so these must match the rendered colours to the
// last bit; a blended edge pixel matches none of them.
const QColor kBackground("#363636");
const QColor kYellow("#eee230");
const QColor kGrey("#a7a7a7");

// show() builds the Application on the fakes and loads main.qml over it. Tests then drive the
// state through status(), progress() and result(), which call the Application's handlers directly
// instead of sending messages through the fake updater, and read the outcome from item properties
// or from the pixels of a grab. Everything except the fakes exists only after show().
class PanelScreen : public ::testing::Test {
protected:
    void SetUp() override { voltd = safepaneltest::makeVoltd(45, true); }

    // The QML tree goes first because its bindings refer to the Application through the context
    // property.
    void TearDown() override {
        root.reset();
        app.reset();
    }

    // The screen as main() builds it, on the fakes; `battery` false leaves
    // voltd out of reach.
    void show(bool battery = true) {
        Application::Platform platform = safepaneltest::platform(updater, *voltd, QStringLiteral("/nonexistent.ini"));
        if (!battery) platform.power = kv8zmq::Address{"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"};
        {
            bizmqtest::AppProperty timeout("MQ_TIMEOUT", battery ? 5000 : 300);
            app = std::make_unique<Application>(platform);
        }
        // The engine does not take ownership of a context property, so app stays the owner. Both
        // names must be set before create(), when the bindings in main.qml are first evaluated.
        engine.rootContext()->setContextProperty(QStringLiteral("application"), app.get());
        engine.rootContext()->setContextProperty(QStringLiteral("appEmulator"), false);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/main.qml")));
        {
            // Set a second time because the first property object ended with its block.
            bizmqtest::AppProperty timeout("MQ_TIMEOUT", battery ? 5000 : 300);
            root.reset(component.create());
        }
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        // findChild() searches descendants only, so mainForm has to lie below the root object.
        // window and form are borrowed from that tree and dangle once root is reset.
        window = root->findChild<QQuickWindow*>(QStringLiteral("mainForm"));
        ASSERT_NE(window, nullptr);
        form = window->findChild<QQuickItem*>(QStringLiteral("baseForm"));
        ASSERT_NE(form, nullptr);
        // QML items get key events through active focus, which needs an active window; key()
        // relies on this.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        settle();
    }

    // An active timer with interval 0 is an evaluation still due in the event loop, so texts and
    // state may be stale until it has run. A positive interval is a later evaluation and is not
    // waited for.
    void settle() {
        EXPECT_TRUE(waitFor([&] { return !app->evalTimer().isActive() || app->evalTimer().interval() > 0; }));
    }

    // Searches by objectName and gives null when there is no such item, which layoutRect() turns
    // into an empty rectangle.
    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    // grabToImage() only schedules the grab: the image exists once ready is emitted, so the event
    // loop has to run and the result has to be held until then. RGB32 makes each pixel opaque, as
    // the colour constants are.
    QImage grab() {
        QSharedPointer<QQuickItemGrabResult> result = window->contentItem()->grabToImage();
        if (!result) return QImage();
        bool ready = false;
        QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        EXPECT_TRUE(waitFor([&] { return ready; }));
        return result->image().convertToFormat(QImage::Format_RGB32);
    }

    QImage screenshot(const char* state) {
        // Let images load and animations reach their end state.
        QTest::qWait(400);
        const QImage image = grab();
        const QString dir = qEnvironmentVariable("SAFEPANEL_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(dir + "/safepanel-" + state + ".png", "PNG")) << state;
        // at() relies on this size: it has the window width of 240 built in.
        EXPECT_EQ(image.size(), QSize(240, 320));
        return image;
    }

    // Colour at a point of the 320 x 240 layout, found in the rotated window.
    static QColor at(const QImage& image, int x, int y) { return image.pixelColor(240 - 1 - y, x); }

    // The layout rectangle of an item.
    QRectF layoutRect(const char* name) const {
        // Mapping into form instead of the window gives coordinates before the rotation, the ones
        // at() expects.
        QQuickItem* i = item(name);
        return i ? QRectF(i->mapToItem(form, QPointF(0, 0)), QSizeF(i->width(), i->height())) : QRectF();
    }

    // One exact pixel is enough, so smoothed glyph edges do no harm. The right and bottom edges
    // are excluded, and an empty area gives false.
    bool shows(const QImage& image, const QRectF& area, const QColor& colour) {
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x)
                if (at(image, x, y) == colour) return true;
        return false;
    }

    // 124 is passed as the native scan code, with no Qt key to go by. sendEvent() returns after
    // the handlers have run, so callers can check the timer or state on the next line.
    void key(QEvent::Type type, bool autoRepeat = false) {
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, 124, 0, 0, QString(), autoRepeat);
        QGuiApplication::sendEvent(window, &event);
    }

    void status(bool msc, bool ready, bool low) {
        Updater::EvtStatusChanged e;
        e.mutable_status()->set_msc_connected(msc);
        e.mutable_status()->set_update_ready(ready);
        e.mutable_status()->set_low_battery(low);
        app->onStatusChanged(e);
        settle();
    }
    // No settle() here: the tests read the state right after the call, so the handler has to
    // switch to UPDATING itself.
    void progress(uint32_t value, const char* type) {
        Updater::EvtUpdateInProgress p;
        p.set_progress(value);
        p.set_type(type);
        app->onUpdateInProgress(p);
    }
    void result(int code, const char* message, bool reboot) {
        Updater::EvtUpdateResult r;
        r.set_result(static_cast<Updater::UpdateResult>(code));
        r.set_errmsg(message);
        r.set_reboot(reboot);
        app->onUpdateResult(r);
        settle();
    }

    QString infoText() const { return item("infoText")->property("text").toString(); }

    // Declared ahead of app so that both fakes outlive it on destruction.
    safepaneltest::FakeUpdater updater;
    std::unique_ptr<voltdsim::VoltdSim> voltd;
    std::unique_ptr<Application> app;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    QQuickItem* form = nullptr;
};

TEST_F(PanelScreen, WaitingStatesBeforeAnyBatteryValue) {
    show(false);
    EXPECT_EQ(window->width(), 240);
    EXPECT_EQ(window->height(), 320);
    EXPECT_EQ(item("batteryLabel")->property("text").toString(), "???");
    EXPECT_EQ(item("batteryIcon")->property("source").toUrl().toString(),
              "qrc:/resources/batteriaSmall_Charge_5.png");

    const QImage connect = screenshot("connect");
    EXPECT_EQ(infoText(), "Please connect the computer to the Lumora");
    // The rule (113 x 1 at x 32, 10 px below the title) is a column of the
    // portrait window; the layout's right edge is the window's bottom.
    const QRectF rule = layoutRect("menuTitle");
    ASSERT_FALSE(rule.isEmpty());
    // Layout point (5, 120) is window pixel (239 - 120, 5) = (119, 5). The next check reads the
    // window directly, without at().
    EXPECT_EQ(at(connect, 5, 120), kBackground);
    EXPECT_EQ(connect.pixelColor(120, 5), kBackground);
    // Searches downwards at x 88, the middle of the rule, since its exact row depends on the
    // title's height.
    int ruleRow = -1;
    for (int y = 20; y < 60 && ruleRow < 0; ++y)
        if (at(connect, 88, y) == kGrey) ruleRow = y;
    ASSERT_GE(ruleRow, 0) << "no rule";
    // First, middle and last pixel: 32 + 113 - 1 = 144. The point at x 150 below then proves that
    // the rule ends.
    for (int x : {32, 88, 144}) EXPECT_EQ(connect.pixelColor(240 - 1 - ruleRow, x), kGrey) << x;
    EXPECT_NE(at(connect, 150, ruleRow), kGrey);
    // The yellow text lies in the middle band of the layout.
    EXPECT_TRUE(shows(connect, layoutRect("infoText"), kYellow));
    EXPECT_FALSE(item("startButton")->isVisible());

    // The package becomes ready only after the start, so the panel offers the button instead of
    // starting by itself.
    status(false, true, false);
    EXPECT_EQ(infoText(), "Update is ready");
    ASSERT_TRUE(item("startButton")->isVisible());
    const QImage ready = screenshot("ready");
    const QRectF button = layoutRect("startButton");
    EXPECT_EQ(at(ready, int(button.left()) + 8, int(button.center().y())), kYellow);

    // With the drive connected the button stays hidden although ready.
    status(true, true, false);
    EXPECT_EQ(infoText(), "Please download the update to the Lumora Drive and disconnect");
    EXPECT_FALSE(item("startButton")->isVisible());
    const QImage drive = screenshot("drive");
    EXPECT_NE(at(drive, int(button.left()) + 8, int(button.bottom()) - 4), kYellow);

    // Low battery outranks a ready package: only that flag differs from the status that showed the
    // button.
    status(false, true, true);
    EXPECT_EQ(infoText(), "The battery charge is too low, please connect the power supply!");
    EXPECT_FALSE(item("startButton")->isVisible());
    screenshot("low-battery");
}

TEST_F(PanelScreen, BatteryWithExternalSupply) {
    show();
    EXPECT_EQ(item("batteryLabel")->property("text").toString(), "45%");
    EXPECT_EQ(item("batteryIcon")->property("source").toUrl().toString(),
              "qrc:/resources/batteriaSmall_Charge_2B.png");
    const QImage image = screenshot("battery");
    // The row ends 20 px from the layout's right edge, level with the title.
    const QRectF row = layoutRect("batteryRow");
    EXPECT_DOUBLE_EQ(row.right(), 300.0);
    EXPECT_DOUBLE_EQ(row.top(), 10.0);
    EXPECT_TRUE(shows(image, layoutRect("batteryIcon"), QColor("#007743")));
    struct Case {
        int percent;
        bool supply;
        const char* image;
    };
    // 70/69 and 20/19 sit on either side of a change of icon, and "B" marks the external supply.
    // Each case expects another icon than the one before it, so a leftover value cannot satisfy
    // the wait.
    for (const Case& c : {Case{70, false, "1"}, Case{69, true, "2B"}, Case{20, false, "3"}, Case{19, false, "4"},
                          Case{0, true, "5B"}}) {
        voltd->setValue("battPerc", c.percent);
        voltd->setValue("extSupplyValid", c.supply ? 1 : 0);
        const QString expected = QStringLiteral("qrc:/resources/batteriaSmall_Charge_%1.png").arg(c.image);
        // Publishing again on each poll keeps a single missed message from failing the case.
        EXPECT_TRUE(waitFor([&] {
            voltd->publishAll();
            return item("batteryIcon")->property("source").toUrl().toString() == expected;
        }, 10000))
            << c.percent;
    }
}

TEST_F(PanelScreen, UpdateFromStartToResult) {
    // Ready is set before show(), so the panel finds the package at its start and begins the
    // update without the button.
    updater.setStatus(false, true, false);
    show();
    EXPECT_EQ(infoText(), "Update is starting...");
    screenshot("starting");

    progress(40, "boot");
    EXPECT_EQ(app->state(), StatusEnum::UPDATING);
    // 40 % of "boot" counts as 85 % overall, as it follows "rootfs"; the same 40 % of "rootfs"
    // further down gives 30 %.
    EXPECT_EQ(form->property("progress").toInt(), 85);
    EXPECT_FALSE(item("infoText")->isVisible());
    EXPECT_FALSE(item("startButton")->isVisible());
    ASSERT_TRUE(item("busyIndicator")->isVisible());
    QQuickItem* turning = item("turning");
    ASSERT_NE(turning, nullptr);
    const qreal angle = turning->rotation();
    EXPECT_TRUE(waitFor([&] { return turning->rotation() != angle; }));
    const QImage updating = screenshot("updating");
    // The bar: filled to 85 % of its 200 px, grey beyond.
    const QRectF bar = layoutRect("progressBar");
    EXPECT_DOUBLE_EQ(bar.width(), 200.0);
    EXPECT_DOUBLE_EQ(bar.bottom(), 190.0);
    const int y = int(bar.center().y());
    EXPECT_EQ(at(updating, int(bar.left()) + 2, y), kYellow);
    // 85 % of 200 px ends at 170; the samples lie 2 px to either side of that edge.
    EXPECT_EQ(at(updating, int(bar.left()) + 168, y), kYellow);
    EXPECT_EQ(at(updating, int(bar.left()) + 172, y), kGrey);
    EXPECT_EQ(at(updating, int(bar.right()) - 2, y), kGrey);
    progress(40, "rootfs");
    // 30 % of 200 px is 60, hence 58 and 62. The bar has to shrink here, and a fresh grab is taken
    // until it has.
    EXPECT_TRUE(waitFor([&] {
        const QImage again = grab();
        return at(again, int(bar.left()) + 58, y) == kYellow && at(again, int(bar.left()) + 62, y) == kGrey;
    }));

    // With an empty message the text has to come from the result code alone.
    result(2, "", false);
    EXPECT_EQ(infoText(), "Update failed: Invalid file checksum");
    EXPECT_TRUE(item("infoText")->isVisible());
    EXPECT_TRUE(waitFor([&] { return !item("busyIndicator")->isVisible(); }));
    const QImage failed = screenshot("failed");
    // The unfilled part was grey at 30 %, so no grey left in the old rectangle means the bar is
    // gone.
    EXPECT_FALSE(shows(failed, bar, kGrey));

    progress(100, "");
    result(0, "", false);
    EXPECT_EQ(infoText(), "Update finished!");
    screenshot("finished");

    // Only the reboot flag differs from the result before, and it alone leads to WAIT_REBOOT.
    progress(100, "boot");
    result(0, "", true);
    EXPECT_EQ(app->state(), StatusEnum::WAIT_REBOOT);
    EXPECT_EQ(infoText(), "Update finished, Lumora reboots...!");
    screenshot("reboot");
}

TEST_F(PanelScreen, StartButtonStartsTheUpdate) {
    show();
    status(false, true, false);
    QQuickItem* button = item("startButton");
    ASSERT_TRUE(button->isVisible());
    // mapToScene() includes the layout's rotation, so the click lands where the portrait window
    // shows the button.
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    EXPECT_TRUE(waitFor([&] { return updater.count("StartUpdate") == 1; }));
    EXPECT_TRUE(app->updateRequested());
}

// The power key as QML sees it: scan code 124, with the auto-repeat of a
// held key.
TEST_F(PanelScreen, LongPressOfThePowerKey) {
    show();
    // Released after about 1.5 s: the long press is over, nothing is left
    // to fire.
    QObject* longPress = form->findChild<QObject*>(QStringLiteral("longPressTimer"));
    ASSERT_NE(longPress, nullptr);
    key(QEvent::KeyPress);
    EXPECT_TRUE(longPress->property("running").toBool());
    QTest::qWait(1500);
    key(QEvent::KeyRelease);
    EXPECT_FALSE(longPress->property("running").toBool());
    EXPECT_EQ(app->state(), StatusEnum::WAIT_EVENTS);

    // In UPDATING: nothing.
    progress(10, "rootfs");
    key(QEvent::KeyPress);
    // Longer than the 3 s that power off while waiting, so it is the state that blocks the key,
    // not the duration.
    QTest::qWait(3500);
    key(QEvent::KeyRelease);
    EXPECT_EQ(app->state(), StatusEnum::UPDATING);
    result(0, "", false);
    ASSERT_EQ(app->state(), StatusEnum::WAIT_EVENTS);

    // Held past 3 s while waiting, auto-repeat and all: powering off.
    key(QEvent::KeyPress);
    // 8 x 400 ms = 3.2 s. If an auto-repeat release or press restarted the timer, it would never
    // run longer than 400 ms and POWER_OFF would not be reached.
    for (int i = 0; i < 8; ++i) {
        QTest::qWait(400);
        key(QEvent::KeyRelease, true);
        key(QEvent::KeyPress, true);
    }
    EXPECT_EQ(app->state(), StatusEnum::POWER_OFF);
    EXPECT_EQ(infoText(), "Powering off...");
    key(QEvent::KeyRelease);
    screenshot("power-off");
    // The state changes before the request has reached the fake updater, so its arrival is waited
    // for.
    EXPECT_TRUE(waitFor([&] { return updater.count("ShutdownReq") == 1; }, 10000));
    EXPECT_EQ(updater.count("StartUpdate"), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    // The 0 keeps a value the caller has set. Both variables must be in place before
    // QGuiApplication, which loads the platform plugin in its constructor.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    QGuiApplication app(argc, argv);
    // Has to precede the first show(), as QML resolves registered types while loading main.qml.
    Vt::Lumora::safepanel::StatusEnum::registerType();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
