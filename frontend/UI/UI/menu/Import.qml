// Sequence import: every sequence document of the configuration folder
// (formParam "custom") or of the USB drives. Choosing one runs it; a long
// press shows its intervals.
import QtQuick 2.12
import veltrona.Lumora 1.0

ImportForm {
    id: importPage

    FileSystemProxyModel { id: fileSystem }

    function readFolders() {
        importModel.clear()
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
            elements.push({ name: found[i].path, page: "qrc:/menu/HandleSequence.qml", text: found[i].name,
                            title: found[i].name, param: "", image: "", back: "", form: "", listModel: "",
                            menuTitle: "" })
        importModel.clear()
        if (elements.length > 0)
            importModel.append(elements)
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
