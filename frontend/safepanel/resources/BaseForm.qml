// The recovery panel's one screen: device information, battery, the
// instructions, the start button and the update's progress.
import QtQuick 2.12
import qml.veltrona 1.0

Rectangle {
    id: form
    color: applicationQML.colorDefaultBackground
    focus: true

    property int progress: 0
    property int maxProgress: 100
    property var batteryPerc
    property bool isExtSupplyValid: false
    property string batteryImage: "qrc:/resources/batteriaSmall_Charge_5.png"
    property int scanCode: 0
    readonly property bool isUpdating: application.state === StatusEnum.UPDATING

    function setBatteryImage() {
        var level = 5
        if (batteryPerc !== undefined && batteryPerc !== 0)
            level = batteryPerc >= 70 ? 1 : (batteryPerc >= 40 ? 2 : (batteryPerc >= 20 ? 3 : 4))
        batteryImage = "qrc:/resources/batteriaSmall_Charge_" + level + (isExtSupplyValid ? "B" : "") + ".png"
    }
    onBatteryPercChanged: setBatteryImage()
    onIsExtSupplyValidChanged: setBatteryImage()

    // The power key held for 3 s: the application decides what it means.
    Keys.onPressed: {
        if (!event.isAutoRepeat) {
            form.scanCode = event.nativeScanCode
            longPressTimer.start()
        }
    }
    Keys.onReleased: {
        if (!event.isAutoRepeat) {
            longPressTimer.stop()
            console.debug("Key " + event.nativeScanCode + " released")
        }
    }
    Timer {
        id: longPressTimer
        objectName: "longPressTimer"
        interval: 3000
        repeat: false
        onTriggered: application.keyPressedLong(form.scanCode)
    }

    Text {
        id: menuTitle
        objectName: "menuTitle"
        x: 32
        y: 10
        font.pixelSize: 12
        color: "#949494"
        text: "Lumora Serial Number " + application.serialNumber()
    }
    Text {
        id: title
        x: 32
        anchors.top: menuTitle.bottom
        anchors.topMargin: 4
        font.pixelSize: 14
        color: applicationQML.colorDefaultText
        text: "Lumora Updater"
    }
    Rectangle {
        id: rule
        x: 32
        anchors.top: title.bottom
        anchors.topMargin: 10
        width: 113
        height: 1
        color: "#a7a7a7"
    }

    Row {
        id: batteryRow
        objectName: "batteryRow"
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: menuTitle.y
        height: 15
        spacing: 3
        layoutDirection: Qt.RightToLeft
        Text {
            id: batteryLabel
            objectName: "batteryLabel"
            width: 35
            height: parent.height
            font.pixelSize: 14
            color: applicationQML.colorDefaultText
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            text: form.batteryPerc !== undefined && form.batteryPerc !== 0 ? form.batteryPerc + "%" : "???"
        }
        Image {
            id: batteryIcon
            objectName: "batteryIcon"
            width: 43
            height: 15
            source: form.batteryImage
        }
    }

    Column {
        id: versions
        x: 230
        anchors.top: batteryRow.bottom
        anchors.topMargin: 5
        spacing: 4
        Text { font.pixelSize: 10; color: "#949494"; text: qsTr("App V. ") + application.versionNumberStr() }
        Text { font.pixelSize: 10; color: "#949494"; text: qsTr("OS ") + application.osBuildDateStr() }
        Text { font.pixelSize: 10; color: "#949494"; text: qsTr("TU V. ") + application.tuVersionNumberStr() }
        Text { font.pixelSize: 10; color: "#949494"; text: qsTr("Updater V. ") + application.updaterVersionNumberStr() }
    }

    Text {
        id: infoText
        objectName: "infoText"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 18
        color: "#eee230"
        text: application.userInfoText
        visible: !form.isUpdating
    }

    CommandButton {
        id: startButton
        objectName: "startButton"
        anchors.top: infoText.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        height: 60
        fontSize: 20
        text: qsTr("START UPDATE")
        enabled: application.isUpdateReady
        visible: application.state === StatusEnum.WAIT_EVENTS && application.isUpdateReady && !application.mscConnected
        onButtonClicked: {
            console.log("Starting update by start button click")
            application.startUpdate()
        }
    }

    PSSProgressBar {
        id: progressBar
        objectName: "progressBar"
        width: 200
        height: 6
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        background: "#a7a7a7"
        foreground: "#eee230"
        value: form.progress
        maxValue: form.maxProgress
        visible: form.isUpdating
    }

    BusyIndicatorItem {
        id: busyIndicator
        objectName: "busyIndicator"
        anchors.fill: parent
        z: 10
        visible: form.isUpdating
        running: form.isUpdating
    }
}
