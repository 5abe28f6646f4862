// A button of the panel: text on the left, confirm icon on the right.
import QtQuick 2.12

Rectangle {
    id: button
    property alias text: label.text
    property int fontSize: 20
    property int minWidth: 200
    property bool reversed: false
    property bool iconLeft: false
    property bool iconRotated: false
    property color enabledColor: "#eee230"
    property color disabledColor: "#999933"
    property color textColor: "#363636"
    signal buttonClicked()

    width: Math.max(label.implicitWidth + 80, minWidth)
    height: 44
    color: enabled ? (reversed ? "transparent" : enabledColor) : (parent ? parent.color : "transparent")
    border.color: enabled ? enabledColor : disabledColor

    Text {
        id: label
        objectName: "label"
        x: button.iconLeft ? button.width - 20 - width : 20
        anchors.verticalCenter: parent.verticalCenter
        font.pixelSize: button.fontSize
        color: button.enabled ? (button.reversed ? button.enabledColor : button.textColor) : button.disabledColor
    }
    Image {
        objectName: "icon"
        width: 22
        height: 22
        x: button.iconLeft ? 12 : button.width - 12 - width
        anchors.verticalCenter: parent.verticalCenter
        rotation: button.iconRotated ? 180 : 0
        source: button.enabled ? "../resources/confirm.png" : "../resources/confirm_g_tr.png"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.buttonClicked()
    }
}
