// Layout of a starting list: one column per entry (number, line, time,
// date), four to a page of a swipe view with page dots.
import QtQuick 2.12
import QtQuick.Controls 2.12
import "../customcontrols"

MenuPageForm {
    id: startingListForm
    objectName: "startingListForm"

    property var entries: []
    // True until the file has been read.
    property bool reading: false
    readonly property int entriesForPage: 4
    readonly property int pages: Math.ceil(entries.length / entriesForPage)
    property alias listView: listView

    showSwipeView: false
    showBottomRect: false

    SwipeViewItem {
        id: listView
        objectName: "listView"
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.bottomMargin: 27
        clip: true

        Repeater {
            model: startingListForm.pages
            Item {
                id: listPage
                readonly property int first: index * startingListForm.entriesForPage
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Repeater {
                        model: Math.min(startingListForm.entriesForPage, startingListForm.entries.length - listPage.first)
                        Column {
                            readonly property var entry: startingListForm.entries[listPage.first + index]
                            objectName: "entry_" + (listPage.first + index)
                            width: 72
                            height: 90
                            spacing: 4
                            Text {
                                objectName: "number"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: qsTr("Num") + application.languageChanged + " " + parent.entry.bibNumber
                                font.pixelSize: 16
                                font.bold: true
                                // Long numbers shrink to the column.
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 10
                                color: startingListForm.colorText
                            }
                            Rectangle {
                                objectName: "line"
                                width: 72
                                height: 1
                                color: startingListForm.isBrightVersion ? "#363636" : "#e9dd2f"
                            }
                            Text {
                                objectName: "time"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: parent.entry.time
                                font.pixelSize: 15
                                color: startingListForm.colorText
                            }
                            Text {
                                objectName: "date"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: parent.entry.date
                                font.pixelSize: 15
                                color: startingListForm.colorText
                            }
                        }
                    }
                }
            }
        }
    }

    BusyIndicatorItem {
        objectName: "busyIndicator"
        anchors.centerIn: parent
        z: 10
        dimension: 112
        running: startingListForm.reading
        visible: running
    }

    ViewPageIndicator {
        objectName: "pageIndicator"
        height: 12
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        visible: startingListForm.pages > 1
        count: startingListForm.pages
        maxIndex: 10
        currentIndex: listView.currentIndex
    }
}
