// Layout of the paged settings editor: one row per swipe page, arrows in
// the title bar, page dots and a close icon at the bottom.
import QtQuick 2.12
import "../customcontrols"

MenuPage {
    id: settingsPageForm

    property int page: 0
    property ListModel settingsModel: ListModel {}
    property alias view: settingsView
    property alias settingsRepeater: settingsRepeater
    property alias arrowLeft: arrowLeft
    property alias arrowRight: arrowRight
    property Component editorDelegate
    readonly property int rows: settingsModel.count

    signal reloadSettings()
    signal settingChanged(string id, var value, var text)

    backIconVisible: false
    showSwipeView: false
    showBottomRect: false
    pageSource: ""

    onPageChanged: if (settingsView.currentIndex !== page) settingsView.setCurrentIndex(page)

    Image {
        id: arrowLeft
        objectName: "arrowLeft"
        parent: settingsPageForm.topRect
        x: 15
        width: 48; height: 48
        enabled: settingsPageForm.page !== 0
        opacity: enabled ? 1 : 0.5
        source: settingsPageForm.getImage("arrowLeft")
        MouseArea {
            anchors.fill: parent; anchors.margins: -10
            onClicked: if (settingsPageForm.page > 0) settingsPageForm.page = settingsPageForm.page - 1
        }
    }
    Image {
        id: arrowRight
        objectName: "arrowRight"
        parent: settingsPageForm.topRect
        anchors.right: parent.right
        anchors.rightMargin: 15
        width: 48; height: 48
        enabled: settingsPageForm.rows > 0 && settingsPageForm.page !== settingsPageForm.rows - 1
        opacity: enabled ? 1 : 0.5
        source: settingsPageForm.getImage("arrowRight")
        MouseArea {
            anchors.fill: parent; anchors.margins: -10
            onClicked: if (arrowRight.enabled) settingsPageForm.page = settingsPageForm.page + 1
        }
    }

    SwipeViewItem {
        id: settingsView
        objectName: "settingsView"
        anchors.fill: parent
        anchors.bottomMargin: 12 + 15
        clip: true
        onCurrentIndexChanged: if (settingsPageForm.page !== currentIndex) settingsPageForm.page = currentIndex
        Repeater {
            id: settingsRepeater
            model: settingsPageForm.settingsModel
            Loader {
                property int rowIndex: index
                sourceComponent: settingsPageForm.editorDelegate
            }
        }
    }

    ViewPageIndicator {
        objectName: "settingsIndicator"
        height: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        visible: settingsPageForm.rows > 1
        count: settingsPageForm.rows
        maxIndex: 20
        currentIndex: settingsPageForm.page
    }

    Item {
        objectName: "closeBox"
        width: 48; height: 48
        anchors.right: parent.right
        anchors.rightMargin: 15
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 15
        Image {
            anchors.fill: parent
            source: settingsPageForm.getImage("close")
        }
        MouseArea { anchors.fill: parent; onClicked: mainForm.menuPressed() }
    }
}
