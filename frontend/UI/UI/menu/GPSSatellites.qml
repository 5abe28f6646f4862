// Satellites in view: the receiver is kept on while the page is open.
import QtQuick 2.12
import veltrona.Lumora 1.0

GPSSatellitesForm {
    id: satPage

    function refresh() {
        var list = gps.refreshSatellitesStatus()
        satellites = list ? list : []
    }
    property bool receiverHeld: false
    function leave() {
        if (!receiverHeld)
            return
        receiverHeld = false
        refreshTimer.stop()
        gps.isShowSatellites = false
        utils.processEvents(500)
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
