// Checks the timing base calibration.
import QtQuick 2.12

OscillatorCalibration {
    idleInformation: qsTr("Press button to start the test") + application.languageChanged
    startText: qsTr("START TEST") + application.languageChanged
    stopText: qsTr("STOP TEST") + application.languageChanged
    startCommand: function() { gps.checkCalibration() }
}
