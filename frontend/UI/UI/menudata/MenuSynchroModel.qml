// Rows of the synchronisation menu; none while wireless synchronisation runs.
import QtQuick 2.12

ListModel {
    property var actions: ({})
    property var reload: ({ "": function() { return true } })

    ListElement {
        name: "Synchronization"; text: qsTr("Set Synchronization"); title: qsTr("Set Synchronization"); menuTitle: ""
        image: "setSync"; page: "Synchro.qml"; listModel: ""; param: ""; back: ""; form: ""; enabled: true
    }
    ListElement {
        name: "GPS"; text: qsTr("GPS & Time Zone"); title: qsTr("GPS & Time Zone"); menuTitle: ""
        image: "gps"; page: "GPS.qml"; listModel: ""; param: ""; back: ""; form: ""; enabled: true
    }
    ListElement {
        name: "GPSSatellites"; text: qsTr("GPS Satellites"); title: qsTr("GPS Satellites"); menuTitle: ""
        image: "gpsSatellites"; page: "GPSSatellites.qml"; listModel: ""; param: ""; back: ""; form: ""; enabled: true
    }

    function refreshEnabled() {
        for (var i = 0; i < count; ++i)
            setProperty(i, "enabled", !application.isTembra)
    }
    property Connections tembra: Connections {
        target: application
        function onIsTembraChanged() { refreshEnabled() }
    }
    Component.onCompleted: refreshEnabled()
}
