/*
 * Checks key and timing events that are generated in software. In the key tests KeyEmitter posts
 * events, deliver() runs the event loop and the KeySink items record what reaches them; where an
 * event goes depends on the window set in AppContext and on its active focus item, both prepared
 * by the fixture. The remaining tests connect to EventGenerator's signal. Those that check times
 * fix the shared clock in DateTime and must restore it before they end.
 */
#include "AppContext.h"
#include "DateTime.h"
#include "EventGenerator.h"
#include "KeyEmitter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using Vt::Korvex::UI::AppContext;
using Vt::Korvex::UI::DateTime;
using Vt::Korvex::UI::EventGenerator;
using Vt::Korvex::UI::KeyEmitter;

namespace {

// Holds copies, because Qt deletes a posted event once it has been delivered.
struct SeenKey {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    quint32 scanCode;
};

// Any QObject that records the key events it is given.
class KeySink : public QQuickItem
{
public:
    explicit KeySink(QQuickItem* parent = nullptr) : QQuickItem(parent) { setFlag(ItemIsFocusScope, false); }
    std::vector<SeenKey> seen;

protected:
    // Overrides event() itself, so a key event is recorded before QQuickItem's own key handling
    // sees it; returning true marks it as handled.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            seen.push_back({e->type(), k->key(), k->modifiers(), k->text(), k->nativeScanCode()});
            return true;
        }
        return QQuickItem::event(e);
    }
};

void deliver()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class KeyEmitterTest : public ::testing::Test
{
protected:
    // Focus is in place before the window becomes the main window, and the final deliver() and
    // clear() drop key events that arrived during the set-up. The three sinks are children of the
    // window's content item and are deleted with the window.
    void SetUp() override
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 240);
        focus = new KeySink(window->contentItem());
        box = new KeySink(window->contentItem());
        other = new KeySink(window->contentItem());
        window->show();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
        focus->forceActiveFocus();
        ASSERT_EQ(window->activeFocusItem(), focus);
        AppContext::setMainWindow(window.get());
        deliver();
        focus->seen.clear();
    }
    // The window is destroyed later, together with the fixture, so AppContext must let go of it
    // first.
    void TearDown() override { AppContext::setMainWindow(nullptr); }

    std::unique_ptr<QQuickWindow> window;
    KeySink* focus = nullptr;
    KeySink* box = nullptr;
    KeySink* other = nullptr;
    KeyEmitter emitter;
};

TEST_F(KeyEmitterTest, EmitKeyPostsOnePressAndOneReleaseToReceiver)
{
    emitter.emitKey(Qt::Key_F1, box);
    EXPECT_TRUE(box->seen.empty()) << "events are posted, not sent";
    deliver();
    ASSERT_EQ(box->seen.size(), 2u);
    EXPECT_EQ(box->seen[0].type, QEvent::KeyPress);
    EXPECT_EQ(box->seen[1].type, QEvent::KeyRelease);
    for (const SeenKey& k : box->seen) {
        EXPECT_EQ(k.key, Qt::Key_F1);
        EXPECT_EQ(k.text, QStringLiteral("F1"));
        EXPECT_EQ(k.modifiers, Qt::NoModifier);
    }
    EXPECT_TRUE(focus->seen.empty());
}

// The two ways differ: with emitKey both the focus item and the receiver get the pair, while
// pressKey and releaseKey reach the focus item alone. A separate release also carries no text,
// unlike the release from emitKey.
TEST_F(KeyEmitterTest, FocusItemHandlingFunctionButtonsTakesFunctionKeys)
{
    focus->setProperty("handleFunctionButtons", true);
    emitter.emitKey(Qt::Key_F2, other);
    deliver();
    EXPECT_EQ(focus->seen.size(), 2u);
    EXPECT_EQ(other->seen.size(), 2u);

    focus->seen.clear();
    other->seen.clear();
    emitter.pressKey(Qt::Key_F2, other);
    emitter.releaseKey(Qt::Key_F2, other);
    deliver();
    ASSERT_EQ(focus->seen.size(), 2u);
    EXPECT_TRUE(other->seen.empty());
    EXPECT_EQ(focus->seen[0].type, QEvent::KeyPress);
    EXPECT_EQ(focus->seen[0].text, QStringLiteral("F2"));
    EXPECT_EQ(focus->seen[1].type, QEvent::KeyRelease);
    EXPECT_TRUE(focus->seen[1].text.isEmpty());

    // Not a function key: the receiver as usual.
    focus->seen.clear();
    emitter.emitKey(Qt::Key_Escape, other);
    deliver();
    EXPECT_TRUE(focus->seen.empty());
    EXPECT_EQ(other->seen.size(), 2u);
}

TEST_F(KeyEmitterTest, EmitKeyWithoutReceiverStopsAtHandlingFocusItem)
{
    focus->setProperty("handleFunctionButtons", true);
    emitter.emitKey(Qt::Key_F3);
    deliver();
    EXPECT_EQ(focus->seen.size(), 2u);
}

// A main window without an active focus item stops everything, even for an explicit receiver. With
// no main window at all, as in the next test, the receiver is still served.
TEST_F(KeyEmitterTest, NoActiveFocusItemPostsNothing)
{
    focus->setFocus(false);
    window->contentItem()->setFocus(false);
    QQuickWindow hidden;
    KeySink* item = new KeySink(hidden.contentItem());
    Q_UNUSED(item);
    AppContext::setMainWindow(&hidden);
    ASSERT_EQ(hidden.activeFocusItem(), nullptr);
    emitter.emitKey(Qt::Key_F1, box);
    emitter.pressKey(Qt::Key_F1, box);
    emitter.releaseKey(Qt::Key_F1, box);
    deliver();
    EXPECT_TRUE(box->seen.empty());
}

TEST_F(KeyEmitterTest, WithoutWindowModifiersAndScanCodeReachReceiver)
{
    AppContext::setMainWindow(nullptr);
    emitter.emitKey(Qt::Key_A, box, true, true, true, 42);
    emitter.pressKey(Qt::Key_B, other);
    deliver();
    ASSERT_EQ(box->seen.size(), 2u);
    for (const SeenKey& k : box->seen) {
        EXPECT_EQ(k.modifiers, Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
        EXPECT_EQ(k.scanCode, 42u);
        EXPECT_EQ(k.text, QStringLiteral("A"));
    }
    ASSERT_EQ(other->seen.size(), 1u);
    EXPECT_EQ(other->seen[0].type, QEvent::KeyPress);
}

// The screens call the emitter with plain numbers for the keys.
TEST_F(KeyEmitterTest, CallableFromScreens)
{
    QQmlEngine engine;
    // Without this the engine would take ownership of a parentless object passed to newQObject()
    // and could delete it on garbage collection, although it is a member of the fixture.
    QQmlEngine::setObjectOwnership(&emitter, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(box, QQmlEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("keyEmitter"), engine.newQObject(&emitter));
    engine.globalObject().setProperty(QStringLiteral("box"), engine.newQObject(box));
    // 16777264 is 0x01000030, the value of Qt::Key_F1.
    const QJSValue result = engine.evaluate(QStringLiteral("keyEmitter.emitKey(16777264, box)"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    deliver();
    ASSERT_EQ(box->seen.size(), 2u);
    EXPECT_EQ(box->seen[0].key, Qt::Key_F1);
}

TEST(EventGenerator, CallableFromScreens)
{
    EventGenerator generator;
    int edges = 0;
    QObject::connect(&generator, &EventGenerator::signalEvent, [&](const TuMessages::EventInput& e) {
        EXPECT_EQ(e.type(), 5);
        ++edges;
    });
    QQmlEngine engine;
    QQmlEngine::setObjectOwnership(&generator, QQmlEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("eventGenerator"), engine.newQObject(&generator));
    // Both calls emit directly on this thread, so the count is complete when evaluate() returns
    // and no event loop is needed.
    const QJSValue result = engine.evaluate(QStringLiteral(
        "eventGenerator.generateEvent(5, true); eventGenerator.generateEvent(5, false)"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    EXPECT_EQ(edges, 2);
}

// true gives a falling edge and false a rising one. The clock value 1234567 comes out as 1234565,
// while 500 in the next test stays 500, which fits rounding to a multiple of 5.
TEST(EventGenerator, GeneratedEventsCarryTheMarkerId)
{
    DateTime::setClock({[] { return qint64(1234567); }, {}});
    EventGenerator generator;
    std::vector<TuMessages::EventInput> events;
    QObject::connect(&generator, &EventGenerator::signalEvent,
                     [&](const TuMessages::EventInput& e) { events.push_back(e); });
    generator.generateEvent(EventGenerator::EVT_GEN_TYPE_START_KEY, true);
    generator.generateEvent(EventGenerator::EVT_GEN_TYPE_RADIO_STOP, false);
    // Restored before the assertions, since a failed ASSERT leaves the test at once and would keep
    // the fixed clock for later tests.
    DateTime::setClock({});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventid(), 2147483647u);
    EXPECT_EQ(events[0].type(), 5);
    EXPECT_EQ(events[0].edge(), TuMessages::EDGE_FALLING);
    EXPECT_EQ(events[0].ticks(), 1234565);
    EXPECT_EQ(events[1].eventid(), 2147483647u);
    EXPECT_EQ(int(events[1].type()), 191);
    EXPECT_EQ(events[1].edge(), TuMessages::EDGE_RISING);
}

TEST(EventGenerator, CrossesThreadsQueued)
{
    // A queued connection copies its arguments into an event, which needs the type to be known to
    // the meta-type system.
    qRegisterMetaType<TuMessages::EventInput>("TuMessages::EventInput");
    DateTime::setClock({[] { return qint64(500); }, {}});
    EventGenerator generator;
    QThread intake;
    QObject receiver;
    receiver.moveToThread(&intake);
    std::atomic<int> got{0};
    std::atomic<qint64> ticks{0};
    QObject::connect(&generator, &EventGenerator::signalEvent, &receiver,
                     [&](const TuMessages::EventInput& e) {
                         ticks = e.ticks();
                         ++got;
                     },
                     Qt::QueuedConnection);
    intake.start();
    generator.generateEvent(EventGenerator::EVT_GEN_TYPE_LAP_KEY, true);
    // The fixed clock can go already: the ticks were taken during generateEvent() and travel in
    // the queued copy.
    DateTime::setClock({});
    for (int i = 0; i < 500 && got == 0; ++i)
        QThread::msleep(10);
    // The thread has to be finished before receiver and the variables captured by the slot go out
    // of scope.
    intake.quit();
    intake.wait();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(ticks.load(), 500);
}

}  // namespace
