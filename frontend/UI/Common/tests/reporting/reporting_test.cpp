// The UI exception and the one message handler: texts, syslog lines with
// operation and entity type, assertion hook.
#include <QDebug>
#include <QStringList>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <syslog.h>

#include "MessageHandler.h"
#include "VtException.h"

using namespace Vt::Korvex::Exceptions;

namespace {

TEST(VtException, KeepsTheMessageAndIsCaughtAsStdException) {
    try {
        throw VtException(QStringLiteral("Timeout waiting für response"));
    } catch (const std::exception& e) {
        // The text holds a non-ASCII ü, so the bytes of what() are decoded with the local 8-bit
        // codec; the comparison succeeds if the exception encoded its QString the same way.
        EXPECT_EQ(QString::fromLocal8Bit(e.what()), QStringLiteral("Timeout waiting für response"));
        // A cast sideways from std::exception: it gives null when the thrown object has no such
        // base, and the assertion then ends the test.
        const auto* trace = dynamic_cast<const kv8::StackTraceException*>(&e);
        ASSERT_NE(trace, nullptr) << "the back-trace base is reachable from the caught exception";
    }
}

struct OriginCase {
    const char* function;
    const char* operation;
    const char* entity;
};

// Runs a table of signatures through describeFunction(). The entity type is expected just for the
// class under Common::Entities; the methods of UI::Application give an operation and an empty
// entity. Text without parentheses comes back whole as the operation, and null gives the same
// result as an empty string.
TEST(MessageHandler, OperationAndEntityTypeFromTheFunctionSignature) {
    const OriginCase cases[] = {
        {"void Vt::Korvex::UI::Application::aboutToQuit()", "aboutToQuit", ""},
        {"void Vt::Korvex::UI::Application::loadSettings()", "loadSettings", ""},
        {"void Vt::Korvex::Common::Entities::Event::setTicks(qint64)", "setTicks", "Event"},
        {"T Utils::convert<T>(const QString&) [with T = int]", "convert", ""},
        {"no parentheses here", "no parentheses here", ""},
        {nullptr, "", ""},
        {"", "", ""},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.function ? c.function : "(null)");
        const LogOrigin o = describeFunction(c.function);
        EXPECT_EQ(o.operation, QByteArray(c.operation));
        EXPECT_EQ(o.entityType, QByteArray(c.entity));
    }
}

// Shared by the tests that record, so each of them clears it before it logs.
QStringList g_syslog;
// Keeps priority and text in one string, so that a single list comparison checks both: a warning
// becomes "4|Operation: ...", as LOG_WARNING is 4.
void recordSyslog(int priority, const char* line) { g_syslog << QStringLiteral("%1|%2").arg(priority).arg(line); }

TEST(MessageHandler, WritesOneSyslogLinePerMessageAtThePriorityOfItsType) {
    installMessageHandler();
    installMessageHandler();  // a second call changes nothing
    setSyslogWriter(&recordSyslog);
    g_syslog.clear();
    // The loggers are built by hand because the handler reads the operation and entity type from
    // the function text in the message context, which the qWarning() macro would fill with this
    // test's own signature.
    QMessageLogger("f.cpp", 1, "void Vt::Korvex::UI::Application::loadSettings()").warning("no settings file");
    QMessageLogger("f.cpp", 2, "void Vt::Korvex::Common::Entities::Event::setTicks(qint64)").critical("bad %d", 7);
    QMessageLogger().debug("plain");
    QMessageLogger().info("info");
    setSyslogWriter(nullptr);
    EXPECT_EQ(g_syslog,
              (QStringList{
                  QStringLiteral("%1|Operation: 'loadSettings'; Entity Type: ''; Message: 'no settings file'").arg(LOG_WARNING),
                  QStringLiteral("%1|Operation: 'setTicks'; Entity Type: 'Event'; Message: 'bad 7'").arg(LOG_CRIT),
                  QStringLiteral("%1|Operation: ''; Entity Type: ''; Message: 'plain'").arg(LOG_DEBUG),
                  QStringLiteral("%1|Operation: ''; Entity Type: ''; Message: 'info'").arg(LOG_INFO),
              }));
}

TEST(ErrorReporting, InlineHandlerLogsOneCriticalLineAndEmptyOptionalThrows) {
    setSyslogWriter(&recordSyslog);
    installMessageHandler();
    g_syslog.clear();
    inlineExceptionHandler("disk full", "saveSettings", "settings.cpp", 406);
    // An ASSERT, not an EXPECT: front() below must not be called on an empty list.
    ASSERT_EQ(g_syslog.size(), 1);
    EXPECT_TRUE(g_syslog.front().startsWith(QString::number(LOG_CRIT) + "|"));
    for (const char* part : {"****Exception****", "saveSettings", "disk full", "settings.cpp", "406"})
        EXPECT_TRUE(g_syslog.front().contains(QLatin1String(part))) << part;

    boost::optional<int> empty;
    try {
        // Reading an empty boost::optional trips Boost's assertion, which the program's hook turns
        // into a VtException instead of an abort.
        const int v = *empty;
        (void)v;
        FAIL() << "no exception";
    } catch (const VtException& e) {
        // The trailing space is part of the expected text, as the strings are compared character
        // by character.
        EXPECT_STREQ(e.what(), "ASSERTION FAILED ");
    }
    setSyslogWriter(nullptr);
}

}  // namespace
