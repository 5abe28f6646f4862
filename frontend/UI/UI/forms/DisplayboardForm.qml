// Layout of the emulator's mirror of the LED matrix: 16 rows of 48 round
// lamps, in the renderer's row-major pixel order.
import QtQuick 2.12
import "../styles"

BaseWindow {
    id: displayboardForm
    objectName: "displayboardForm"
    title: "Displayboard"
    defaultWidth: 1000
    defaultHeight: 380

    property color circleColor: "red"
    property string fileName: ""
    property color backgroundColor: "#363636"
    property alias grid: grid
    property alias cells: cells

    Rectangle {
        anchors.fill: parent
        color: displayboardForm.backgroundColor

        Grid {
            id: grid
            objectName: "grid"
            width: parent.width
            rows: 16
            columns: 48
            spacing: 3
            topPadding: 5
            leftPadding: 5
            rightPadding: 5

            Repeater {
                id: cells
                model: 16 * 48
                Rectangle {
                    property alias circle: circle
                    width: (grid.width - grid.rightPadding - grid.leftPadding - grid.spacing * 48) / 48
                    height: width
                    color: "#3f000000"
                    Rectangle {
                        id: circle
                        anchors.fill: parent
                        anchors.margins: 2
                        radius: 50
                        color: displayboardForm.backgroundColor
                        border.width: 1
                        border.color: "#3FAAAAAA"
                    }
                }
            }
        }
    }
}
