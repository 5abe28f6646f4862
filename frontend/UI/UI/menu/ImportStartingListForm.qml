// Layout of the starting-list import: the lists of the chosen folders, JSON
// documents and spreadsheets, as the rows of a menu page.
import QtQuick 2.12
import "../customcontrols"

MenuPage {
    id: importStartingListForm
    objectName: "importStartingListForm"

    property alias startingListModel: startingListModel
    property alias documents: documents

    itemModel: startingListModel

    ListModel {
        id: startingListModel
        property var actions: ({
            "ReadStartingList": function(path) {
                if (!sema.setStartingListFromFile(path)) {
                    messageBox.show(sema.errorMessage, 10000)
                    return
                }
                mainForm.menuPressed()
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
        patterns: ["*.json", "*.xls", "*.xlsx"]
    }
}
