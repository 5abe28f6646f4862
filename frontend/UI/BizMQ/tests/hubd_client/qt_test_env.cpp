/*
 * Holds the log capture, the timeout override and the main function that the tests run on. Both
 * helpers work by scope: the constructor saves the previous message handler or MQ_TIMEOUT value
 * and the destructor puts it back. Captured lines sit in one global list behind a mutex, because
 * Qt may log from another thread, and each new capture empties it.
 */
#include "qt_test_env.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace hubtest {

namespace {
QMutex g_mutex;
QStringList g_lines;
}  // namespace

LogCapture::LogCapture() {
    clear();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&g_mutex);
    g_lines.append(message);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

bool LogCapture::contains(const QString& text) const {
    QMutexLocker lock(&g_mutex);
    for (const QString& line : g_lines) {
        if (line.contains(text)) return true;
    }
    return false;
}

ShortTimeout::ShortTimeout() : m_previous(QCoreApplication::instance()->property("MQ_TIMEOUT")) {
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", QVariant(400));
}

// If the property was unset before, m_previous is an invalid QVariant, and setting that removes
// the property again.
ShortTimeout::~ShortTimeout() { QCoreApplication::instance()->setProperty("MQ_TIMEOUT", m_previous); }

void LogCapture::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

}  // namespace hubtest

int main(int argc, char** argv) {
    // Must exist before the tests run, since ShortTimeout dereferences the application instance.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
