// Runs the timing base calibration.
import QtQuick 2.12

OscillatorCalibration {
    idleInformation: qsTr("Press button to start calibration") + application.languageChanged
    startText: qsTr("START CALIBRATION") + application.languageChanged
    stopText: qsTr("STOP CALIBRATION") + application.languageChanged
    startCommand: function() { gps.execCalibration() }
}
