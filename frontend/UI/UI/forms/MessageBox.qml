// Modal message box: a dimmed layer with a header and up to three
// function-key buttons. Created by mainItem.addMessageBox() and driven by
// the native MsgBox (setVisible ... setResult ... closing).
import QtQuick 2.12

FocusScope {
    id: messageBox
    objectName: "messageBox"
    width: 320
    height: 218
    visible: false

    readonly property int keyF1: 16777264
    readonly property int keyF2: 16777265
    readonly property int keyF3: 16777266
    readonly property int keyEscape: 16777216
    readonly property int keyReturn: 16777220
    readonly property int keyEnter: 16777221
    readonly property int keyMenu: 16777301

    property string headerText: ""
    property int escKey: 0
    property int confKey: 0
    property string textF1: ""
    property string textF2: ""
    property string textF3: ""
    readonly property bool buttonsVisible: textF1 !== "" || textF2 !== "" || textF3 !== ""
    property bool isClosing: false

    property color colorBackgroundMessageBox: "#404040"
    property color colorMessageBox: "#007743"
    property bool isBrightVersion: application ? application.isHighContrast : false

    signal opening()
    signal closing()
    signal setResult(int result)

    function text(value) { return value === undefined || value === null ? "" : String(value) }

    function setVisible(strHeader, strF1, strF2, strF3, strF4, strF5, timeout, escapeKey, confirmKey) {
        headerText = text(strHeader)
        textF1 = text(strF1)
        textF2 = text(strF2)
        textF3 = text(strF3)
        escKey = escapeKey === undefined ? 0 : escapeKey
        confKey = confirmKey === undefined ? 0 : confirmKey
        visible = true
        if (timeout !== undefined && timeout !== 0) {
            timeoutTimer.interval = timeout
            timeoutTimer.start()
        }
        if (typeof mainItem !== "undefined" && mainItem.stack)
            mainItem.stack.enabled = false
        forceActiveFocus()
        opening()
    }

    function setVisibleWithCancel() {
        textF3 = qsTr("Cancel")
        escKey = keyEscape
        visible = true
        if (typeof mainItem !== "undefined" && mainItem.stack)
            mainItem.stack.enabled = false
        forceActiveFocus()
        opening()
    }

    function setClose() {
        if (isClosing)
            return
        timeoutTimer.stop()
        isClosing = true
        visible = false
        closing()
        if (typeof mainItem !== "undefined")
            mainItem.setFocusAfterClosingMessageBox()
    }

    function setFocus() { forceActiveFocus() }

    function answer(key) {
        setResult(key)
        setClose()
    }

    // Returns true when the key was taken.
    function handleKey(key) {
        if (isClosing || !visible)
            return false
        if (key === keyEscape || key === keyMenu) {
            answer(key)
            return true
        }
        if (key === keyEnter || key === keyReturn) {
            if (!buttonsVisible) {
                answer(key)
                return true
            }
            key = confKey
        }
        if ((key === keyF1 && textF1 !== "") || (key === keyF2 && textF2 !== "") || (key === keyF3 && textF3 !== "")) {
            answer(key)
            return true
        }
        return false
    }

    Keys.onPressed: event.accepted = handleKey(event.key)

    onActiveFocusChanged: {
        if (!activeFocus && visible && !isClosing && typeof mainItem !== "undefined"
                && mainItem.checkLastMessageBox(objectName))
            forceActiveFocus()
    }

    Timer {
        id: timeoutTimer
        repeat: false
        onTriggered: messageBox.answer(messageBox.escKey)
    }

    Rectangle {
        anchors.fill: parent
        color: messageBox.colorBackgroundMessageBox
        opacity: 0.5
    }
    MouseArea {
        // Swallows touches; a box without buttons closes on any touch.
        anchors.fill: parent
        onClicked: if (!messageBox.buttonsVisible) messageBox.setClose()
    }

    Rectangle {
        id: header
        visible: messageBox.headerText !== ""
        width: parent.width
        height: 132
        y: messageBox.buttonsVisible ? 0 : (parent.height - height) / 2
        color: messageBox.colorMessageBox
        Text {
            anchors.fill: parent
            anchors.margins: 4
            text: messageBox.headerText
            color: "white"
            font.pixelSize: 26
            fontSizeMode: Text.Fit
            minimumPixelSize: 10
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Row {
        id: buttons
        visible: messageBox.buttonsVisible
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: 75
        spacing: 20
        Repeater {
            model: [
                { key: messageBox.keyF1, label: messageBox.textF1 },
                { key: messageBox.keyF2, label: messageBox.textF2 },
                { key: messageBox.keyF3, label: messageBox.textF3 }
            ]
            Rectangle {
                visible: modelData.label !== ""
                width: messageBox.textF1 !== "" && messageBox.textF2 !== "" ? messageBox.width / 3 : 100
                height: 75
                color: messageBox.isBrightVersion ? "#363636" : "#e9dd2f"
                opacity: enabled ? 1 : 0.5
                Text {
                    anchors.fill: parent
                    text: modelData.label
                    color: messageBox.isBrightVersion ? "#e9dd2f" : "#363636"
                    font.pixelSize: 40
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 10
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: keyEmitter.emitKey(modelData.key, messageBox)
                }
            }
        }
    }
}
