// Time editor: hours, minutes and seconds, each wrapping within its field.
import QtQuick 2.12
import veltrona.Lumora 1.0
import "../js/Theme.js" as Theme

Item {
    id: setTime
    property var time: 0
    property var minTime
    property bool isShowHours: true
    property int verticalSpacing: 7
    signal valueChanged(var value)

    readonly property real qh1: DateTimeUtil.QH1
    readonly property real qmin1: DateTimeUtil.QMIN1
    readonly property real qsec1: DateTimeUtil.QSEC1
    readonly property int hours: Math.floor(time / qh1)
    readonly property int minutes: Math.floor((time % qh1) / qmin1)
    readonly property int seconds: Math.floor((time % qmin1) / qsec1)

    implicitWidth: row.width
    implicitHeight: row.height

    function changed(newTime) {
        if (minTime !== undefined && minTime !== null && newTime < minTime)
            newTime = minTime
        time = newTime
        valueChanged(time)
    }
    function hoursUp() {
        changed(Math.floor(time / qh1) < 23 ? time + qh1 : time % qh1)
    }
    function hoursDown() {
        changed(Math.floor(time / qh1) > 0 ? time - qh1 : 23 * qh1 + time % qh1)
    }
    function minutesUp() {
        changed(minutes < 59 ? time + qmin1 : time - minutes * qmin1)
    }
    function minutesDown() {
        changed(minutes > 0 ? time - qmin1 : time + (59 - minutes) * qmin1)
    }
    function secondsUp() {
        changed(seconds < 59 ? time + qsec1 : time - seconds * qsec1)
    }
    function secondsDown() {
        changed(seconds > 0 ? time - qsec1 : time + (59 - seconds) * qsec1)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        ValueColumn {
            objectName: "hours"
            visible: setTime.isShowHours
            verticalSpacing: setTime.verticalSpacing
            text: Theme.padLeadingZeros(setTime.hours, 2)
            label: "HH"
            onPlus: setTime.hoursUp()
            onMinus: setTime.hoursDown()
        }
        Separator { visible: setTime.isShowHours; text: ":" }
        ValueColumn {
            objectName: "minutes"
            verticalSpacing: setTime.verticalSpacing
            text: Theme.padLeadingZeros(setTime.minutes, 2)
            label: "MM"
            onPlus: setTime.minutesUp()
            onMinus: setTime.minutesDown()
        }
        Separator { text: ":" }
        ValueColumn {
            objectName: "seconds"
            verticalSpacing: setTime.verticalSpacing
            text: Theme.padLeadingZeros(setTime.seconds, 2)
            label: "SS"
            onPlus: setTime.secondsUp()
            onMinus: setTime.secondsDown()
        }
    }
}
