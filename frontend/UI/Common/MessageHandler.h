// One handler for every log message of the program: Qt's default output,
// syslog and standard output.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Vt::Korvex::Exceptions {

struct LogOrigin {
    QByteArray operation;   // the called function's name
    QByteArray entityType;  // class inside a namespace "Entities", or empty
};

// Operation and entity type from a function signature as Qt's log context gives it.
LogOrigin describeFunction(const char* function);
int syslogPriority(QtMsgType type);

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// Installs messageHandler once per process; later calls do nothing.
void installMessageHandler();

// Where the syslog line goes; tests replace it. nullptr restores syslog(3).
using SyslogWriter = void (*)(int priority, const char* line);
void setSyslogWriter(SyslogWriter writer);

}  // namespace Vt::Korvex::Exceptions

namespace detail {
// Boost's assertion hook ends here: a debug line, a back-trace in syslog,
// then a VtException "ASSERTION FAILED " + msg.
[[noreturn]] void assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file,
                                       long line);
}  // namespace detail
