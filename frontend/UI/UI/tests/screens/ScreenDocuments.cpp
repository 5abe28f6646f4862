/*
 * Holds one temporary media folder, puts files into it and reads starting lists back with the
 * program's own code. makeMediaRoot has to be called first: before it, path returns an empty
 * string and writing, copying and removing return false. The same folder becomes the default media
 * root of FileSystemProxyModel, a setting shared beyond this object, so the destructor puts a
 * fixed path in its place. The starting-list methods don't look at the folder; they take a file
 * name as it is given.
 */
#include "ScreenDocuments.h"

#include "DateTime.h"
#include "DocumentParsers.h"
#include "FileSystemProxyModel.h"
#include "StartingListSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace Vt::Korvex::UI;

namespace screentest {

ScreenDocuments::ScreenDocuments(QObject* parent) : QObject(parent) {}

ScreenDocuments::~ScreenDocuments()
{
    if (root)
        FileSystemProxyModel::setDefaultMediaRoot(QStringLiteral("/tmp/media"));
}

QString ScreenDocuments::makeMediaRoot()
{
    // The new folder is created before reset() deletes the old QTemporaryDir, which removes its
    // directory and what is in it.
    root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/lumora-screens-XXXXXX")));
    if (!root->isValid())
        return QString();
    QDir dir(root->path());
    dir.mkpath(QStringLiteral("config"));
    dir.mkpath(QStringLiteral("usbhd-sda1"));
    FileSystemProxyModel::setDefaultMediaRoot(root->path());
    return root->path();
}

QString ScreenDocuments::path(const QString& relative) const
{
    return root ? root->filePath(relative) : QString();
}

bool ScreenDocuments::writeFile(const QString& relative, const QString& text)
{
    if (!root)
        return false;
    const QString name = path(relative);
    // Creates missing parent folders, so relative may name a subfolder that doesn't exist yet.
    QDir().mkpath(QFileInfo(name).path());
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write() gives -1 on an error and 0 for an empty text, so an empty file counts as written.
    return file.write(text.toUtf8()) >= 0;
}

bool ScreenDocuments::copyBook(const QString& fixture, const QString& relative)
{
    // QFile::copy doesn't overwrite: a second copy to the same name returns false.
    return root && QFile::copy(QStringLiteral(READER_FIXTURES "/") + fixture, path(relative));
}

bool ScreenDocuments::removeFile(const QString& relative)
{
    return root && QFile::remove(path(relative));
}

QString ScreenDocuments::startingListError(const QString& fileName) const
{
    const QJsonDocument document = FileSystemProxyModel::getStartingListFromFile(fileName);
    // Stands for a file that gave no document or an empty one, as the parser is then skipped.
    StartingListError error = StartingListError::List;
    if (!document.isNull() && !document.isEmpty()) {
        StartingListDocument parsed;
        error = parseStartingListDocument(document, DateTime::getDate(), &parsed);
    }
    if (error == StartingListError::None)
        return QString();
    return QCoreApplication::translate("Vt::Korvex::UI::Sema", startingListErrorText(error));
}

QVariantMap ScreenDocuments::startingListForScreen(const QString& fileName) const
{
    return Vt::Korvex::UI::startingListForScreen(FileSystemProxyModel::getStartingListFromFile(fileName));
}

QString ScreenDocuments::startingListName(const QString& fileName) const
{
    return FileSystemProxyModel::getStartingListName(fileName);
}

QString ScreenDocuments::startingListNote(const QString& fileName) const
{
    // As the start light tells it: where a list taken ended, or why a file
    // gives no list.
    int endedAtRow = 0;
    QString told;
    const QJsonDocument document = FileSystemProxyModel::getStartingListFromFile(fileName, {}, &endedAtRow, &told);
    // A text that comes with a complete list is dropped: with endedAtRow 0 and a filled document
    // the result is empty.
    return endedAtRow > 0 || document.isNull() || document.isEmpty() ? told : QString();
}

}  // namespace screentest
