// The info bar's queue: shown at once when idle, repeats dropped, the rest
// shown in order.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

class InfoBarQueue : public ::testing::Test
{
protected:
    // The script's functions are reached through a small QML object that imports it. That object
    // also holds the state they work on: the queue array and a plain bar object, which show and
    // hide replace as a whole. hide keeps message and colour and changes only idle.
    void SetUp() override
    {
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\nimport \"" + QUrl::fromLocalFile(QStringLiteral(INFOBAR_JS)).toEncoded()
                              + "\" as Bar\nQtObject {\n"
                                "  property var queue: []\n"
                                "  property var bar: ({idle: true, message: \"\", color: \"\"})\n"
                                "  function add(m, t, c) { return Bar.add(queue, bar, m, t, c) }\n"
                                "  function next() { var n = Bar.next(queue); return n ? n.message + \"/\" + n.time + \"/\" + n.color : \"\" }\n"
                                "  function show(m, c) { bar = ({idle: false, message: m, color: c}) }\n"
                                "  function hide() { bar = ({idle: true, message: bar.message, color: bar.color}) }\n"
                                "}",
                          QUrl());
        // create() passes ownership to the caller and returns null if the QML text or its import
        // fails; the fatal assertion then keeps the test body from running.
        root.reset(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
    }

    // The valid arguments choose the overload: c means three arguments, b without c means two,
    // otherwise none are passed. The two-argument form, used for show, takes no return value, so
    // its result is an empty string.
    QString call(const char* method, QVariant a = {}, QVariant b = {}, QVariant c = {})
    {
        QVariant result;
        const bool ok = c.isValid()
            ? QMetaObject::invokeMethod(root.get(), method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                        Q_ARG(QVariant, b), Q_ARG(QVariant, c))
            : b.isValid() ? QMetaObject::invokeMethod(root.get(), method, Q_ARG(QVariant, a), Q_ARG(QVariant, b))
                          : QMetaObject::invokeMethod(root.get(), method, Q_RETURN_ARG(QVariant, result));
        EXPECT_TRUE(ok) << method;
        return result.toString();
    }
    QString add(const char* message, int time, const char* color)
    {
        return call("add", QString::fromLatin1(message), time, QString::fromLatin1(color));
    }

    // Declared before root, so it is destroyed after it: the object must not outlive its engine.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
};

TEST_F(InfoBarQueue, DeduplicatesAndQueuesInOrder)
{
    EXPECT_EQ(add("DONE!", 3000, "#007743"), "show");
    call("show", QStringLiteral("DONE!"), QStringLiteral("#007743"));
    // The same text and colour as shown, with nothing queued: dropped.
    EXPECT_EQ(add("DONE!", 3000, "#007743"), "drop");
    // Same text in another colour counts as new.
    EXPECT_EQ(add("DONE!", 3000, "#d12f2f"), "queue");
    // The time is not compared. The waiting entry also keeps its own time, so it comes out below
    // with 3000, not 1000.
    EXPECT_EQ(add("DONE!", 1000, "#d12f2f"), "drop");
    EXPECT_EQ(add("Next start", 3000, "#007743"), "queue");
    // Only the last queued one counts as a repeat.
    EXPECT_EQ(add("DONE!", 500, "#d12f2f"), "queue");

    call("hide");
    EXPECT_EQ(call("next"), "DONE!/3000/#d12f2f");
    EXPECT_EQ(call("next"), "Next start/3000/#007743");
    EXPECT_EQ(call("next"), "DONE!/500/#d12f2f");
    // An empty queue yields nothing, which the wrapper turns into an empty string.
    EXPECT_EQ(call("next"), "");
}

TEST_F(InfoBarQueue, WaitsWhileQueueIsNotEmptyEvenWhenIdle)
{
    call("show", QStringLiteral("A"), QStringLiteral("#000000"));
    EXPECT_EQ(add("B", 100, "#000000"), "queue");
    call("hide");
    // Idle, but B is still waiting: C goes behind it.
    EXPECT_EQ(add("C", 100, "#000000"), "queue");
    EXPECT_EQ(call("next"), "B/100/#000000");
    EXPECT_EQ(call("next"), "C/100/#000000");
    // Idle and with the queue drained, both conditions for showing at once hold again.
    EXPECT_EQ(add("D", 100, "#000000"), "show");
}

}  // namespace
