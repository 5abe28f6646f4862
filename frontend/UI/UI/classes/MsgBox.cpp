/*
 * Opens message boxes through the shell item's "addMessageBox" function and routes each answer
 * back to its asker. Every form of ask, sure and show ends in open, which numbers the question and
 * moves the work to this object's thread. There openHere creates the box, ties it to a
 * MessageResult and files the question in m_open. When the box closes, onClosed removes the
 * question and deliver emits answered() and runs the callback. When the program closes,
 * onClosingChanged answers all open questions with 0 instead.
 */
#include "MsgBox.h"

#include <QDebug>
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
    // Only stores the key; the answer goes out when the box reports that it has closed. If no key
    // is ever stored, result stays 0.
    result = value;
    isValid = true;
}

// Can run twice for one box, on its closing() signal and on its destruction; onClosed ignores a
// number it no longer finds.
void MessageResult::boxClosed()
{
    emit closed(id);
}

MsgBox::~MsgBox()
{
    // The boxes belong to C++ (see createBox), so the QML engine will not free them. The
    // MessageResult objects are children of this object and go with it. Questions still open get
    // no answer.
    for (auto& entry : m_open)
        if (entry.second.box)
            entry.second.box->deleteLater();
}

void MsgBox::setWindow(QQuickWindow* window)
{
    // The cached shell item belongs to the old window, so it must be looked up again in the new
    // one.
    if (m_window != window)
        item = nullptr;
    m_window = window;
}

void MsgBox::setClosingSource(QObject* source, const char* changedSignal, std::function<bool()> isClosing)
{
    // Drops the previous source's signal, so that only the current source can trigger
    // onClosingChanged.
    if (m_closingSource)
        disconnect(m_closingSource, nullptr, this, nullptr);
    m_closingSource = source;
    m_isClosing = std::move(isClosing);
    if (source && changedSignal)
        connect(source, changedSignal, this, SLOT(onClosingChanged()));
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
        item = m_window->findChild<QQuickItem*>(QStringLiteral("mainItem"));
        if (!item)
            item = m_window->contentItem()->findChild<QQuickItem*>(QStringLiteral("mainItem"));
        if (!item)
            return nullptr;
    }
    QVariant box;
    // The call must be direct, because a queued call could not hand back the new box.
    if (!QMetaObject::invokeMethod(item, "addMessageBox", Qt::DirectConnection, Q_RETURN_ARG(QVariant, box)))
        return nullptr;
    QObject* object = box.value<QObject*>();
    // Without this the JavaScript garbage collector could delete a box that is still open; in
    // return, this class has to delete it.
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

int MsgBox::ask(const QString& title, const QStringList& texts, Qt::Key escKey, Qt::Key confirmKey,
                QObject* context, Answer answer)
{
    return open(title, texts, 0, escKey, confirmKey, context, std::move(answer));
}

int MsgBox::sure(const QString& title, QObject* context, std::function<void(bool yes)> answer)
{
    // Only F2 counts as yes. Every other key, including the 0 of a box closed without one, is a
    // no.
    return openSure(title, context, [answer = std::move(answer)](int key) {
        if (answer)
            answer(key == Qt::Key_F2);
    });
}

int MsgBox::openSure(const QString& title, QObject* context, Answer answer)
{
    // The first text stays empty so that "Yes" and "No" land in the second and third places,
    // matching F2 and F3.
    const QStringList texts{QString(), tr("Yes"), tr("No")};
    return open(title + QLatin1Char('\n') + tr("Are you sure?"), texts, 0, Qt::Key_F3, Qt::Key_F2, context,
                std::move(answer));
}

namespace {

MsgBox::Answer jsAnswer(const QJSValue& callback, std::function<QJSValue(int)> argument)
{
    // An empty Answer makes deliver emit answered() and stop there.
    if (!callback.isCallable())
        return {};
    return [function = QJSValue(callback), argument = std::move(argument)](int key) mutable {
        const QJSValue result = function.call({argument(key)});
        if (result.isError())
            qWarning().noquote() << "Message box answer:" << result.toString();
    };
}

}  // namespace

int MsgBox::ask(const QString& title, const QString& textF1, const QString& textF2, const QString& textF3,
                int escKey, int confirmKey, const QJSValue& callback)
{
    return ask(title, {textF1, textF2, textF3}, Qt::Key(escKey), Qt::Key(confirmKey), nullptr,
               jsAnswer(callback, [](int key) { return QJSValue(key); }));
}

int MsgBox::sure(const QString& title, const QJSValue& callback)
{
    return openSure(title, nullptr, jsAnswer(callback, [](int key) { return QJSValue(key == Qt::Key_F2); }));
}

void MsgBox::show(QString title, int timeout)
{
    open(title, {}, timeout, Qt::Key(0), Qt::Key(0), nullptr, {});
}

int MsgBox::open(const QString& title, const QStringList& texts, int timeout, Qt::Key escKey, Qt::Key confirmKey,
                 QObject* context, Answer answer)
{
    // Atomic, because questions may come from several threads at once and each needs its own
    // number.
    const int id = m_nextId.fetch_add(1);
    Question question;
    // Kept apart from the pointer: a QPointer is null both when no context was given and when the
    // context has died, and deliver must treat the two differently.
    question.hasContext = context != nullptr;
    question.context = context;
    question.answer = std::move(answer);
    if (QThread::currentThread() == thread()) {
        openHere(id, title, texts, timeout, escKey, confirmKey, std::move(question));
    } else {
        // The box is made in the GUI thread; this caller goes on at once.
        QMetaObject::invokeMethod(
            this,
            [=, question = std::move(question)]() mutable {
                openHere(id, title, texts, timeout, escKey, confirmKey, std::move(question));
            },
            Qt::QueuedConnection);
    }
    return id;
}

void MsgBox::openHere(int id, const QString& title, const QStringList& texts, int timeout, Qt::Key escKey,
                      Qt::Key confirmKey, Question question)
{
    // Asked after closing began: no box, the answer of a closed one.
    if (closing()) {
        // Queued even in this thread, so the caller has the question's number before its answer
        // arrives.
        deliverLater(id, std::move(question), 0);
        return;
    }
    QObject* box = createBox();
    if (!box) {
        deliverLater(id, std::move(question), escKey);
        return;
    }
    question.box = box;
    question.result = new MessageResult(id, this);
    connect(box, SIGNAL(setResult(int)), question.result, SLOT(setResult(int)));
    connect(box, SIGNAL(closing()), question.result, SLOT(boxClosed()));
    // A box taken away with the screens closes too.
    connect(box, &QObject::destroyed, question.result, &MessageResult::boxClosed);
    // After the box's own key handling is over.
    connect(question.result, &MessageResult::closed, this, &MsgBox::onClosed, Qt::QueuedConnection);
    // Filed before the box is shown, so a box that closes at once is still found. texts.value()
    // gives an empty string past the end, which covers notices that have no button texts.
    m_open.emplace(id, std::move(question));
    QMetaObject::invokeMethod(box, "setVisible", Qt::DirectConnection, Q_ARG(QVariant, title),
                              Q_ARG(QVariant, texts.value(0)), Q_ARG(QVariant, texts.value(1)),
                              Q_ARG(QVariant, texts.value(2)), Q_ARG(QVariant, QString()),
                              Q_ARG(QVariant, QString()), Q_ARG(QVariant, timeout),
                              Q_ARG(QVariant, static_cast<int>(escKey)),
                              Q_ARG(QVariant, static_cast<int>(confirmKey)));
}

void MsgBox::onClosed(int id)
{
    auto at = m_open.find(id);
    if (at == m_open.end())
        return;
    // Taken out of the map before the answer runs, so a callback that opens another box cannot
    // disturb this entry.
    Question question = std::move(at->second);
    m_open.erase(at);
    // Once the program is closing, a key already pressed is discarded and 0 is reported.
    const int key = closing() ? 0 : question.result->result;
    question.result->deleteLater();
    if (question.box)
        question.box->deleteLater();
    deliver(id, question, key);
}

void MsgBox::onClosingChanged()
{
    if (!closing())
        return;
    // Every open question is answered now; its box goes with it.
    std::map<int, Question> open;
    // Callbacks run inside the loop below; walking a local map keeps any change they make to
    // m_open from affecting it.
    open.swap(m_open);
    for (auto& entry : open) {
        Question& question = entry.second;
        // Cut off before setClose, so the box's own closing report does not lead to onClosed as
        // well.
        disconnect(question.result, nullptr, this, nullptr);
        question.result->deleteLater();
        if (question.box) {
            QMetaObject::invokeMethod(question.box, "setClose");
            question.box->deleteLater();
        }
        deliver(entry.first, question, 0);
    }
}

void MsgBox::deliverLater(int id, Question question, int key)
{
    QMetaObject::invokeMethod(
        this, [this, id, question = std::move(question), key] { deliver(id, question, key); }, Qt::QueuedConnection);
}

void MsgBox::deliver(int id, const Question& question, int key)
{
    // Emitted for every question, even when the callback is then skipped because its context is
    // gone.
    emit answered(id, key);
    if (!question.answer)
        return;
    if (!question.hasContext) {
        question.answer(key);
        return;
    }
    if (!question.context)
        return;
    // Runs at once if the context lives in the current thread; otherwise it is queued to the
    // context's thread and dropped if the context dies first.
    QMetaObject::invokeMethod(question.context, [answer = question.answer, key] { answer(key); });
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
