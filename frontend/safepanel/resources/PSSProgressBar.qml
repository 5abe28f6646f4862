// Progress bar drawn on a canvas; it can also run by itself over showTime ms.
import QtQuick 2.12

Canvas {
    id: bar
    property real value: 0
    property real maxValue: 100
    property color foreground: "#eee230"
    property color background: "#363636"
    property color border: "transparent"
    property real showTime: 0
    property bool reverse: false
    signal timeOver()

    onValueChanged: requestPaint()
    onMaxValueChanged: requestPaint()
    onForegroundChanged: requestPaint()
    onBackgroundChanged: requestPaint()
    onBorderChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = background
        ctx.fillRect(0, 0, width, height)
        ctx.fillStyle = foreground
        ctx.fillRect(0, 0, maxValue > 0 ? width * Math.min(value, maxValue) / maxValue : 0, height)
        ctx.lineWidth = 1
        ctx.strokeStyle = border
        ctx.strokeRect(0.5, 0.5, width - 1, height - 1)
    }

    function startTimer() { timer.start() }
    function stopTimer() { timer.stop() }

    Timer {
        id: timer
        interval: 100
        repeat: true
        onTriggered: {
            var step = bar.showTime > 0 ? bar.maxValue * interval / bar.showTime : bar.maxValue
            if (bar.reverse) {
                bar.value = Math.max(0, bar.value - step)
                if (bar.value <= 0) {
                    stop()
                    bar.timeOver()
                }
            } else {
                bar.value = Math.min(bar.maxValue, bar.value + step)
                if (bar.value >= bar.maxValue) {
                    stop()
                    bar.timeOver()
                }
            }
        }
    }
}
