// Rows of the main menu.
import QtQuick 2.12
import veltrona.Lumora 1.0

ListModel {
    property var actions: ({
        "NewSessionMenuForm": function(param) {
            var properties = { formParam: "", formTitle: qsTr("NEW SESSION"), objectName: "NewSessionMenuForm" }
            if (application.displayboardMode === LumoraEnum.DISPLAYBOARD_MODE) {
                properties.pageSource = ""
                stack.push("qrc:/menu/DisplayboardOutput.qml", properties)
            } else {
                properties.pageSource = "qrc:/menudata/MenuSequencesModel.qml"
                stack.push("qrc:/menu/MenuPage.qml", properties)
            }
        },
        "DisconnectBTDevice": function(param) { systemHw.clearAllBT() },
        "ResetToDefault": function(param) { application.resetToDefault() }
    })
    property var actionsLongPressed: ({
        "SettingsMenuForm": function(param) {
            stack.push("qrc:/menu/TestSettings.qml", { formParam: "", formTitle: qsTr("TEST SETTINGS"),
                                                       objectName: "TestSettingsForm" })
        }
    })
    property var reload: ({ "": function() { return true } })

    ListElement {
        name: "NewSessionMenuForm"; text: qsTr("NEW SESSION"); title: qsTr("NEW SESSION"); menuTitle: "NEW SESSION"
        image: "start"; page: ""; listModel: ""; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "SettingsMenuForm"; text: qsTr("SETTINGS"); title: qsTr("SETTINGS"); menuTitle: ""
        image: "settings"; page: "MenuPage.qml"; listModel: "qrc:/menudata/MenuSettingsModel.qml"; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "SynchMenuForm"; text: qsTr("SYNCH"); title: qsTr("SYNCHRONIZATION"); menuTitle: ""
        image: "sync"; page: "MenuPage.qml"; listModel: "qrc:/menudata/MenuSynchroModel.qml"; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "ExportLog"; text: qsTr("EXPORT LOG"); title: qsTr("EXPORT LOG"); menuTitle: ""
        image: "exportLog"; page: "Export.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "DisconnectBTDevice"; text: qsTr("DISCONNECT BT DEVICES"); title: qsTr("DISCONNECT\nBT DEVICES"); menuTitle: ""
        image: "noBluetooth"; page: ""; listModel: ""; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "ResetToDefault"; text: qsTr("RESET TO DEFAULT"); title: qsTr("RESET TO\nDEFAULT"); menuTitle: ""
        image: "resetToDefault"; page: ""; listModel: ""; param: ""; back: ""; form: ""
    }
}
