// Rows of the settings menu.
import QtQuick 2.12

ListModel {
    ListElement {
        name: "SettingsMenuForm"; text: qsTr("GENERAL\nSETTINGS"); title: qsTr("GENERAL SETTINGS"); menuTitle: ""
        image: "settings"; page: "Settings.qml"; listModel: ""; param: "GENERAL"; back: ""; form: ""
    }
    ListElement {
        name: "SettingsMenuForm"; text: qsTr("SESSION\nSETTINGS"); title: qsTr("SESSION SETTINGS"); menuTitle: ""
        image: "settingsSess"; page: "Settings.qml"; listModel: ""; param: "SESSION"; back: ""; form: ""
    }
    ListElement {
        name: "SettingsMenuForm"; text: qsTr("REPETITION\nTIMES"); title: qsTr("REPETITION TIMES"); menuTitle: ""
        image: "list"; page: "RepetitionTimes.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
}
