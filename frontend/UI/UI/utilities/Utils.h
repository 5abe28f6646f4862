#pragma once

#include "VtException.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <vector>

namespace Vt {
namespace Korvex {
namespace UI {

// Static helpers of the user interface; also the QML type "Utils".
class Utils : public QObject
{
    Q_OBJECT
public:
    explicit Utils(QObject* parent = nullptr) : QObject(parent) {}

    static const QString JSON_ACK;    // "SemaACK"
    static const QString JSON_ERROR;  // "SemaError"

    // JSON command envelope. A null id becomes a new UUID; an empty but
    // non-null id stays empty. Framed by TAB and STX when toSend.
    static QString createJsonData(const QString& headerType, const QString& headerSection,
                                  const QString& id, const QJsonArray& data, bool toSend);
    // The same with a new UUID as id.
    static QString createJsonData(const QString& headerType, const QString& headerSection,
                                  const QJsonArray& data, bool toSend);
    static QString convertToJSonString(const QString& header, const QString& section,
                                       const QJsonObject& data, bool toSend);
    static bool parseJsonData(const QString& jsonString, QString& headerType, QString& headerSection,
                              QString& id, QJsonArray& data);
    static bool isValidJson(const QJsonValue& value);

    // IPv4 texts. A part above 255 makes the whole address 0.
    static quint32 convertIPAddressToInt(const QString& address);
    static QHostAddress convertIPAddress(const QString& address);
    Q_INVOKABLE static QString ipAddressConvertFromMask(const QString& address);
    Q_INVOKABLE static QString maskConvertFromIPAddress(const QString& address);

    // Keeps the calling thread's events going while waiting about mSec ms:
    // the caller sleeps, so not for the screens.
    static void processEvents(unsigned long mSec = 50, unsigned long every = 0);
    // The sleeps processEvents makes, in order (each followed by one pass of
    // event processing).
    static std::vector<unsigned long> processEventsSteps(unsigned long mSec, unsigned long every);

    Q_INVOKABLE static void showInfoMessage(const QString& text, int time = 3000,
                                            const QString& color = QStringLiteral("#007743"));
    Q_INVOKABLE static double round(double dbVal, int nPlaces);
    Q_INVOKABLE static bool fileExists(const QString& fileName);
    static bool dirExists(const QString& dirName);
    static bool deleteFile(const QString& fileName);

    // Worker T: QObject with slot process() and signals quit() and finished().
    template <typename T>
    static T* createThread(const QString& name);
    // Stops the worker's thread (at most about 10 s), frees worker and
    // thread and sets *worker to null.
    template <typename T>
    static void stopThread(T** worker, bool setQuit);

    static constexpr int STOP_THREAD_PASSES = 100;
    static constexpr unsigned long STOP_THREAD_WAIT_MS = 100;
};

template <typename T>
T* Utils::createThread(const QString& name)
{
    auto* thread = new QThread();
    if (!name.isEmpty())
        thread->setObjectName(name);
    auto* worker = new T(nullptr);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &T::process);
    QObject::connect(worker, &T::finished, thread, &QThread::quit, Qt::DirectConnection);
    return worker;
}

template <typename T>
void Utils::stopThread(T** worker, bool setQuit)
{
    try {
        if (!worker || !*worker)
            return;
        T* w = *worker;
        if (setQuit)
            emit w->quit();
        QThread* thread = w->thread();
        bool finished = false;
        int passes = 0;
        while (true) {
            if (thread->wait(STOP_THREAD_WAIT_MS)) {
                finished = true;
                break;
            }
            if (passes >= STOP_THREAD_PASSES) {
                finished = thread->wait(STOP_THREAD_WAIT_MS);
                break;
            }
            QCoreApplication::processEvents();
            ++passes;
            if (passes % 10 == 0) {
                emit w->quit();
                qDebug().noquote() << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"))
                                   << ":" << passes / 10 << "sec thread->wait" << thread->objectName();
            }
        }
        if (finished) {
            delete w;
            if (setQuit)
                delete thread;
            else
                thread->deleteLater();
        } else {
            // Deleting a running QThread aborts the program, and the worker
            // still belongs to it: both go once the thread really ends.
            QObject::connect(thread, &QThread::finished, w, &QObject::deleteLater);
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
        *worker = nullptr;
    } catch (const std::exception& e) {
        Vt::Korvex::Exceptions::inlineExceptionHandler(e.what(), "stopThread", __FILE__, __LINE__);
    }
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
