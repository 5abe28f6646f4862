// Stand-in of the hardware facade for the screen tests.
import QtQuick 2.12

QtObject {
    property bool isInCalibration: false
    property string batteryCalibrationMessage: "Battery calibration"
    property bool isWifiEnabled: false
    property int wifiSignalLevel: 0
    property bool isBluetoothEnabled: false
    property bool isBluetoothDeviceConnected: false
    property string bluetoothDeviceConnectedName: "Phone"
    property int brightnessMode: 0
    property int brightness: 0
    property int powerSaveTime: 1
    property int outputSoundVolume: 10

    property int clearAllBTCount: 0
    property int shutDownCount: 0
    property int disableCalibrationCount: 0
    property var listened: null

    signal batteryPercChanged(int value)
    signal isExtSupplyValidChanged(bool value)
    signal isLowBatteryChanged(bool value)
    signal isShutDownRequiredChanged(bool value)
    signal networkInfoChanged()

    // Answer of activateBatteryCalibration (false: external supply connected
    // or not confirmed), signalled after the call has returned, as the
    // facade does once the operator has answered.
    property bool batteryCalibrationResult: true
    signal batteryCalibrationActivated(bool started)
    property var calls: []
    function record(call) { var c = calls; c.push(call); calls = c }
    function bootToRecoveryMode() { record("bootToRecoveryMode") }
    function activateBatteryCalibration() {
        record("activateBatteryCalibration")
        var started = batteryCalibrationResult
        Qt.callLater(function() { batteryCalibrationActivated(started) })
    }

    function touchListenerListenTo(object) { listened = object }
    function linuxShutDown() { shutDownCount++ }
    function disableCalibration() { disableCalibrationCount++; isInCalibration = false }
    function clearAllBT() { clearAllBTCount++ }
    property string eth0Address: "192.168.1.10"
    function getCurrentIPAddress(nic) { return nic === "eth0" ? eth0Address : "10.0.0.2" }
    function getCurrentSubnetMask(nic) { return "255.255.255.0" }
    function getCurrentModeStr(nic) { return "DHCP" }
}
