/*
 * Sends Qt log messages to three outputs and turns failed Boost assertions into exceptions. Once
 * installed, messageHandler() calls the handler that was active before, then writes a syslog line
 * with the operation and entity type parsed from the function signature, then prints the bare
 * message to standard output. The syslog writer is an atomic pointer, so it can be swapped while
 * messages are logged.
 */
#include "MessageHandler.h"

#include <QDebug>
#include <QMutex>
#include <QRegularExpression>

#include <boost/assert.hpp>

#include <atomic>
#include <cstdio>
#include <syslog.h>

#include "VtException.h"
#include "mortlog.h"

namespace Vt::Korvex::Exceptions {

namespace {

QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_installed{false};
QMutex g_handlerMutex;

// The fixed "%s" keeps percent signs in a message from being read as conversions.
void writeSyslog(int priority, const char* line) { syslog(priority, "%s", line); }

std::atomic<SyslogWriter> g_syslogWriter{&writeSyslog};

}  // namespace

LogOrigin describeFunction(const char* function) {
    LogOrigin origin;
    // Qt may supply no function name, depending on the build; both fields then stay empty.
    if (!function || !*function) return origin;
    const QString f = QString::fromLocal8Bit(function);
    static const QRegularExpression call(QStringLiteral(R"((\w+)(<.+>)?\([^\(\)]*\))"));
    static const QRegularExpression entity(QStringLiteral(R"(::Entities::(\w+)\W)"));
    const QRegularExpressionMatch m = call.match(f);
    // "void A::Entities::Task::load(int)" gives operation "load" and entity type "Task"; text
    // without a parameter list is kept whole as the operation.
    origin.operation = m.hasMatch() ? m.captured(1).toLocal8Bit() : QByteArray(function);
    const QRegularExpressionMatch e = entity.match(f);
    if (e.hasMatch()) origin.entityType = e.captured(1).toLocal8Bit();
    return origin;
}

int syslogPriority(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return LOG_DEBUG;
        case QtWarningMsg: return LOG_WARNING;
        case QtCriticalMsg: return LOG_CRIT;
        case QtFatalMsg: return LOG_ALERT;
        // QtInfoMsg also lands here.
        default: return LOG_INFO;
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler) g_previousHandler(type, context, message);
    // Keeps one message's syslog line and printed text together when several threads log; the
    // previous handler runs outside it.
    QMutexLocker lock(&g_handlerMutex);
    const LogOrigin origin = describeFunction(context.function);
    const QByteArray line = QByteArray("Operation: '") + origin.operation + "'; Entity Type: '" + origin.entityType +
                            "'; Message: '" + message.toLocal8Bit() + "'";
    g_syslogWriter.load()(syslogPriority(type), line.constData());
    const QByteArray out = message.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    std::fflush(stdout);
}

void installMessageHandler() {
    bool expected = false;
    // A second installation would store messageHandler() as its own predecessor, and it would then
    // call itself without end.
    if (!g_installed.compare_exchange_strong(expected, true)) return;
    g_previousHandler = qInstallMessageHandler(&messageHandler);
}

void setSyslogWriter(SyslogWriter writer) { g_syslogWriter.store(writer ? writer : &writeSyslog); }

}  // namespace Vt::Korvex::Exceptions

namespace detail {

void assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file, long line) {
    qDebug().nospace() << "ASSERTION FAILED " << (file ? file : "") << ":" << line << " in: "
                       << (function ? function : "") << ": " << (expr ? expr : "") << " " << (msg ? msg : "");
    kv8::Mortlog::backtraceToSyslog(0);
    // The exception carries only msg; the expression and location appear just in the debug line
    // above.
    throw Vt::Korvex::Exceptions::VtException(QStringLiteral("ASSERTION FAILED ") +
                                              QString::fromUtf8(msg ? msg : ""));
}

}  // namespace detail

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    ::detail::assertion_failed_msg(expr, "", function, file, line);
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
    ::detail::assertion_failed_msg(expr, msg, function, file, line);
}

}  // namespace boost
