// Rows of the oscillator calibration menu.
import QtQuick 2.12

ListModel {
    property var actions: ({})
    property var reload: ({ "": function() { return true } })

    ListElement {
        name: "TestOscillatorCalibration"; text: qsTr("Test Timing Base Calibration")
        title: qsTr("Test Timing Base Calibration"); menuTitle: ""
        image: "settings"; page: "TestOscillatorCalibration.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "ExecuteOscillatorCalibration"; text: qsTr("Execute Timing Base Calibration")
        title: qsTr("Execute Timing Base Calibration"); menuTitle: ""
        image: "settings"; page: "ExecuteOscillatorCalibration.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
}
