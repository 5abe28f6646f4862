// Busy indicator: a still ring with a turning arc over it.
import QtQuick 2.12

Item {
    id: busy
    property bool running: false

    Item {
        width: 80
        height: 80
        anchors.centerIn: parent
        opacity: busy.running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        Image {
            width: 80
            height: 80
            source: "../resources/wait_A.png"
        }
        Image {
            objectName: "turning"
            y: 5
            width: 80
            height: 80
            source: "../resources/wait_b.png"
            NumberAnimation on rotation {
                from: 0
                to: 360
                duration: 4000
                loops: Animation.Infinite
                running: busy.visible && busy.running
            }
        }
    }
}
