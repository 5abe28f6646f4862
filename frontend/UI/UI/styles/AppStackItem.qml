// Base of every page on the shell's stack: size, background, key handling
// and the long-press quit timer of the shell.
import QtQuick 2.12
import veltrona.Lumora 1.0

BaseForm {
    id: appStackItem
    objectName: "Form"
    width: 320
    height: 240 - 22
    clip: true

    property alias color: background.color
    property Item defaultFocusItem: appStackItem
    property int lastKeyEventKey: 0
    property int lastKeyEventModifiers: 0
    property int lastKeyEventNativeScanCode: 0
    property int transitionDuration: 200

    signal functionButtonPressed(var event)
    signal functionButtonReleased(var event)
    signal popping()

    // The shell's long-press timer; pages outside the shell have none.
    function shellTimer() {
        return typeof longPressTimer !== "undefined" ? longPressTimer : null
    }
    function debugOn() { return typeof isDebug !== "undefined" && isDebug }

    Rectangle {
        id: background
        anchors.fill: parent
        color: appStackItem.colorBackground
    }

    Keys.onPressed: {
        event.accepted = true
        if (!appStackItem.enabled || application.isClosing)
            return
        if (debugOn()) {
            var focused = appStackItem.Window.window && appStackItem.Window.window.activeFocusItem
            console.log("**Keys.onPressed** " + event.nativeScanCode + " " + appStackItem.objectName + " "
                        + (focused ? focused.objectName : ""))
        }
        event.accepted = false
        if (event.key !== LumoraEnum.QKEY_MENU)
            functionButtonPressed(event)
        lastKeyEventKey = event.key
        lastKeyEventModifiers = event.modifiers
        lastKeyEventNativeScanCode = event.nativeScanCode
        var timer = shellTimer()
        if (timer)
            timer.restart()
        if (event.key === LumoraEnum.QKEY_MENU)
            event.accepted = true
    }

    Keys.onReleased: {
        if (!appStackItem.enabled || application.isClosing) {
            event.accepted = true
            return
        }
        if (event.isAutoRepeat)
            return
        if (event.key === 0 || event.key === LumoraEnum.QKEY_MENU)
            event.accepted = true
        var timer = shellTimer()
        if (timer && timer.running && event.key === LumoraEnum.QKEY_MENU) {
            timer.stop()
            functionButtonPressed(event)
        }
        if (debugOn())
            console.log("Keys.onRelease " + (event.isAutoRepeat ? "repeat" : ""))
        functionButtonReleased(event)
        if (timer)
            timer.stop()
    }

    transitions: Transition {
        NumberAnimation {
            properties: "x,y,width,height,anchors.topMargin,anchors.bottomMargin,anchors.leftMargin,anchors.rightMargin,font.pixelSize,opacity,rotation"
            duration: appStackItem.transitionDuration
            easing.type: Easing.OutCubic
        }
        ColorAnimation { duration: appStackItem.transitionDuration; easing.type: Easing.OutCubic }
    }
}
