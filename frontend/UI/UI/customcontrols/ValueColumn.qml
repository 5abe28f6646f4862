// One value-editor column: plus icon, the value, minus icon.
import QtQuick 2.12
import "../js/Theme.js" as Theme

Column {
    id: valueColumn
    property alias text: valueText.text
    property alias label: labelText.text
    property alias fontPixelSize: valueText.font.pixelSize
    property int verticalSpacing: 7
    property bool fit: false
    property int textWidth: 60
    readonly property bool bright: application.isHighContrast
    signal plus()
    signal minus()

    spacing: verticalSpacing

    Image {
        objectName: "plus"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 36; height: 36
        source: Theme.image(valueColumn.bright, "plusPiccolo")
        MouseArea { anchors.fill: parent; onClicked: valueColumn.plus() }
    }
    Text {
        id: valueText
        objectName: "value"
        width: valueColumn.textWidth
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 40
        font.bold: true
        fontSizeMode: valueColumn.fit ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: 10
        color: Theme.text(valueColumn.bright)
    }
    Image {
        objectName: "minus"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 36; height: 36
        source: Theme.image(valueColumn.bright, "minusPiccolo")
        MouseArea { anchors.fill: parent; onClicked: valueColumn.minus() }
    }
    Text {
        id: labelText
        visible: text !== ""
        width: valueColumn.textWidth
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 12
        color: Theme.text(valueColumn.bright)
    }
}
