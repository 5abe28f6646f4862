// Touch-point indicator: a ring that grows where the screen was touched.
// Never takes the touch itself.
import QtQuick 2.12

MouseArea {
    id: tapHandlerItem
    anchors.fill: parent
    propagateComposedEvents: true
    onPressed: {
        var px = mouse.x, py = mouse.y
        mouse.accepted = false
        Qt.callLater(function() { ring.show(px, py) })
    }

    Rectangle {
        id: ring
        objectName: "tapRing"
        visible: false
        color: "transparent"
        border.color: "white"
        border.width: 1
        width: 40; height: width; radius: width / 2
        x: cx - width / 2
        y: cy - height / 2
        property real cx: 0
        property real cy: 0
        function show(px, py) {
            cx = px
            cy = py
            grow.restart()
        }
        SequentialAnimation {
            id: grow
            PropertyAction { target: ring; property: "visible"; value: true }
            NumberAnimation { target: ring; property: "width"; from: 40; to: 80; duration: 600; easing.type: Easing.OutCubic }
            PropertyAction { target: ring; property: "visible"; value: false }
        }
    }
}
