// The message box: a question or a notice in the screen shell's message-box
// container. It opens and returns at once; the answer comes later, on the
// GUI thread, to the caller's callback and as answered(). Nothing waits for
// the operator: no caller runs an event loop of its own or holds a thread.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>

class QQuickItem;
class QQuickWindow;

namespace Vt {
namespace Korvex {
namespace UI {

// What the box reports for one question, until it closes.
class MessageResult : public QObject
{
    Q_OBJECT

public:
    explicit MessageResult(int id, QObject* parent = nullptr) : QObject(parent), id(id) {}

    const int id;
    int result = 0;
    bool isValid = false;

public slots:
    void setResult(int value);
    void boxClosed();

signals:
    void closed(int id);
};

class MsgBox : public QObject
{
    Q_OBJECT

public:
    // The key that closed the box: 0 when it closed without one or the
    // program is closing; the escape key given when no box could be shown.
    using Answer = std::function<void(int key)>;

    explicit MsgBox(QObject* parent = nullptr) : QObject(parent) {}
    ~MsgBox() override;

    // What the box needs of the application object: its main window, and
    // the closing state with its change signal (open questions are answered
    // with 0 once the program closes, later ones at once).
    void setWindow(QQuickWindow* window);
    void setClosingSource(QObject* source, const char* changedSignal, std::function<bool()> isClosing);

    // Any thread; each returns the question's number at once. `answer` runs
    // in `context`'s thread (none: the box's), not at all once `context` is
    // gone; answered() is emitted as well.
    int ask(const QString& title, const QStringList& texts, Qt::Key escKey, Qt::Key confirmKey, QObject* context,
            Answer answer);
    // "Are you sure?" with "Yes" (F2, the confirm key) and "No" (F3, escape).
    int sure(const QString& title, QObject* context, std::function<void(bool yes)> answer);

    // For the screens: the same with a JavaScript function as the answer.
    Q_INVOKABLE int ask(const QString& title, const QString& textF1, const QString& textF2, const QString& textF3,
                        int escKey, int confirmKey, const QJSValue& callback = QJSValue());
    Q_INVOKABLE int sure(const QString& title, const QJSValue& callback = QJSValue());

    // Number of boxes this service has open.
    int openBoxes() const { return static_cast<int>(m_open.size()); }

public slots:
    // A notice; closes by itself after `timeout` ms (0: when touched or
    // dismissed). Any thread.
    void show(QString title, int timeout);

signals:
    void answered(int id, int key);

private slots:
    void onClosingChanged();

private:
    struct Question {
        QPointer<QObject> box;
        MessageResult* result = nullptr;
        bool hasContext = false;
        QPointer<QObject> context;
        Answer answer;
    };

    int openSure(const QString& title, QObject* context, Answer answer);
    int open(const QString& title, const QStringList& texts, int timeout, Qt::Key escKey, Qt::Key confirmKey,
             QObject* context, Answer answer);
    void openHere(int id, const QString& title, const QStringList& texts, int timeout, Qt::Key escKey,
                  Qt::Key confirmKey, Question question);
    QObject* createBox();
    void onClosed(int id);
    void deliverLater(int id, Question question, int key);
    void deliver(int id, const Question& question, int key);
    bool closing() const;

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> item;  // the shell's "mainItem", found on first use
    QPointer<QObject> m_closingSource;
    std::function<bool()> m_isClosing;
    std::atomic<int> m_nextId{1};
    std::map<int, Question> m_open;  // the box's thread only
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
