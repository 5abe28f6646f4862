// Layout of the display-board output page: close and settings icons in the
// title bar, the caption "TIME" and the text the display board shows.
import QtQuick 2.12

MenuPage {
    id: outputForm
    objectName: "formDisplayboardOutput"

    property string runningTime: application.displayboardOutput
    property alias closeIcon: closeIcon
    property alias settingsIcon: settingsIcon
    property alias runningTimeText: runningTimeText

    signal closeIconClicked()
    signal settingsIconClicked()

    backIconVisible: false
    showSwipeView: false
    showBottomRect: false
    txtTitle.x: 15 + 48 + 2
    txtTitle.width: width - 2 * (15 + 48 + 2)

    Image {
        id: closeIcon
        objectName: "closeIcon"
        parent: outputForm.topRect
        x: 15
        width: 48; height: 48
        source: outputForm.getImage("close")
        MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: outputForm.closeIconClicked() }
    }
    Image {
        id: settingsIcon
        objectName: "settingsIcon"
        parent: outputForm.topRect
        anchors.right: parent.right
        anchors.rightMargin: 15
        width: 48; height: 48
        source: outputForm.getImage("settings2")
        MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: outputForm.settingsIconClicked() }
    }

    Text {
        objectName: "timeCaption"
        y: 10
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("TIME") + application.languageChanged
        font.pixelSize: 15
        color: outputForm.isBrightVersion ? "#363636" : "#e9dd2f"
    }
    Text {
        id: runningTimeText
        objectName: "runningTime"
        y: 30
        anchors.horizontalCenter: parent.horizontalCenter
        text: outputForm.runningTime
        font.family: "Droid Sans Numbers"
        font.pixelSize: 60
        font.bold: true
        color: outputForm.colorText
    }
}
