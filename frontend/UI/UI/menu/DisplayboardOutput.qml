// The display-board output page: shows what the links write to the display
// board. The close icon rests for a moment after each new text, so that a
// tap meant for the old text does not leave the page.
import QtQuick 2.12

DisplayboardOutputForm {
    id: outputPage

    closeIcon.enabled: !timer.running
    closeIcon.opacity: closeIcon.enabled ? 1 : 0.2

    onRunningTimeChanged: {
        timer.restart()
        clearPanel.stop()  // a text drawn since the page opened stays
    }

    onCloseIconClicked: mainForm.menuPressed()

    onSettingsIconClicked: {
        stack.push("qrc:/menu/Settings.qml", { formMenuTitle: qsTr("Settings"), formTitle: qsTr("Settings"),
                                               formParam: "RACE", objectName: "settingsForm", pageSource: "" })
    }

    onPopping: {
        clearPanel.stop()
        displayboard.reset()
        application.isInTimingMenu = false
    }

    Timer {
        id: timer
        objectName: "timer"
        interval: 1500
        repeat: false
    }

    // The panel is cleared on opening, before the command thread draws the
    // text that opened the page, and again a moment later for a last picture
    // of the start light's step, unless a text came meanwhile: by a timer, as
    // a nested event loop here could run a remote command against a
    // half-built page.
    Timer {
        id: clearPanel
        objectName: "clearPanel"
        interval: 120
        repeat: false
        onTriggered: displayboard.reset()
    }

    Component.onCompleted: {
        application.isInTimingMenu = true
        application.displayboardOutput = ""
        displayboard.reset()
        clearPanel.start()
    }
}
