// The modal message box in the screen shell: keys, time-out, touch,
// closing and the missing window.
#include "MsgBox.h"
#include "ScreenContext.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegExp>
#include <QTest>
#include <QTimer>
#include <QtQml>

#include <gtest/gtest.h>

#include <functional>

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

    QQuickItem* openBox() const
    {
        const auto items = window->findChildren<QQuickItem*>();
        for (QQuickItem* item : items)
            if (boxName.exactMatch(item->objectName()) && item->isVisible())
                return item;
        return nullptr;
    }

    // Runs `action` on the open box once it is shown (from inside the
    // question's own event loop).
    void whenShown(std::function<void(QQuickItem*)> action)
    {
        auto* timer = new QTimer(&box);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer, action] {
            if (QQuickItem* item = openBox()) {
                timer->stop();
                timer->deleteLater();
                action(item);
            }
        });
        timer->start();
    }

    static void press(QQuickItem* item, int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(item, &event);
    }

    void answerWith(std::initializer_list<int> keys)
    {
        std::vector<int> list(keys);
        whenShown([list](QQuickItem* item) {
            for (int key : list)
                press(item, key);
        });
    }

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

TEST_P(SureKeys, Answer)
{
    answerWith({GetParam().key});
    EXPECT_EQ(box.sure(QStringLiteral("Reset to default")), GetParam().expected);
    EXPECT_EQ(openBox(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, SureKeys,
                         ::testing::Values(SureCase{"Yes", F2, true}, SureCase{"No", F3, false},
                                           SureCase{"Escape", ESC, false}, SureCase{"Menu", MENU, false},
                                           SureCase{"EnterConfirms", ENT, true},
                                           SureCase{"ReturnConfirms", RET, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShowCase {
    const char* name;
    const char* f1;
    const char* f2;
    const char* f3;
    std::vector<int> keys;
    int expected;
};

class ShowKeys : public MsgBoxTest, public ::testing::WithParamInterface<ShowCase>
{};

TEST_P(ShowKeys, Answer)
{
    const ShowCase& c = GetParam();
    whenShown([keys = c.keys](QQuickItem* item) {
        for (int key : keys)
            press(item, key);
    });
    const Qt::Key result = box.show(QStringLiteral("Title"), QString::fromLatin1(c.f1), QString::fromLatin1(c.f2),
                                    QString::fromLatin1(c.f3), QString(), QString(), Qt::Key_F3, Qt::Key_F1);
    EXPECT_EQ(static_cast<int>(result), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShowKeys,
    ::testing::Values(
        // The escape key reports its own code, not the caller's escape key.
        ShowCase{"EscapeReportsEscape", "A", "B", "C", {ESC}, ESC},
        ShowCase{"MenuReportsMenu", "A", "", "", {MENU}, MENU},
        ShowCase{"EnterStandsForConfirmKey", "A", "B", "", {ENT}, F1},
        ShowCase{"F2WithText", "A", "B", "", {F2}, F2},
        // F1 without a text does nothing; the next key answers.
        ShowCase{"F1WithoutTextIgnored", "", "B", "", {F1, F2}, F2},
        ShowCase{"OtherKeysIgnored", "A", "", "", {Qt::Key_5, F3, F1}, F1},
        // Without buttons ENTER and RETURN close with their own codes.
        ShowCase{"NoButtonsEnter", "", "", "", {ENT}, ENT},
        ShowCase{"NoButtonsReturn", "", "", "", {RET}, RET}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsgBoxTest, TimedNoticeClosesByItself)
{
    QElapsedTimer timer;
    timer.start();
    box.show(QStringLiteral("Notice"), 200);
    EXPECT_EQ(openBox(), nullptr);
    EXPECT_LT(timer.elapsed(), 60000);
}

TEST_F(MsgBoxTest, NoticeWithoutTimeOutStaysUntilDismissed)
{
    bool stillOpen = false;
    whenShown([&](QQuickItem* item) {
        QTimer::singleShot(300, item, [&, item] {
            stillOpen = openBox() == item;
            press(item, ESC);
        });
    });
    box.show(QStringLiteral("Notice"), 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(openBox(), nullptr);
}

TEST_F(MsgBoxTest, TouchClosesABoxWithoutButtonsWithNoAnswer)
{
    whenShown([this](QQuickItem*) {
        // Content point (160, 131) lies at window point (240 - 131, 160).
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(109, 160));
    });
    EXPECT_EQ(static_cast<int>(box.show(QStringLiteral("Touch me"))), 0);
}

TEST_F(MsgBoxTest, ClosingEndsAWaitingQuestion)
{
    whenShown([this](QQuickItem*) { flag.close(); });
    EXPECT_FALSE(box.sure(QStringLiteral("Quit")));
    // Asked after closing began: returns at once without a box.
    int shown = 0;
    whenShown([&](QQuickItem* item) {
        ++shown;
        press(item, ESC);
    });
    EXPECT_EQ(static_cast<int>(box.show(QStringLiteral("Late"), QStringLiteral("A"))), 0);
    EXPECT_FALSE(box.sure());
    EXPECT_EQ(shown, 0);
}

TEST_F(MsgBoxTest, NoWindowGivesTheEscapeKey)
{
    MsgBox lonely;
    EXPECT_EQ(lonely.show(QStringLiteral("t"), QStringLiteral("A"), QString(), QString(), QString(), QString(),
                          Qt::Key_F3, Qt::Key_F1),
              Qt::Key_F3);
    EXPECT_FALSE(lonely.sure(QStringLiteral("t")));
    lonely.show(QStringLiteral("notice"), 0);  // returns at once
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
