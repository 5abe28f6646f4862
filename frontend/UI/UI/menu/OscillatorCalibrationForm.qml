// Layout of the calibration pages: information text, start/stop button and
// the countdown bar.
import QtQuick 2.12
import "../customcontrols"

MenuPageForm {
    id: calibForm
    property alias information: information
    property alias button: button
    property alias buttonText: buttonText
    property alias progressBar: progressBar

    showSwipeView: false
    showBottomRect: false

    Text {
        id: information
        objectName: "information"
        x: 10
        width: parent.width - 20
        height: parent.height - button.height - 50
        color: calibForm.colorText
        font.pointSize: 22
        fontSizeMode: Text.Fit
        minimumPointSize: 8
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    Rectangle {
        id: button
        objectName: "button"
        anchors.horizontalCenter: parent.horizontalCenter
        y: information.height + 5
        width: 150
        height: 60
        color: "transparent"
        border.color: calibForm.isBrightVersion ? "#363636" : "#e9dd2f"
        Text {
            id: buttonText
            objectName: "buttonText"
            anchors.fill: parent
            color: parent.border.color
            font.pixelSize: 40
            fontSizeMode: Text.Fit
            minimumPixelSize: 10
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    PSSProgressBar {
        id: progressBar
        objectName: "progressBar"
        x: 10
        width: parent.width - 20
        height: 3
        y: parent.height - 30 - height
    }
}
