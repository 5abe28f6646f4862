// The emulator's mirror of the LED matrix: each picture the renderer sends
// is shown once its time has come; a newer picture replaces one still
// waiting.
import QtQuick 2.12
import veltrona.Lumora 1.0

DisplayboardForm {
    id: mirror

    property var nextTime
    property var nextPixelData
    // The colour each lamp shows, so that only changed lamps are written.
    property var shown: []

    function colorOf(value) {
        switch (value) {
        case DisplayboardEnum.DISP_COLOR_BLUE: return "#3366CC"
        case DisplayboardEnum.DISP_COLOR_RED: return "#CC3333"
        case DisplayboardEnum.DISP_COLOR_YELLOW: return "#d29730"
        case DisplayboardEnum.DISP_COLOR_GREEN: return "#99CC00"
        case DisplayboardEnum.DISP_COLOR_WHITE: return "#FFFFFF"
        }
        return String(backgroundColor)
    }

    function displayData() {
        if (nextTime === undefined || nextPixelData === undefined)
            return
        if (dateTimeUtil.getDateTime() < nextTime)
            return
        var data = nextPixelData
        var lamps = shown
        var count = Math.min(data.length, cells.count)
        for (var i = 0; i < count; ++i) {
            var color = colorOf(data[i])
            if (lamps[i] !== color) {
                cells.itemAt(i).circle.color = color
                lamps[i] = color
            }
        }
        nextTime = undefined
        nextPixelData = undefined
    }

    Timer {
        objectName: "displayTimer"
        interval: 10
        repeat: true
        running: mirror.nextTime !== undefined && mirror.nextPixelData !== undefined
        onTriggered: mirror.displayData()
    }

    Connections {
        target: displayboard
        function onSetMatrix(time, pixelData) {
            mirror.nextTime = time
            mirror.nextPixelData = pixelData
            mirror.displayData()
        }
    }

    Component.onCompleted: {
        var lamps = []
        for (var i = 0; i < cells.count; ++i)
            lamps.push(String(backgroundColor))
        shown = lamps
    }
}
