// Progress bar that can also run by itself over showTime.
import QtQuick 2.12

Item {
    id: bar
    property real value: 5
    property real startValue: 0
    property real maxValue: 10
    property color foreground: "#eee230"
    property color background: "#363636"
    property color border: "transparent"
    property real showTime: 0
    property bool reverse: false
    signal timeOver()

    onStartValueChanged: value = startValue
    clip: true

    Rectangle {
        anchors.fill: parent
        color: bar.background
        border.color: bar.border
    }

    function startTimer() { timer.start() }
    function stopTimer() { timer.stop() }
    function stepSize() {
        if (startValue === 0)
            return 0
        return (Math.floor(showTime / startValue) + (showTime % startValue !== 0 ? 1 : 0)) / 10000
    }

    Rectangle {
        objectName: "fill"
        height: parent.height
        width: bar.maxValue === 0 ? 0 : bar.width * bar.value / bar.maxValue
        color: bar.foreground
    }
    Timer {
        id: timer
        interval: 100
        repeat: true
        running: bar.showTime !== 0
        onTriggered: {
            if (bar.reverse) {
                bar.value -= bar.stepSize()
                if (bar.value <= 0) {
                    bar.value = 0
                    repeat = false
                    bar.timeOver()
                }
            } else {
                bar.value += bar.stepSize()
                if (bar.value >= bar.maxValue) {
                    bar.value = bar.maxValue
                    repeat = false
                    bar.timeOver()
                }
            }
        }
    }
}
