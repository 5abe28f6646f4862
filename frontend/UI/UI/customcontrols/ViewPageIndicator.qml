// Page dots; past the last dot the last one is marked and the page number
// is written after the row.
import QtQuick 2.12

Row {
    id: indicator
    property int count: 0
    property int currentIndex: 0
    property bool interactive: false
    property int maxIndex: 0
    property color colorSelected: application.isHighContrast ? "#363636" : "#eee230"
    property color colorUnselected: application.isHighContrast ? "#c2ba46" : "#7e7e7e"
    readonly property int dots: maxIndex > 0 ? Math.min(count, maxIndex) : count
    readonly property bool beyond: currentIndex >= dots
    spacing: 5

    Repeater {
        model: indicator.dots
        Rectangle {
            objectName: "dot" + index
            width: indicator.height / 2
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool selected: index === indicator.currentIndex
                || (indicator.beyond && index === indicator.dots - 1)
            color: selected ? indicator.colorSelected : indicator.colorUnselected
        }
    }
    Text {
        objectName: "pageNumber"
        visible: indicator.beyond && indicator.dots > 0
        text: indicator.currentIndex + 1
        font.pixelSize: indicator.height
        color: indicator.colorSelected
        anchors.verticalCenter: parent.verticalCenter
    }
}
