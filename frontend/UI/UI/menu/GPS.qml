// GPS synchronisation mode and time zone, written straight to the facade.
import QtQuick 2.12
import veltrona.Lumora 1.0

GPSForm {
    id: gpsPage

    readonly property var zoneTable: [
        ["UTC", 0],
        ["UTC+01:00", 60], ["UTC+02:00", 120], ["UTC+03:00", 180], ["UTC+03:30", 210], ["UTC+04:00", 240],
        ["UTC+04:30", 270], ["UTC+05:00", 300], ["UTC+05:30", 330], ["UTC+05:45", 345], ["UTC+06:00", 360],
        ["UTC+06:30", 390], ["UTC+07:00", 420], ["UTC+08:00", 480], ["UTC+08:30", 510], ["UTC+08:45", 525],
        ["UTC+09:00", 540], ["UTC+09:30", 570], ["UTC+10:00", 600], ["UTC+10:30", 630], ["UTC+11:00", 660],
        ["UTC+11:30", 690], ["UTC+12:00", 720], ["UTC+12:45", 765], ["UTC+13:00", 780], ["UTC+13:45", 825],
        ["UTC+14:00", 840],
        ["UTC-01:00", -60], ["UTC-02:00", -120], ["UTC-02:30", -150], ["UTC-03:00", -180], ["UTC-03:30", -210],
        ["UTC-04:00", -240], ["UTC-04:30", -270], ["UTC-05:00", -300], ["UTC-06:00", -360], ["UTC-07:00", -420],
        ["UTC-08:00", -480], ["UTC-09:00", -540], ["UTC-09:30", -570], ["UTC-10:00", -600], ["UTC-11:00", -660],
        ["UTC-12:00", -720], ["UTC-13:00", -780], ["UTC-14:00", -840]
    ]

    formSubTitle: (page === 0 ? "1/2 " + qsTr("Sync Mode") : "2/2 " + qsTr("Time zone")) + application.languageChanged
    backIcon.source: page > 0 ? getImage("arrowLeft") : getImage("close")
    nextIcon.visible: true
    nextIcon.source: page < maxPage ? getImage("arrowRight") : getImage("close")

    function indexOf(model, value) {
        for (var i = 0; i < model.count; ++i)
            if (model.get(i).value === value)
                return i
        return 0
    }
    // Shows what the facade holds, so a refused change springs back.
    function showSyncMode() { syncModeCombo.itemIndex = indexOf(syncModes, gps.syncMode) }
    function showTimeZone() { timeZoneCombo.itemIndex = indexOf(timeZones, gps.timeZoneShift) }

    syncModeCombo.onValueChanged: { gps.syncMode = value; showSyncMode() }
    timeZoneCombo.onValueChanged: { gps.timeZoneShift = value; showTimeZone() }

    onBackIconClicked: {
        if (page > 0) {
            page--
            return
        }
        sema.sequenceStatus = false
        mainForm.menuPressed()
    }
    onNextIconClicked: {
        if (page < maxPage)
            page++
        else
            mainForm.menuPressed()
    }
    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }

    Connections {
        target: gps
        function onSyncModeChanged() { gpsPage.showSyncMode() }
        function onTimeZoneShiftChanged() { gpsPage.showTimeZone() }
    }

    Component.onCompleted: {
        syncModes.append({ text: qsTr("None"), value: GPSEnum.GPS_SYNC_NONE })
        syncModes.append({ text: qsTr("One Time"), value: GPSEnum.GPS_SYNC_ONE_TIME })
        syncModes.append({ text: qsTr("Continuous"), value: GPSEnum.GPS_SYNC_CONTINUOUS })
        for (var i = 0; i < zoneTable.length; ++i)
            timeZones.append({ text: zoneTable[i][0], value: zoneTable[i][1] })
        showSyncMode()
        showTimeZone()
    }
}
