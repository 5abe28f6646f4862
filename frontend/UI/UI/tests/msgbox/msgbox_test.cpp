// The message box in the screen shell: a question opens and returns at
// once, its answer comes by callback and signal (keys, time-out, touch,
// closing, the missing window), from another thread without waiting, and
// from QML with a JavaScript function.
#include "MsgBox.h"
#include "ScreenContext.h"

#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegExp>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtQml>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace Vt::Korvex::UI;

namespace {

constexpr int F1 = Qt::Key_F1, F2 = Qt::Key_F2, F3 = Qt::Key_F3;
constexpr int ESC = Qt::Key_Escape, RET = Qt::Key_Return, ENT = Qt::Key_Enter, MENU = Qt::Key_Menu;

class ClosingFlag : public QObject
{
    Q_OBJECT
public:
    bool closing = false;
    void close()
    {
        closing = true;
        emit isClosingChanged();
    }
signals:
    void isClosingChanged();
};

// What the screens' JavaScript functions were given.
class Recorder : public QObject
{
    Q_OBJECT
public:
    std::optional<bool> yes;
    std::optional<int> key;
    Q_INVOKABLE void gotYes(bool y) { yes = y; }
    Q_INVOKABLE void gotKey(int k) { key = k; }
};

class MsgBoxTest : public ::testing::Test
{
protected:
    // One shell for the whole suite, as in the program.
    static void SetUpTestSuite()
    {
        if (engine)
            return;
        engine = new QQmlApplicationEngine();
        ASSERT_TRUE(screentest::installScreenContext(engine));
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/main.qml")));
        root = component.create(engine->rootContext());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        root->setParent(engine);
        window = qobject_cast<QQuickWindow*>(root);
        if (!window)
            window = root->findChild<QQuickWindow*>(QStringLiteral("MainForm"));
        ASSERT_NE(window, nullptr);
        engine->rootContext()->contextProperty(QStringLiteral("application")).value<QObject*>()->setProperty(
            "isCompleted", true);
        window->show();
    }
    // The shell is made once per process: the suites share it.
    static void destroyShell()
    {
        // The screens go before their engine, as in the program: the menu's
        // worker script cannot outlive the engine's worker thread.
        delete root;
        delete engine;
        engine = nullptr;
        root = nullptr;
        window = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(window, nullptr);
        box.setWindow(window);
        box.setClosingSource(&flag, SIGNAL(isClosingChanged()), [this] { return flag.closing; });
    }
    void TearDown() override
    {
        // No box of a test is left for the next.
        EXPECT_TRUE(QTest::qWaitFor([this] { return openBox() == nullptr; }, 5000));
    }

    QQuickItem* openBox() const
    {
        const auto items = window->findChildren<QQuickItem*>();
        for (QQuickItem* item : items)
            if (boxName.exactMatch(item->objectName()) && item->isVisible())
                return item;
        return nullptr;
    }

    // Whether the box's time-out runs.
    static bool timing(QQuickItem* box)
    {
        for (QObject* o : box->findChildren<QObject*>())
            if (o->inherits("QQmlTimer") && o->property("running").toBool())
                return true;
        return false;
    }

    static void press(QQuickItem* item, int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(item, &event);
    }

    // Whether the event loop turned since it was made: a question that
    // waits in place (a nested loop) turns it.
    struct LoopTurns {
        std::shared_ptr<bool> turned = std::make_shared<bool>(false);
        LoopTurns()
        {
            QTimer::singleShot(0, [flag = turned] { *flag = true; });
        }
        bool operator()() const { return *turned; }
    };

    // The answer of one question, once it has come.
    template <class T>
    struct Awaited {
        std::optional<T> value;
        bool wait() { return QTest::qWaitFor([this] { return value.has_value(); }, 10000); }
    };

    // The shell names its boxes "messageBox" and their index.
    const QRegExp boxName{QStringLiteral("messageBox\\d+")};
    static inline QQmlApplicationEngine* engine = nullptr;
    static inline QObject* root = nullptr;
    static inline QQuickWindow* window = nullptr;
    ClosingFlag flag;
    MsgBox box;
};

class ShellEnvironment : public ::testing::Environment
{
public:
    void TearDown() override;
};

[[maybe_unused]] ::testing::Environment* const shellEnvironment =
    ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

struct SureCase {
    const char* name;
    int key;
    bool expected;
};

class SureKeys : public MsgBoxTest, public ::testing::WithParamInterface<SureCase>
{};

// The question is on the screen when the call returns, unanswered; the
// key answers it by callback and signal, and the box goes.
TEST_P(SureKeys, Answer)
{
    QSignalSpy answered(&box, &MsgBox::answered);
    Awaited<bool> yes;
    LoopTurns turns;
    const int id = box.sure(QStringLiteral("Reset to default"), &box, [&](bool y) { yes.value = y; });
    EXPECT_FALSE(turns()) << "the event loop turned inside the question";
    QQuickItem* item = openBox();
    ASSERT_NE(item, nullptr) << "no box open when the question returned";
    EXPECT_EQ(item->property("headerText").toString(), QStringLiteral("Reset to default\nAre you sure?"));
    EXPECT_FALSE(yes.value.has_value());
    press(item, GetParam().key);
    ASSERT_TRUE(yes.wait());
    EXPECT_EQ(*yes.value, GetParam().expected);
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered.at(0).at(0).toInt(), id);
    EXPECT_EQ(box.openBoxes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SureKeys,
                         ::testing::Values(SureCase{"Yes", F2, true}, SureCase{"No", F3, false},
                                           SureCase{"Escape", ESC, false}, SureCase{"Menu", MENU, false},
                                           SureCase{"EnterConfirms", ENT, true},
                                           SureCase{"ReturnConfirms", RET, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AskCase {
    const char* name;
    const char* f1;
    const char* f2;
    const char* f3;
    std::vector<int> keys;
    int expected;
};

class AskKeys : public MsgBoxTest, public ::testing::WithParamInterface<AskCase>
{};

TEST_P(AskKeys, Answer)
{
    const AskCase& c = GetParam();
    Awaited<int> key;
    LoopTurns turns;
    box.ask(QStringLiteral("Title"), {QString::fromLatin1(c.f1), QString::fromLatin1(c.f2), QString::fromLatin1(c.f3)},
            Qt::Key_F3, Qt::Key_F1, &box, [&](int k) { key.value = k; });
    EXPECT_FALSE(turns()) << "the event loop turned inside the question";
    QQuickItem* item = openBox();
    ASSERT_NE(item, nullptr);
    for (int k : c.keys)
        press(item, k);
    ASSERT_TRUE(key.wait());
    EXPECT_EQ(*key.value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AskKeys,
    ::testing::Values(
        // The escape key reports its own code, not the caller's escape key.
        AskCase{"EscapeReportsEscape", "A", "B", "C", {ESC}, ESC},
        AskCase{"MenuReportsMenu", "A", "", "", {MENU}, MENU},
        AskCase{"EnterStandsForConfirmKey", "A", "B", "", {ENT}, F1},
        AskCase{"F2WithText", "A", "B", "", {F2}, F2},
        // F1 without a text does nothing; the next key answers.
        AskCase{"F1WithoutTextIgnored", "", "B", "", {F1, F2}, F2},
        AskCase{"OtherKeysIgnored", "A", "", "", {Qt::Key_5, F3, F1}, F1},
        // Without buttons ENTER and RETURN close with their own codes.
        AskCase{"NoButtonsEnter", "", "", "", {ENT}, ENT},
        AskCase{"NoButtonsReturn", "", "", "", {RET}, RET}),
    [](const auto& info) { return std::string(info.param.name); });

// A notice opens and returns; with a time-out it closes by itself, without
// one it stays until dismissed.
TEST_F(MsgBoxTest, NoticesOpenAndReturn)
{
    QSignalSpy answered(&box, &MsgBox::answered);
    box.show(QStringLiteral("Notice"), 200);
    QQuickItem* timed = openBox();
    ASSERT_NE(timed, nullptr) << "the notice was not open when the call returned";
    EXPECT_TRUE(timing(timed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.count() == 1; }, 10000));
    EXPECT_EQ(openBox(), nullptr);

    LoopTurns turns;
    box.show(QStringLiteral("Stays"), 0);
    EXPECT_FALSE(turns()) << "the event loop turned inside the notice";
    QQuickItem* staying = openBox();
    ASSERT_NE(staying, nullptr);
    // No time-out runs: only the key closes it.
    EXPECT_FALSE(timing(staying));
    EXPECT_EQ(openBox(), staying);
    press(staying, ESC);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.count() == 2; }, 10000));
}

TEST_F(MsgBoxTest, TouchClosesABoxWithoutButtonsWithNoAnswer)
{
    Awaited<int> key;
    box.ask(QStringLiteral("Touch me"), {}, Qt::Key(0), Qt::Key(0), &box, [&](int k) { key.value = k; });
    ASSERT_NE(openBox(), nullptr);
    // Content point (160, 131) lies at window point (240 - 131, 160).
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(109, 160));
    ASSERT_TRUE(key.wait());
    EXPECT_EQ(*key.value, 0);
}

// Boxes stack: the upper one answered first, the lower one keeps waiting.
TEST_F(MsgBoxTest, QuestionsStackAndAreAnsweredEachOnItsOwn)
{
    Awaited<bool> lower, upper;
    box.sure(QStringLiteral("Lower"), &box, [&](bool y) { lower.value = y; });
    QQuickItem* first = openBox();
    box.sure(QStringLiteral("Upper"), &box, [&](bool y) { upper.value = y; });
    EXPECT_EQ(box.openBoxes(), 2);
    QQuickItem* second = nullptr;
    for (QQuickItem* item : window->findChildren<QQuickItem*>())
        if (boxName.exactMatch(item->objectName()) && item->isVisible() && item != first)
            second = item;
    ASSERT_NE(second, nullptr);
    press(second, F2);
    ASSERT_TRUE(upper.wait());
    EXPECT_TRUE(*upper.value);
    EXPECT_FALSE(lower.value.has_value());
    press(first, F3);
    ASSERT_TRUE(lower.wait());
    EXPECT_FALSE(*lower.value);
}

// Closing answers every open question with 0 at once; a question asked
// afterwards gets no box and the same answer.
TEST_F(MsgBoxTest, ClosingAnswersOpenQuestionsAndLaterOnes)
{
    Awaited<bool> open;
    Awaited<int> notice;
    box.sure(QStringLiteral("Quit"), &box, [&](bool y) { open.value = y; });
    ASSERT_NE(openBox(), nullptr);
    flag.close();
    ASSERT_TRUE(open.value.has_value()) << "not answered as closing began";
    EXPECT_FALSE(*open.value);
    EXPECT_EQ(box.openBoxes(), 0);

    Awaited<int> late;
    box.ask(QStringLiteral("Late"), {QStringLiteral("A")}, Qt::Key_F3, Qt::Key_F1, &box,
            [&](int k) { late.value = k; });
    EXPECT_EQ(openBox(), nullptr);
    EXPECT_FALSE(late.value.has_value()) << "answered inside the call";
    ASSERT_TRUE(late.wait());
    EXPECT_EQ(*late.value, 0);
}

// Without a window there is no box: the answer is the escape key (sure: no),
// still after the call has returned.
TEST_F(MsgBoxTest, NoWindowAnswersTheEscapeKey)
{
    MsgBox lonely;
    Awaited<int> key;
    Awaited<bool> yes;
    lonely.ask(QStringLiteral("t"), {QStringLiteral("A")}, Qt::Key_F3, Qt::Key_F1, &lonely,
               [&](int k) { key.value = k; });
    lonely.sure(QStringLiteral("t"), &lonely, [&](bool y) { yes.value = y; });
    lonely.show(QStringLiteral("notice"), 0);
    EXPECT_FALSE(key.value.has_value());
    ASSERT_TRUE(key.wait());
    ASSERT_TRUE(yes.wait());
    EXPECT_EQ(*key.value, F3);
    EXPECT_FALSE(*yes.value);
}

// A caller in another thread goes on at once, even while the GUI thread is
// busy; the box opens in the GUI thread and the answer reaches the caller's
// object in its own thread. A caller gone meanwhile gets nothing.
TEST_F(MsgBoxTest, QuestionFromAnotherThreadNeverWaits)
{
    QThread worker;
    worker.start();
    QObject receiver;
    receiver.moveToThread(&worker);
    std::atomic<bool> returned{false};
    std::atomic<QThread*> answeredIn{nullptr};
    std::atomic<int> answer{-1};
    std::thread caller([&] {
        box.sure(QStringLiteral("From the worker"), &receiver, [&](bool y) {
            answeredIn = QThread::currentThread();
            answer = y;
        });
        returned = true;
    });
    // The GUI thread does not turn its event loop until the call is back.
    for (int i = 0; i < 200 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(returned) << "the caller waited for the GUI thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    caller.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openBox() != nullptr; }, 5000));
    press(openBox(), F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.load() >= 0; }, 10000));
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(answeredIn.load(), &worker);

    // A receiver gone before the answer: the answer is dropped.
    bool called = false;
    {
        QObject gone;
        box.sure(QStringLiteral("Gone"), &gone, [&](bool) { called = true; });
    }
    QSignalSpy answered(&box, &MsgBox::answered);
    press(openBox(), F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.count() == 1; }, 10000));
    EXPECT_FALSE(called);
    worker.quit();
    worker.wait();
}

// The screens ask with a JavaScript function, which gets the answer.
TEST_F(MsgBoxTest, ScreensGetTheAnswerInTheirFunction)
{
    Recorder recorder;
    QQmlContext context(engine->rootContext());
    context.setContextProperty(QStringLiteral("realBox"), &box);
    context.setContextProperty(QStringLiteral("recorder"), &recorder);
    QQmlExpression ask(&context, nullptr,
                       QStringLiteral("realBox.sure('Quit from Cadrix', function(y) { recorder.gotYes(y) });"
                                      "realBox.ask('Pick', 'A', 'B', '', 0, 0, function(k) { recorder.gotKey(k) })"));
    ask.evaluate();
    ASSERT_FALSE(ask.hasError()) << ask.error().toString().toStdString();
    EXPECT_FALSE(recorder.yes.has_value()) << "answered inside the call";
    EXPECT_EQ(box.openBoxes(), 2);
    QQuickItem* pick = nullptr;
    for (QQuickItem* item : window->findChildren<QQuickItem*>())
        if (boxName.exactMatch(item->objectName()) && item->property("headerText").toString() == "Pick")
            pick = item;
    ASSERT_NE(pick, nullptr);
    press(pick, F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.key.has_value(); }, 10000));
    EXPECT_EQ(*recorder.key, F2);
    press(openBox(), F2);  // "Quit from Cadrix": yes
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.yes.has_value(); }, 10000));
    EXPECT_TRUE(*recorder.yes);
}

void ShellEnvironment::TearDown()
{
    struct Access : MsgBoxTest {
        static void destroy() { destroyShell(); }
    };
    Access::destroy();
}

}  // namespace

#include "msgbox_test.moc"
