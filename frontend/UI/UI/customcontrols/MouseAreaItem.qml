// Touch area with a long-press timer; every signal follows the current event.
import QtQuick 2.12

MouseArea {
    id: mouseAreaItem
    property int interval: 1000
    property bool releaseEventAfterLongPressed: true
    property alias timer: timer
    signal pressedEvent(var mouse)
    signal longPressedEvent()
    signal clickedEvent(var mouse)
    signal releasedEvent(var mouse)

    function later(f) { Qt.callLater(f) }
    function copy(m) { return { x: m.x, y: m.y, button: m.button, buttons: m.buttons, modifiers: m.modifiers } }

    Timer {
        id: timer
        interval: mouseAreaItem.interval
        repeat: false
        onTriggered: mouseAreaItem.later(function() { mouseAreaItem.longPressedEvent() })
    }
    onPressed: timer.restart()
    onReleased: {
        var m = copy(mouse)
        if (timer.running) {
            timer.stop()
            later(function() { mouseAreaItem.pressedEvent(m); mouseAreaItem.releasedEvent(m) })
        } else if (releaseEventAfterLongPressed) {
            later(function() { mouseAreaItem.releasedEvent(m) })
        }
    }
    onCanceled: timer.stop()
    onClicked: {
        var m = copy(mouse)
        if (propagateComposedEvents)
            mouse.accepted = false
        later(function() { mouseAreaItem.clickedEvent(m) })
    }
}
