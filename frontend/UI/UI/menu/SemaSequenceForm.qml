// Layout of a sequence's intervals: four columns of 90 px per page of the
// swipe view, arrows or close in the title bar, page dots below.
import QtQuick 2.12
import "../customcontrols"

MenuPageForm {
    id: formSemaSequence

    readonly property int columnsPerPage: 4
    // 90 px columns where they fit; four of them on the 320 px screen get 80.
    readonly property int columnWidth: Math.min(90, Math.floor(width / columnsPerPage))
    readonly property int pages: Math.max(1, Math.ceil(intervals.count / columnsPerPage))
    property alias intervals: intervals
    property alias intervalView: intervalView

    showSwipeView: false
    showBottomRect: false
    backIcon.source: intervalView.currentIndex > 0 ? getImage("arrowLeft") : getImage("close")
    nextIcon.visible: pages > 1
    nextIcon.source: intervalView.currentIndex < pages - 1 ? getImage("arrowRight") : getImage("close")

    ListModel { id: intervals }

    SwipeViewItem {
        id: intervalView
        objectName: "intervalView"
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.bottomMargin: 12 + 15
        clip: true
        Repeater {
            model: formSemaSequence.pages
            Item {
                id: intervalPage
                readonly property int first: index * formSemaSequence.columnsPerPage
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    Repeater {
                        model: Math.min(formSemaSequence.columnsPerPage, intervals.count - intervalPage.first)
                        Column {
                            readonly property var interval: intervals.get(intervalPage.first + index)
                            objectName: "interval_" + (intervalPage.first + index)
                            width: formSemaSequence.columnWidth
                            spacing: 4
                            Text {
                                objectName: "time"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: parent.interval.time + " sec"
                                font.pixelSize: 16
                                font.bold: true
                                color: formSemaSequence.colorText
                            }
                            Rectangle {
                                objectName: "line"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 72
                                height: 1
                                color: formSemaSequence.isBrightVersion ? "#363636" : "#e9dd2f"
                            }
                            Repeater {
                                model: ["color", "sound", "falseStart"]
                                Text {
                                    objectName: modelData
                                    width: formSemaSequence.columnWidth
                                    horizontalAlignment: Text.AlignHCenter
                                    text: parent.interval[modelData]
                                    font.pixelSize: 15
                                    wrapMode: Text.WordWrap
                                    color: formSemaSequence.colorText
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    ViewPageIndicator {
        objectName: "intervalIndicator"
        height: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        visible: formSemaSequence.pages > 1
        count: formSemaSequence.pages
        maxIndex: 10
        currentIndex: intervalView.currentIndex
    }
}
