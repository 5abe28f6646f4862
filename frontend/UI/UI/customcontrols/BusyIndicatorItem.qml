// Busy indicator: a fixed ring with a turning arc over it.
import QtQuick 2.12
import QtQuick.Controls 2.12

BusyIndicator {
    id: busy
    property int dimension: 112
    readonly property int turnDuration: typeof appEmulator !== "undefined" && appEmulator ? 2500
        : (typeof isDebug !== "undefined" && isDebug ? 4000 : 6000)
    width: dimension
    height: dimension
    contentItem: Item {
        opacity: busy.running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        Image {
            width: busy.dimension; height: busy.dimension
            source: "qrc:/resources/wait_A.png"
        }
        Image {
            id: turning
            y: 5
            width: busy.dimension; height: busy.dimension
            source: "qrc:/resources/wait_b.png"
            RotationAnimator on rotation {
                from: 0; to: 360
                duration: busy.turnDuration
                loops: Animation.Infinite
                running: busy.visible && busy.running
            }
        }
    }
}
