// On/off switch: a rounded bar with a knob; a tap toggles only on the far
// side of the knob, a drag ends on the side it is released on.
import QtQuick 2.12
import "../js/Theme.js" as Theme

Item {
    id: switchItem
    property bool checked: false
    property string onString: qsTr("ON") + application.languageChanged
    property string offString: qsTr("OFF") + application.languageChanged
    property real fontPixelSize: 0.6 * height
    readonly property int confirmMargin: 5
    readonly property real inset: (bar.height - knob.height) / 2
    readonly property real positionOn: bar.width - knob.width - inset
    readonly property real positionOff: inset

    width: 104 + 10 + label.implicitWidth
    height: 50

    Rectangle {
        id: bar
        objectName: "bar"
        width: 104
        height: 50
        radius: height / 2
        color: "#252525"
        opacity: touch.pressed ? 0.5 : 1

        Image {
            id: knob
            objectName: "knob"
            width: 40; height: 40
            anchors.verticalCenter: parent.verticalCenter
            x: touch.drag.active ? x : (switchItem.checked ? switchItem.positionOn : switchItem.positionOff)
            source: switchItem.checked ? "qrc:/resources/spot.png" : "qrc:/resources/spot_off.png"
        }

        MouseArea {
            id: touch
            anchors.fill: parent
            drag.target: knob
            drag.axis: Drag.XAxis
            drag.minimumX: switchItem.positionOff
            drag.maximumX: switchItem.positionOn
            property bool dragged: false
            onPressed: { dragged = false; switchItem.forceActiveFocus() }
            onPositionChanged: if (drag.active) dragged = true
            onReleased: {
                if (dragged) {
                    // Dragged: the knob's position decides.
                    if (switchItem.checked && knob.x < switchItem.positionOn - switchItem.confirmMargin)
                        switchItem.checked = false
                    else if (!switchItem.checked && knob.x > switchItem.positionOff + switchItem.confirmMargin)
                        switchItem.checked = true
                    knob.x = Qt.binding(function() { return switchItem.checked ? switchItem.positionOn : switchItem.positionOff })
                    return
                }
                if (switchItem.checked && mouse.x < switchItem.positionOn - switchItem.confirmMargin)
                    switchItem.checked = false
                else if (!switchItem.checked && mouse.x > switchItem.positionOff + knob.width + switchItem.confirmMargin)
                    switchItem.checked = true
            }
        }
    }
    Text {
        id: label
        anchors.left: bar.right
        anchors.leftMargin: 10
        anchors.verticalCenter: bar.verticalCenter
        text: switchItem.checked ? switchItem.onString : switchItem.offString
        font.pixelSize: switchItem.fontPixelSize
        color: Theme.text(application.isHighContrast)
    }
}
