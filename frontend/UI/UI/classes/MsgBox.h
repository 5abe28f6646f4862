// The modal message box: asks a question in the screen shell's message-box
// container and waits for the answer in a local event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QQuickItem;
class QQuickWindow;

namespace Vt {
namespace Korvex {
namespace UI {

// Result holder of one question.
class MessageResult : public QObject
{
    Q_OBJECT

public:
    explicit MessageResult(QObject* parent = nullptr) : QObject(parent) {}

    int result = 0;
    QString text;
    int index = 0;
    bool isValid = false;

public slots:
    void setResult(int value);
    void setResult(int value, QString string);
    void setResult(int value, int index);
};

class MsgBox : public QObject
{
    Q_OBJECT

public:
    explicit MsgBox(QObject* parent = nullptr) : QObject(parent) {}

    // What the box needs of the application object: its main window, and
    // the closing state with its change signal (a question waiting while the
    // program closes returns at once with 0).
    void setWindow(QQuickWindow* window);
    void setClosingSource(QObject* source, const char* changedSignal, std::function<bool()> isClosing);

public slots:
    Qt::Key show(QString title, QString textF1 = QString(), QString textF2 = QString(), QString textF3 = QString(),
                 QString textF4 = QString(), QString textF5 = QString(), Qt::Key escKey = Qt::Key(0),
                 Qt::Key confirmKey = Qt::Key(0));
    void show(QString title, int timeout);
    bool sure(QString title = QString());

private:
    QObject* createBox();
    int ask(const QString& title, const QString (&texts)[5], int timeout, Qt::Key escKey, Qt::Key confirmKey,
            bool wantResult, bool* created);
    bool closing() const;

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> item;  // the shell's "mainItem", found on first use
    QPointer<QObject> m_closingSource;
    const char* m_closingSignal = nullptr;
    std::function<bool()> m_isClosing;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
