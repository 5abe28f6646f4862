/*
 * Keeps an exception's message both as QString and as local 8-bit text, and logs caught
 * exceptions.
 */
#include "VtException.h"

#include <QDebug>

namespace Vt::Korvex::Exceptions {

VtException::VtException(const QString& message)
    // The base takes the thrower's back-trace.
    : m_message(message), m_messageLocal8Bit(message.toLocal8Bit()) {}

VtException::~VtException() = default;

// Points into the copy made at construction, so the pointer is valid only while the exception
// lives.
const char* VtException::what() const noexcept { return m_messageLocal8Bit.constData(); }

void inlineExceptionHandler(const char* message, const char* functionName, const char* fileName,
                            std::size_t lineNumber) noexcept {
    // An exception leaving a noexcept function would terminate the program.
    try {
        qCritical() << "****Exception**** " << (functionName ? functionName : "") << ": "
                    << (message ? message : "") << ", file " << (fileName ? fileName : "") << " line "
                    << static_cast<qulonglong>(lineNumber);
    } catch (...) {
    }
}

}  // namespace Vt::Korvex::Exceptions
