#include "MsgBox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QVariant>

namespace Vt {
namespace Korvex {
namespace UI {

void MessageResult::setResult(int value)
{
    result = value;
    isValid = true;
}

void MessageResult::setResult(int value, QString string)
{
    setResult(value);
    text = string;
}

void MessageResult::setResult(int value, int newIndex)
{
    setResult(value);
    index = newIndex;
}

void MsgBox::setWindow(QQuickWindow* window)
{
    if (m_window != window)
        item = nullptr;
    m_window = window;
}

void MsgBox::setClosingSource(QObject* source, const char* changedSignal, std::function<bool()> isClosing)
{
    m_closingSource = source;
    m_closingSignal = changedSignal;
    m_isClosing = std::move(isClosing);
}

bool MsgBox::closing() const
{
    return m_isClosing && m_isClosing();
}

QObject* MsgBox::createBox()
{
    if (!m_window)
        return nullptr;
    if (!item) {
        // The window is a GUI-thread object: look it up there.
        auto find = [this] {
            item = m_window->findChild<QQuickItem*>(QStringLiteral("mainItem"));
            if (!item)
                item = m_window->contentItem()->findChild<QQuickItem*>(QStringLiteral("mainItem"));
        };
        if (QThread::currentThread() == m_window->thread())
            find();
        else
            QMetaObject::invokeMethod(m_window, find, Qt::BlockingQueuedConnection);
        if (!item)
            return nullptr;
    }
    QVariant box;
    const Qt::ConnectionType type =
        QThread::currentThread() == item->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    if (!QMetaObject::invokeMethod(item, "addMessageBox", type, Q_RETURN_ARG(QVariant, box)))
        return nullptr;
    QObject* object = box.value<QObject*>();
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

int MsgBox::ask(const QString& title, const QString (&texts)[5], int timeout, Qt::Key escKey, Qt::Key confirmKey,
                bool wantResult, bool* created)
{
    *created = false;
    // A question asked after closing began would never see the closing
    // signal again and wait for ever.
    if (closing())
        return 0;
    QPointer<QObject> box = createBox();
    if (!box)
        return escKey;
    *created = true;

    QEventLoop loop;
    MessageResult result;
    QList<QMetaObject::Connection> connections;
    connections << connect(box, SIGNAL(closing()), &loop, SLOT(quit()), Qt::DirectConnection);
    // A box taken away with the screens ends the wait too.
    connections << connect(box, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::DirectConnection);
    if (m_closingSource && m_closingSignal)
        connections << connect(m_closingSource, m_closingSignal, &loop, SLOT(quit()), Qt::DirectConnection);
    if (wantResult)
        connections << connect(box, SIGNAL(setResult(int)), &result, SLOT(setResult(int)), Qt::DirectConnection);

    QMetaObject::invokeMethod(box, "setVisible", Qt::QueuedConnection, Q_ARG(QVariant, title),
                              Q_ARG(QVariant, texts[0]), Q_ARG(QVariant, texts[1]), Q_ARG(QVariant, texts[2]),
                              Q_ARG(QVariant, texts[3]), Q_ARG(QVariant, texts[4]), Q_ARG(QVariant, timeout),
                              Q_ARG(QVariant, static_cast<int>(escKey)), Q_ARG(QVariant, static_cast<int>(confirmKey)));
    // Closing may have begun while the box was created.
    if (!closing())
        loop.exec();

    for (const auto& connection : connections)
        disconnect(connection);
    if (box)
        box->deleteLater();
    return closing() ? 0 : result.result;
}

Qt::Key MsgBox::show(QString title, QString textF1, QString textF2, QString textF3, QString textF4, QString textF5,
                     Qt::Key escKey, Qt::Key confirmKey)
{
    const QString texts[5] = {textF1, textF2, textF3, textF4, textF5};
    bool created = false;
    return static_cast<Qt::Key>(ask(title, texts, 0, escKey, confirmKey, true, &created));
}

void MsgBox::show(QString title, int timeout)
{
    const QString texts[5];
    bool created = false;
    ask(title, texts, timeout, Qt::Key(0), Qt::Key(0), false, &created);
}

bool MsgBox::sure(QString title)
{
    const QString texts[5] = {QString(), tr("Yes"), tr("No"), QString(), QString()};
    bool created = false;
    const int key = ask(title + QLatin1Char('\n') + tr("Are you sure?"), texts, 0, Qt::Key_F3, Qt::Key_F2, true,
                        &created);
    return created && key == Qt::Key_F2;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
