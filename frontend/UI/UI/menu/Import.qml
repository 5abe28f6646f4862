// Sequence import: every sequence document of the configuration folder
// (formParam "custom") or of the USB drives. Choosing one runs it; a long
// press shows its intervals.
import QtQuick 2.12
import veltrona.Lumora 1.0

ImportForm {
    id: importPage

    // Sequence name by path, read once per listing of the folders.
    property var names: ({})

    FileSystemProxyModel { id: fileSystem }

    function readFolders() {
        importModel.clear()
        names = {}
        documents.folders = fileSystem.getMultiPathString(formParam === "custom")
    }

    function nameOf(path) {
        if (names[path] === undefined)
            names[path] = fileSystem.getSequenceName(path)
        return names[path]
    }

    // Built again from all folders on every change, so that a file listed
    // before is listed once and a removed one goes.
    function listDocuments() {
        var paths = documents.paths()
        importModel.clear()
        for (var i = 0; i < paths.length; ++i) {
            var name = nameOf(paths[i])
            if (name === "")
                continue
            importModel.append({ name: paths[i], page: "qrc:/menu/HandleSequence.qml", text: name, title: name,
                                 param: "", image: "", back: "", form: "", listModel: "", menuTitle: "" })
        }
    }

    documents.onFilesChanged: Qt.callLater(listDocuments)

    onButtonLongPressed: {
        var element = importModel.get(index)
        if (!element)
            return
        var path = element.name
        Qt.callLater(function() {
            stack.push("qrc:/menu/SemaSequence.qml", { formMenuTitle: qsTr("Sequence"), formTitle: qsTr("Sequence"),
                                                       formParam: "", objectName: path, pageSource: "" })
        })
    }

    Connections {
        target: application
        function onInternalFilesChanged() { importPage.readFolders() }
    }

    Component.onCompleted: readFolders()
}
