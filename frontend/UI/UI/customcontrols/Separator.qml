// The ":" or "/" between two editor columns, level with the values.
import QtQuick 2.12
import "../js/Theme.js" as Theme

Item {
    property alias text: sep.text
    width: sep.width
    height: 36 + 7 + sep.height
    Text {
        id: sep
        y: 36 + 7
        font.pixelSize: 40
        font.bold: true
        color: Theme.text(application.isHighContrast)
    }
}
