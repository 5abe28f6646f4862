// The user interface's exception and its one way of reporting a caught one.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <exception>

#include "kv8exceptions.h"

namespace Vt::Korvex::Exceptions {

class VtException : public kv8::StackTraceException, public std::exception {
public:
    explicit VtException(const QString& message);
    ~VtException() override;

    const char* what() const noexcept override;
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
    QByteArray m_messageLocal8Bit;
    std::exception_ptr m_innerException;
};

// Logs a caught exception at critical level with the catching function,
// file and line; never throws.
void inlineExceptionHandler(const char* message, const char* functionName, const char* fileName,
                            std::size_t lineNumber) noexcept;

}  // namespace Vt::Korvex::Exceptions
