// Layout of the LED test page: five framed buttons in a grid of three
// columns.
import QtQuick 2.12

MenuPage {
    id: ledForm
    objectName: "ledSingleTestForm"

    property int buttonWidth: 90
    property int buttonHeight: 60
    property int driverIndex: 0
    readonly property color buttonTextColor: isBrightVersion ? "#363636" : "#e9dd2f"

    // name: "red", "green", "blue", "singleDriver" or "reset".
    signal testButtonClicked(string name)

    showSwipeView: false
    showBottomRect: false

    Grid {
        anchors.centerIn: parent
        columns: 3
        rowSpacing: 10
        columnSpacing: 10
        Repeater {
            model: [
                { name: "red", text: qsTr("Red") + application.languageChanged, frame: "red" },
                { name: "green", text: qsTr("Green") + application.languageChanged, frame: "green" },
                { name: "blue", text: qsTr("Blue") + application.languageChanged, frame: "blue" },
                { name: "singleDriver", text: qsTr("Single Driver") + application.languageChanged, frame: "white" },
                { name: "reset", text: qsTr("Reset") + application.languageChanged, frame: "" }
            ]
            Rectangle {
                objectName: "button_" + modelData.name
                width: ledForm.buttonWidth
                height: ledForm.buttonHeight
                color: "transparent"
                border.width: 1
                border.color: modelData.frame !== "" ? modelData.frame : ledForm.colorText
                Text {
                    anchors.fill: parent
                    anchors.margins: 5
                    text: modelData.text
                    font.pixelSize: 20
                    font.bold: true
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 8
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: ledForm.buttonTextColor
                }
                MouseArea { anchors.fill: parent; onClicked: ledForm.testButtonClicked(modelData.name) }
            }
        }
    }
}
