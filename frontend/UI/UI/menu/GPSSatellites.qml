// Satellites in view: the receiver is kept on while the page is open. The
// facade's last list is drawn; asking for a new one never waits, the list
// comes when navd has answered.
import QtQuick 2.12
import veltrona.Lumora 1.0

GPSSatellitesForm {
    id: satPage

    satellites: gps.satellites ? gps.satellites : []

    function refresh() {
        gps.refreshSatellitesStatus()
    }
    property bool receiverHeld: false
    // No nested event loop: a remote command handled inside one would push
    // its screen and see it popped again.
    function leave() {
        if (!receiverHeld)
            return
        receiverHeld = false
        refreshTimer.stop()
        gps.isShowSatellites = false
    }

    onBackIconClicked: mainForm.menuPressed()
    onPopping: leave()
    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }

    Timer {
        id: refreshTimer
        objectName: "refreshTimer"
        interval: 5000
        repeat: true
        running: satPage.visible
        onTriggered: satPage.refresh()
    }

    Connections {
        target: gps
        function onSatCountChanged(text) { satPage.satCount = text }
        function onUsedChanged(text) { satPage.used = text }
        function onAvgCNOChanged(text) { satPage.avgCNO = text }
        function onLastUpdateChanged(text) { satPage.lastUpdate = text }
    }

    Component.onCompleted: {
        receiverHeld = true
        gps.isShowSatellites = true
        refresh()
    }
    // Removed without the shell's popping: still hand the receiver back.
    Component.onDestruction: {
        if (receiverHeld)
            gps.isShowSatellites = false
    }
}
