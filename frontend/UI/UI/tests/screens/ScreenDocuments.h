#pragma once
// Documents for the screen tests: a temporary media folder (configuration
// folder and one USB drive) made the default of FileSystemProxyModel, files
// written into it, and the program's own starting-list reading for the
// start-light stand-in.

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariantMap>

class QTemporaryDir;

namespace screentest {

class ScreenDocuments : public QObject
{
    Q_OBJECT
public:
    explicit ScreenDocuments(QObject* parent = nullptr);
    ~ScreenDocuments() override;

    // A new empty media folder with "config" and "usbhd-sda1"; the previous
    // one is removed. Returns its path.
    Q_INVOKABLE QString makeMediaRoot();
    Q_INVOKABLE QString path(const QString& relative) const;
    Q_INVOKABLE bool writeFile(const QString& relative, const QString& text);
    Q_INVOKABLE bool removeFile(const QString& relative);
    // One of the spreadsheet reader's built fixtures, copied in.
    Q_INVOKABLE bool copyBook(const QString& fixture, const QString& relative);

    // What the start light makes of a starting-list file: the error text of
    // its reading ("" when it loads) and the screen's view of it.
    Q_INVOKABLE QString startingListError(const QString& fileName) const;
    Q_INVOKABLE QVariantMap startingListForScreen(const QString& fileName) const;
    Q_INVOKABLE QString startingListName(const QString& fileName) const;
    // What the start light tells beside a list: where a spreadsheet's list
    // ended early, or why a file gives no list ("" otherwise).
    Q_INVOKABLE QString startingListNote(const QString& fileName) const;

private:
    QScopedPointer<QTemporaryDir> root;
};

}  // namespace screentest
