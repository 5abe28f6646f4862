// Starting-list import: every starting list (JSON document or spreadsheet)
// of the configuration folder (formParam "custom") or of the USB drives.
// Choosing one loads it into the start light and closes the screen; a long
// press shows its entries.
import QtQuick 2.12
import veltrona.Lumora 1.0

ImportStartingListForm {
    id: importPage

    FileSystemProxyModel { id: fileSystem }

    function readFolders() {
        startingListModel.clear()
        documents.folders = fileSystem.getMultiPathString(formParam === "custom")
    }

    // Built again from all folders on every change, once they are read: a
    // path seen by two pattern models is listed once, a removed file goes.
    function listDocuments() {
        if (documents.loading())
            return
        var found = documents.namedPaths()
        var elements = []
        for (var i = 0; i < found.length; ++i)
            elements.push({ name: "ReadStartingList", param: found[i].path, text: found[i].name,
                            title: found[i].name, page: "", image: "", back: "", form: "", listModel: "",
                            menuTitle: "" })
        startingListModel.clear()
        if (elements.length > 0)
            startingListModel.append(elements)
    }

    documents.nameKind: FileSystemProxyModel.StartingListNames
    documents.onFilesChanged: Qt.callLater(listDocuments)

    Connections {
        target: application
        function onInternalFilesChanged() { importPage.readFolders() }
    }

    Component.onCompleted: readFolders()
}
