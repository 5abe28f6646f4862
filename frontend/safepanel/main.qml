// The recovery panel's window: the 320 x 240 screen, rotated onto the
// portrait display of the device.
import QtQuick 2.12
import QtQuick.Window 2.12
import "resources"

QtObject {
    id: applicationQML
    objectName: "applicationQML"

    readonly property color colorBusyIndicator: "#eee230"
    readonly property color colorDefaultBackground: "#363636"
    readonly property color colorDefaultText: "white"

    property Window mainForm: Window {
        id: mainForm
        objectName: "mainForm"
        readonly property int appWidth: 320
        readonly property int appHeight: 240
        width: appEmulator ? appWidth : appHeight
        height: appEmulator ? appHeight : appWidth
        visible: true
        color: applicationQML.colorDefaultBackground

        Item {
            id: mainItem
            objectName: "mainItem"
            width: mainForm.appWidth
            height: mainForm.appHeight
            transform: Rotation {
                origin.x: mainForm.width / 2
                origin.y: mainForm.width / 2
                angle: appEmulator ? 0 : 90
            }

            BaseForm {
                id: baseForm
                objectName: "baseForm"
                anchors.fill: parent
                focus: true
            }
        }

        Connections {
            target: application
            function onUpdateProgressChanged(progress, maxProgress) {
                console.log("updateProgressChanged: " + progress + "/" + maxProgress)
                baseForm.maxProgress = maxProgress
                baseForm.progress = progress
            }
            function onBatteryPercChanged(value) { baseForm.batteryPerc = value }
            function onIsExtSupplyValidChanged(value) { baseForm.isExtSupplyValid = value }
            Component.onCompleted: application.init()
        }
    }
}
