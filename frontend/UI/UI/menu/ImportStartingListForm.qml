// Layout of the starting-list import: the lists of the chosen folders, JSON
// documents and spreadsheets, as the rows of a menu page. A chosen list is
// read (a spreadsheet converted) on the start light's worker while the busy
// indicator turns; the list loaded before stays until the new one is ready.
import QtQuick 2.12
import "../customcontrols"

MenuPage {
    id: importStartingListForm
    objectName: "importStartingListForm"

    property alias startingListModel: startingListModel
    property alias documents: documents
    // The path being read; empty when none. Its ticket cancels it when the
    // screen goes away first: nothing is loaded behind the user's back.
    property string importing: ""
    property int importTicket: 0

    itemModel: startingListModel

    Connections {
        target: sema
        function onStartingListImported(fileName, ok, note) {
            if (fileName !== importStartingListForm.importing)
                return
            importStartingListForm.importing = ""
            // A refusal says why beside the start light's error.
            if (!ok) {
                messageBox.show(note ? sema.errorMessage + "\n" + note : sema.errorMessage, 10000)
                return
            }
            if (note)
                messageBox.show(note, 10000)
            mainForm.menuPressed()
        }
    }

    BusyIndicatorItem {
        objectName: "busyIndicator"
        anchors.centerIn: parent
        z: 10
        dimension: 112
        running: importStartingListForm.importing !== ""
        visible: running
    }

    Component.onDestruction: {
        if (importing !== "")
            sema.cancelStartingListWork(importTicket)
    }

    ListModel {
        id: startingListModel
        property var actions: ({
            "ReadStartingList": function(path) {
                if (importStartingListForm.importing !== "")
                    return
                importStartingListForm.importing = path
                importStartingListForm.importTicket = sema.importStartingListFile(path)
            }
        })
        property var actionsLongPressed: ({
            "ReadStartingList": function(path) {
                stack.push("qrc:/menu/StartingList.qml", { formMenuTitle: qsTr("StartingList"),
                                                           formTitle: qsTr("StartingList"), formParam: "",
                                                           objectName: path, pageSource: "" })
            }
        })
    }

    DocumentFolders {
        id: documents
        // *.json, *.xls and *.xlsx, as every place that judges a name.
        patterns: nameReader.namePatterns(true)
    }
}
