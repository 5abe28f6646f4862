// The smaller context objects: GPS facade, LED panel, key emitter, info bar
// messages and event generator.
import QtQuick 2.12

QtObject {
    property QtObject gps: QtObject {
        property bool isEnabled: false
        property bool isValid: false
        property bool isSynchedByCountinuos: false
        property int syncMode: 0
        property int timeZoneShift: 0
        property bool isShowSatellites: false
        // Writes of syncMode the facade refuses (left as they were).
        property bool refuseSyncMode: false
        property var satellites: []
        property int refreshCount: 0
        signal satCountChanged(string text)
        signal usedChanged(string text)
        signal avgCNOChanged(string text)
        signal lastUpdateChanged(string text)
        function refreshSatellitesStatus() { refreshCount++; return satellites }
        property var calibrationCalls: []
        signal calibMessage(string message)
        signal calibDuration(var duration)
        function execCalibration() { calibrationCalls.push("exec") }
        function checkCalibration() { calibrationCalls.push("check") }
        function stopCalibration() { calibrationCalls.push("stop") }
        onSyncModeChanged: if (refuseSyncMode && syncMode !== 0) syncMode = 0
    }
    // The timing unit's clock as DateTimeUtil sees it (ScreenContext.cpp):
    // ticks < 0 reads the system clock; settings are recorded as
    // [tickAbsTime, tickRelValue, useAbsValue] and refused with refuse.
    property QtObject tuClock: QtObject {
        property real ticks: -1
        property bool refuse: false
        property var settings: []
    }
    property QtObject displayboard: QtObject {
        property int resetCount: 0
        // The drawing calls in order ("reset", "fillSingleDrivers 3", ...).
        property var calls: []
        signal setMatrix(var time, var pixelData)
        function record(call) { var c = calls; c.push(call); calls = c }
        // Every reset with its sendPixels argument (true when none given).
        property var resetCalls: []
        // A function name whose call throws (fault injection).
        property string failIn: ""
        function reset(sendPixels) {
            resetCount++
            record("reset")
            resetCalls.push(sendPixels === undefined ? true : sendPixels)
            if (failIn === "reset")
                throw new Error("injected fault in reset")
        }
        function fillRed() { record("fillRed") }
        function fillGreen() { record("fillGreen") }
        function fillBlue() { record("fillBlue") }
        function fillSingleDrivers(driverIndex) { record("fillSingleDrivers " + driverIndex) }
        function drawCornice() { record("drawCornice") }
        // What the command thread draws for a display-board text.
        function drawText(x, y, text, foregroundColor, backgroundColor, font, sendPixels) { record("drawText " + text) }
    }
    property QtObject keyEmitter: QtObject {
        function emitKey(key, receiver) {}
    }
    property QtObject infoBarMessage: QtObject {
        signal showInfoMessage(string message, int time, string color)
    }
    property QtObject eventGenerator: QtObject {
        property var events: []
        function generateEvent(type, isDown) { events.push([type, isDown]) }
    }
}
