// Layout of the satellites page: a summary row over a bar chart of the CNO
// of each satellite.
import QtQuick 2.12

MenuPageForm {
    id: satForm
    property var satellites: []
    property string satCount: ""
    property string used: ""
    property string avgCNO: ""
    property string lastUpdate: ""
    property alias chart: chart

    showSwipeView: false
    showBottomRect: false

    function barColor(cno) {
        if (cno < 10) return "black"
        if (cno < 20) return "orange"
        if (cno < 30) return "yellow"
        return "green"
    }

    Row {
        id: summary
        objectName: "summary"
        x: 10
        width: parent.width - 20
        height: 20
        spacing: 10
        Repeater {
            model: [qsTr("Sats: ") + satForm.satCount, qsTr("Used: ") + satForm.used,
                    qsTr("Avg CNO: ") + satForm.avgCNO, satForm.lastUpdate]
            Text {
                text: modelData
                color: satForm.colorText
                font.pixelSize: 12
            }
        }
    }

    Rectangle {
        id: chart
        objectName: "chart"
        x: 10
        y: 20
        width: parent.width - 20
        height: parent.height - 20 - 22
        color: "transparent"
        border.color: satForm.colorText
        readonly property real slot: satForm.satellites.length > 0 ? width / satForm.satellites.length : 0

        Repeater {
            model: 3
            Rectangle {
                y: chart.height * (index + 1) / 4
                width: chart.width
                height: 1
                color: "#33a7a7a7"
            }
        }
        Repeater {
            model: satForm.satellites
            Item {
                readonly property int cno: modelData.CNO
                x: index * chart.slot
                width: chart.slot
                height: chart.height
                Rectangle {
                    objectName: "bar_" + index
                    width: parent.width * 3 / 4
                    x: (parent.width - width) / 2
                    height: (chart.height - 20) * parent.cno / 70
                    y: parent.height - height
                    color: satForm.barColor(parent.cno)
                }
                Text {
                    y: parent.height - (chart.height - 20) * parent.cno / 70 - 14
                    width: parent.width
                    text: parent.cno
                    color: satForm.colorText
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    objectName: "name_" + index
                    y: parent.height + 2
                    width: parent.width
                    height: 16
                    text: modelData.Name
                    color: satForm.colorText
                    font.pixelSize: 12
                    font.bold: modelData.Used === true
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 6
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }
}
