// Rows of the NEW SESSION menu: the built-in sequence families, a custom
// sequence from the configuration folder and one from a USB drive.
import QtQuick 2.12

ListModel {
    property var actions: ({})
    property var reload: ({ "": function() { return true } })

    ListElement {
        name: "RallySequence"; text: qsTr("RALLY"); title: qsTr("RALLY"); menuTitle: ""
        image: "rally"; page: "qrc:/menu/SemaSequences.qml"; listModel: ""; param: "RA"; back: ""; form: ""
    }
    ListElement {
        name: "SkiSequence"; text: qsTr("SKI"); title: qsTr("SKI"); menuTitle: ""
        image: "ski"; page: "qrc:/menu/SemaSequences.qml"; listModel: ""; param: "SK"; back: ""; form: ""
    }
    ListElement {
        name: "UphillSequence"; text: qsTr("UP HILL"); title: qsTr("UP HILL"); menuTitle: ""
        image: "uphill"; page: "qrc:/menu/SemaSequences.qml"; listModel: ""; param: "UH"; back: ""; form: ""
    }
    ListElement {
        name: "CustomSequence"; text: qsTr("CUSTOM"); title: qsTr("CUSTOM"); menuTitle: ""
        image: "custom"; page: "qrc:/menu/Import.qml"; listModel: ""; param: "custom"; back: ""; form: ""
    }
    ListElement {
        name: "USB"; text: "USB"; title: "USB"; menuTitle: ""
        image: "usb"; page: "qrc:/menu/Import.qml"; listModel: ""; param: "USB"; back: ""; form: ""
    }
}
