// Starting-list import: every starting list (JSON document or spreadsheet)
// of the configuration folder (formParam "custom") or of the USB drives.
// Choosing one loads it into the start light and closes the screen; a long
// press shows its entries.
import QtQuick 2.12
import veltrona.Lumora 1.0

ImportStartingListForm {
    id: importPage

    // List name by path, read once per listing of the folders.
    property var names: ({})

    FileSystemProxyModel { id: fileSystem }

    function readFolders() {
        startingListModel.clear()
        names = {}
        documents.folders = fileSystem.getMultiPathString(formParam === "custom")
    }

    function nameOf(path) {
        if (names[path] === undefined)
            names[path] = fileSystem.getStartingListName(path)
        return names[path]
    }

    // Built again from all folders on every change: a path seen by two
    // pattern models is listed once, a removed file goes.
    function listDocuments() {
        var paths = documents.paths()
        startingListModel.clear()
        for (var i = 0; i < paths.length; ++i) {
            var name = nameOf(paths[i])
            if (name === "")
                continue
            startingListModel.append({ name: "ReadStartingList", param: paths[i], text: name, title: name, page: "",
                                       image: "", back: "", form: "", listModel: "", menuTitle: "" })
        }
    }

    documents.onFilesChanged: Qt.callLater(listDocuments)

    Connections {
        target: application
        function onInternalFilesChanged() { importPage.readFolders() }
    }

    Component.onCompleted: readFolders()
}
