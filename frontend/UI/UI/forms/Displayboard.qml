// The emulator's mirror of the LED matrix: each picture the renderer sends
// is shown once its time has come; a newer picture replaces one still
// waiting.
import QtQuick 2.12
import veltrona.Lumora 1.0

DisplayboardForm {
    id: mirror

    property var nextTime
    property var nextPixelData
    // The lamps' circles and the colour value each shows, so that only
    // changed lamps are written.
    property var circles: []
    property var shown: []

    function colorOf(value) {
        switch (value) {
        case DisplayboardEnum.DISP_COLOR_BLUE: return "#3366CC"
        case DisplayboardEnum.DISP_COLOR_RED: return "#CC3333"
        case DisplayboardEnum.DISP_COLOR_YELLOW: return "#d29730"
        case DisplayboardEnum.DISP_COLOR_GREEN: return "#99CC00"
        case DisplayboardEnum.DISP_COLOR_WHITE: return "#FFFFFF"
        }
        return backgroundColor
    }

    function displayData() {
        if (nextTime === undefined || nextPixelData === undefined)
            return
        if (dateTimeUtil.getDateTime() < nextTime)
            return
        var data = nextPixelData
        var lamps = shown
        var items = circles
        var count = Math.min(data.length, items.length)
        for (var i = 0; i < count; ++i) {
            var value = data[i]
            // Values without a colour of their own show as background.
            if (value !== DisplayboardEnum.DISP_COLOR_BLUE && value !== DisplayboardEnum.DISP_COLOR_RED
                    && value !== DisplayboardEnum.DISP_COLOR_YELLOW && value !== DisplayboardEnum.DISP_COLOR_GREEN
                    && value !== DisplayboardEnum.DISP_COLOR_WHITE)
                value = DisplayboardEnum.DISP_COLOR_OFF
            if (lamps[i] !== value) {
                items[i].color = colorOf(value)
                lamps[i] = value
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
        var items = []
        var lamps = []
        for (var i = 0; i < cells.count; ++i) {
            items.push(cells.itemAt(i).circle)
            lamps.push(DisplayboardEnum.DISP_COLOR_OFF)
        }
        circles = items
        shown = lamps
    }
}
