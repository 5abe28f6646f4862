// Common logic of the calibration run and its test. The facade repeats the
// run's duration every second, so only a new duration restarts the countdown;
// a report without a duration ends it (the facade's countdown ends too), so
// that a later run of the same length counts down afresh.
import QtQuick 2.12
import veltrona.Lumora 1.0

OscillatorCalibrationForm {
    id: calibPage
    property string idleInformation: ""
    property string startText: ""
    property string stopText: ""
    property var startCommand: function() {}
    property int timeRemaning: -1
    readonly property bool running: timeRemaning !== -1

    information.text: idleInformation
    buttonText.text: running ? stopText : startText
    progressBar.visible: running
    progressBar.value: progressBar.maxValue - Math.max(timeRemaning, 0)

    function onDuration(duration) {
        if (duration === undefined || duration === null || duration <= 0) {
            timeRemaning = -1
            return
        }
        if (running && duration === progressBar.maxValue)
            return
        progressBar.maxValue = duration
        timeRemaning = duration
    }
    function pressed() {
        if (running) {
            timeRemaning = -1
            gps.stopCalibration()
        } else {
            startCommand()
        }
    }
    // The stop is queued by the facade; no nested event loop here.
    function leave() {
        countdown.stop()
        timeRemaning = -1
        gps.stopCalibration()
    }

    onBackIconClicked: mainForm.menuPressed()
    onPopping: leave()
    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }

    MouseArea {
        parent: calibPage.button
        anchors.fill: parent
        onClicked: calibPage.pressed()
    }

    Timer {
        id: countdown
        objectName: "countdown"
        interval: 1000
        repeat: true
        running: calibPage.running
        onTriggered: if (calibPage.timeRemaning > 0) calibPage.timeRemaning--
    }

    Connections {
        target: gps
        function onCalibMessage(message) { calibPage.information.text = message }
        function onCalibDuration(duration) { calibPage.onDuration(duration) }
    }
}
