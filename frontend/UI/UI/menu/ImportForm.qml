// Layout of the sequence import: the documents of the chosen folders whose
// names match the filter text, as the rows of a menu page.
import QtQuick 2.12
import "../customcontrols"

MenuPage {
    id: importForm
    objectName: "importForm"

    property string filterText: "*.json"
    property alias importModel: importModel
    property alias documents: documents

    itemModel: importModel

    ListModel { id: importModel }

    DocumentFolders {
        id: documents
        patterns: [importForm.filterText]
    }
}
