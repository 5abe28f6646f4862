// Icon with a label; a short press emits pressed(), a press held past
// longPressTime emits longPressed() instead.
import QtQuick 2.12
import "../js/Theme.js" as Theme

Item {
    id: iconButton
    property url icon: Theme.image(application.isHighContrast, "infoPiccolo")
    property string text: ""
    property color forecolor: Theme.text(application.isHighContrast)
    property int pixelSize: 22
    property int longPressTime: 1000
    property bool isVertical: false
    property alias longPressTimer: longPressTimer
    signal clicked()
    signal pressed()
    signal released()
    signal longPressed()

    Image {
        id: image
        objectName: "icon"
        source: iconButton.icon
        fillMode: Image.PreserveAspectFit
        width: iconButton.isVertical ? iconButton.width : height
        height: iconButton.isVertical ? iconButton.height - label.height : iconButton.height
        anchors.horizontalCenter: iconButton.isVertical ? parent.horizontalCenter : undefined
    }
    Text {
        id: label
        text: iconButton.text
        color: iconButton.forecolor
        font.pixelSize: iconButton.pixelSize
        font.bold: true
        wrapMode: iconButton.isVertical ? Text.WordWrap : Text.NoWrap
        horizontalAlignment: iconButton.isVertical ? Text.AlignHCenter : Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        width: iconButton.isVertical ? iconButton.width : implicitWidth
        height: iconButton.isVertical ? 2 * fontMetrics.height : iconButton.height
        anchors.top: iconButton.isVertical ? image.bottom : undefined
        x: iconButton.isVertical ? 0 : image.width + 27
        FontMetrics { id: fontMetrics; font: label.font }
    }
    Timer {
        id: longPressTimer
        interval: iconButton.longPressTime
        repeat: false
        onTriggered: iconButton.longPressed()
    }
    MouseArea {
        id: touch
        anchors.fill: parent
        anchors.margins: -10
        onPressed: longPressTimer.restart()
        onReleased: {
            if (longPressTimer.running) {
                longPressTimer.stop()
                iconButton.pressed()
            }
            iconButton.released()
        }
        onCanceled: longPressTimer.stop()
        onClicked: iconButton.clicked()
    }
}
