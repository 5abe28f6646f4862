// Layout of the run screen: 0 start time, 1 repetition time, 2 the run with
// its lamps, 3 repetition time edited from the run, 4 starting-list source,
// 5 download request. The title-bar icons are set by the logic.
import QtQuick 2.12
import "../customcontrols"

MenuPageForm {
    id: formHandleSequence
    objectName: "formHandleSequence"

    property int page: 0
    // Found by the shell when a remote start arrives while it is open.
    readonly property bool isTimingScreen: true
    property alias startTimeEditor: startTimeEditor
    property alias repetitionEditor: repetitionEditor
    property alias presetLeft: presetLeft
    property alias presetRight: presetRight
    property alias timeOfDay: timeOfDay
    property alias repetitionLabel: repetitionLabel
    property alias repetitionValue: repetitionValue
    property alias editRepetition: editRepetition
    property alias nextStartLabel: nextStartLabel
    property alias nextStartValue: nextStartValue
    property alias semaTime: semaTime
    property alias yellowLamp: yellowLamp
    property alias greenLamp: greenLamp
    property alias redLamp: redLamp
    property alias settingsIcon: settingsIcon
    property alias customButton: customButton
    property alias usbButton: usbButton
    property alias currentList: currentList
    property alias downloadText: downloadText

    // A press of the preset arrows beside the repetition editor.
    signal presetStepped(int step)

    showSwipeView: false
    showBottomRect: false

    // Page 0: start time.
    SetTime {
        id: startTimeEditor
        objectName: "startTimeEditor"
        anchors.centerIn: parent
        visible: formHandleSequence.page === 0
    }

    // Pages 1 and 3: repetition time, the presets stepped by the arrows.
    Item {
        anchors.fill: parent
        visible: formHandleSequence.page === 1 || formHandleSequence.page === 3
        Image {
            id: presetLeft
            objectName: "presetLeft"
            x: 15
            anchors.verticalCenter: parent.verticalCenter
            width: 48; height: 48
            source: formHandleSequence.getImage("arrowLeft")
            MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: formHandleSequence.presetStepped(-1) }
        }
        SetTime {
            id: repetitionEditor
            objectName: "repetitionEditor"
            anchors.centerIn: parent
            isShowHours: false
        }
        Image {
            id: presetRight
            objectName: "presetRight"
            anchors.right: parent.right
            anchors.rightMargin: 15
            anchors.verticalCenter: parent.verticalCenter
            width: 48; height: 48
            source: formHandleSequence.getImage("arrowRight")
            MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: formHandleSequence.presetStepped(1) }
        }
    }

    // Page 2: the run.
    Item {
        objectName: "programPage"
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        visible: formHandleSequence.page === 2

        Column {
            id: leftColumn
            width: 160
            spacing: 0
            Text {
                text: qsTr("TIME") + application.languageChanged
                font.pixelSize: 15
                color: formHandleSequence.colorText
            }
            Text {
                id: timeOfDay
                objectName: "timeOfDay"
                width: parent.width
                height: 46
                font.pixelSize: 40
                font.bold: true
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
                color: formHandleSequence.colorText
            }
            Text {
                id: repetitionLabel
                objectName: "repetitionLabel"
                visible: text !== ""
                font.pixelSize: 15
                color: formHandleSequence.colorText
            }
            Row {
                spacing: 6
                Text {
                    id: repetitionValue
                    objectName: "repetitionValue"
                    visible: editRepetition.visible
                    font.pixelSize: 28
                    font.bold: true
                    color: formHandleSequence.colorText
                }
                Image {
                    id: editRepetition
                    objectName: "editRepetition"
                    width: 32; height: 32
                    source: formHandleSequence.getImage("arrowRight")
                    MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: formHandleSequence.page = 3 }
                }
            }
            Text {
                id: nextStartLabel
                objectName: "nextStartLabel"
                visible: nextStartValue.visible
                font.pixelSize: 15
                color: formHandleSequence.colorText
            }
            Text {
                id: nextStartValue
                objectName: "nextStartValue"
                font.pixelSize: 28
                font.bold: true
                color: formHandleSequence.colorText
            }
        }

        Text {
            id: semaTime
            objectName: "semaTime"
            anchors.left: leftColumn.right
            anchors.right: parent.right
            y: 2
            height: 40
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 28
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
            color: formHandleSequence.colorText
        }

        Row {
            objectName: "lamps"
            anchors.horizontalCenter: semaTime.horizontalCenter
            y: 48
            spacing: 6
            Rectangle {
                width: 40; height: 40; radius: 20
                border.width: 1
                border.color: formHandleSequence.colorBorder
                color: "transparent"
                Rectangle {
                    id: yellowLamp
                    objectName: "yellowLamp"
                    anchors.fill: parent
                    radius: 20
                    color: formHandleSequence.colorYellow
                    opacity: 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }
            }
            Rectangle {
                width: 40; height: 40; radius: 20
                border.width: 1
                border.color: formHandleSequence.colorBorder
                color: "transparent"
                Rectangle {
                    id: greenLamp
                    objectName: "greenLamp"
                    anchors.fill: parent
                    radius: 20
                    color: formHandleSequence.colorGreen
                    opacity: 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }
            }
            Rectangle {
                width: 40; height: 40; radius: 20
                border.width: 1
                border.color: formHandleSequence.colorBorder
                color: "transparent"
                Rectangle {
                    id: redLamp
                    objectName: "redLamp"
                    anchors.fill: parent
                    radius: 20
                    color: formHandleSequence.colorRed
                    opacity: 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }
            }
        }

        Image {
            id: settingsIcon
            objectName: "settingsIcon"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            width: 40; height: 40
            source: formHandleSequence.getImage("settings")
        }
    }

    // Page 4: where the starting list comes from.
    Item {
        anchors.fill: parent
        visible: formHandleSequence.page === 4
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            spacing: 24
            IconButton {
                id: customButton
                objectName: "customButton"
                width: 110; height: 100
                isVertical: true
                pixelSize: 15
                text: qsTr("CUSTOM") + application.languageChanged
                icon: formHandleSequence.getImage("custom")
            }
            IconButton {
                id: usbButton
                objectName: "usbButton"
                width: 110; height: 100
                isVertical: true
                pixelSize: 15
                text: "USB"
                icon: formHandleSequence.getImage("usb")
            }
        }
        Text {
            id: currentList
            objectName: "currentList"
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 15
            elide: Text.ElideRight
            color: formHandleSequence.colorText
        }
    }

    // Page 5.
    Text {
        id: downloadText
        objectName: "downloadText"
        anchors.fill: parent
        visible: formHandleSequence.page === 5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: qsTr("PLEASE DOWNLOAD\nSTART LIST") + application.languageChanged
        font.pixelSize: 28
        font.bold: true
        color: formHandleSequence.colorText
    }
}
