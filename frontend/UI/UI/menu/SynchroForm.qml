// Layout of the manual synchronisation: the time on page 0, the date on
// page 1, the wait for the start impulse on page 2.
import QtQuick 2.12
import "../customcontrols"

MenuPageForm {
    id: synchroForm
    property int page: 0
    readonly property int maxPage: 2
    property alias setTime: setTime
    property alias setDate: setDate
    property alias waitLabel: waitLabel
    property alias startButton: startButton
    property alias startText: startText
    property alias startArea: startArea

    showSwipeView: false
    showBottomRect: false

    SetTime {
        id: setTime
        objectName: "setTime"
        anchors.centerIn: parent
        visible: synchroForm.page === 0
    }
    SetDate {
        id: setDate
        objectName: "setDate"
        anchors.centerIn: parent
        visible: synchroForm.page === 1
    }
    Item {
        anchors.fill: parent
        visible: synchroForm.page === 2
        Text {
            id: waitLabel
            objectName: "waitLabel"
            x: 10
            width: parent.width - 20
            height: parent.height - startButton.height - 25
            font.pixelSize: 30
            font.bold: true
            fontSizeMode: Text.Fit
            minimumPixelSize: 10
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Rectangle {
            id: startButton
            objectName: "startButton"
            anchors.horizontalCenter: parent.horizontalCenter
            y: waitLabel.height + 5
            width: 150
            height: 75
            color: synchroForm.isBrightVersion ? "#363636" : "#e9dd2f"
            opacity: enabled ? 1 : 0.4
            Text {
                id: startText
                objectName: "startText"
                anchors.fill: parent
                text: "START"
                color: synchroForm.isBrightVersion ? "#e9dd2f" : "#363636"
                font.pixelSize: 40
                font.bold: true
                fontSizeMode: Text.Fit
                minimumPixelSize: 10
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            MouseArea {
                id: startArea
                objectName: "startArea"
                anchors.fill: parent
            }
        }
    }
}
