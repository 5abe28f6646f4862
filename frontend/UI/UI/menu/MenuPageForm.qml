// Layout of a menu page: title bar with back and next icons, a swipe view of
// icon buttons (iconForPage per swipe page) and page dots.
import QtQuick 2.12
import QtQuick.Controls 2.12
import "../styles"
import "../customcontrols"

AppStackItem {
    id: menuPageForm

    property bool initializing: true
    property string pageSource: ""
    // A page that builds its rows itself gives its list here instead of pageSource.
    property var itemModel: null
    readonly property var menuModel: itemModel ? itemModel : pageLoader.status === Loader.Ready ? pageLoader.item : null
    property int iconForPage: 3
    property string formTitle: ""
    property string formSubTitle: ""
    property var formParam
    property string formMenuTitle: ""
    property bool backIconVisible: true
    property bool showBottomRect: true
    property bool showSwipeView: true
    property bool isVertical: true
    property int buttonPixelSizeHorizontal: 15
    property int buttonPixelSizeMainPage: 22
    property int buttonPixelSizeVertical: 22
    readonly property int rowCount: menuModel ? menuModel.count : 0
    readonly property int swipePages: Math.ceil(rowCount / iconForPage)
    readonly property bool isMainMenu: objectName === "initialPage"

    property alias formMenu: menuPageForm
    property alias pageLoader: pageLoader
    property alias swipeViewRepeater: swipeViewRepeater
    property alias view: view
    property alias topRect: topRect
    property alias backIcon: backIcon
    property alias nextIcon: nextIcon
    property alias bottomRect: bottomRect
    property alias txtTitle: txtTitle
    property alias txtSubTitle: txtSubTitle
    default property alias content: contentArea.data

    signal buttonClicked(string name, string pageTitle, string pageMenuTitle, string page, var form,
                         string source, string back, var param)
    signal backButtonClicked()
    signal buttonLongPressed(var index)
    // A short press of row `row` (index into the model).
    signal rowPressed(int row)
    signal rowLongPressed(int row)
    signal backIconClicked()
    signal nextIconClicked()

    function rowImage(image) {
        if (image === undefined || image === null || image === "")
            return getImage("infoPiccolo")
        return String(image).indexOf(":") >= 0 ? image : getImage(image)
    }

    Loader {
        id: pageLoader
        source: menuPageForm.pageSource
    }

    Item {
        id: topRect
        objectName: "topRect"
        z: 10
        y: 11
        width: parent.width
        height: 48

        Image {
            id: backIcon
            objectName: "backIcon"
            x: 15
            width: 48; height: 48
            visible: menuPageForm.backIconVisible
            source: menuPageForm.swipePages > 1 && view.currentIndex > 0 ? getImage("arrowLeft") : getImage("close")
            MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: menuPageForm.backIconClicked() }
        }
        Image {
            id: nextIcon
            objectName: "nextIcon"
            anchors.right: parent.right
            anchors.rightMargin: 15
            width: 48; height: 48
            visible: menuPageForm.backIconVisible && menuPageForm.swipePages > 1
            source: view.currentIndex >= menuPageForm.swipePages - 1 ? getImage("close") : getImage("arrowRight")
            MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: menuPageForm.nextIconClicked() }
        }
        Text {
            id: txtTitle
            objectName: "txtTitle"
            readonly property int freeSide: backIcon.visible || nextIcon.visible ? 15 + 48 + 2 : 0
            x: freeSide
            width: parent.width - 2 * freeSide
            height: txtSubTitle.text !== "" ? 20 : 40
            text: menuPageForm.formTitle
            font.pixelSize: 15
            font.bold: true
            fontSizeMode: Text.Fit
            minimumPixelSize: 10
            color: menuPageForm.colorTitle
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
        }
        Text {
            id: txtSubTitle
            objectName: "txtSubTitle"
            x: txtTitle.x
            y: 20
            width: txtTitle.width
            height: 20
            text: menuPageForm.formSubTitle
            font.pixelSize: 15
            font.bold: true
            fontSizeMode: Text.Fit
            minimumPixelSize: 10
            color: menuPageForm.colorTitle
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
    }

    Item {
        id: contentArea
        objectName: "contentArea"
        anchors.top: topRect.bottom
        anchors.bottom: bottomRect.top
        width: parent.width
    }

    SwipeViewItem {
        id: view
        objectName: "view"
        anchors.top: topRect.bottom
        anchors.topMargin: 8
        anchors.bottom: bottomRect.top
        width: parent.width
        clip: true
        visible: menuPageForm.showSwipeView && menuPageForm.menuModel !== null

        Repeater {
            id: swipeViewRepeater
            model: menuPageForm.showSwipeView ? menuPageForm.swipePages : 0
            Item {
                id: swipePage
                property int pageIndex: index
                readonly property int first: pageIndex * menuPageForm.iconForPage
                readonly property int buttons: Math.min(menuPageForm.iconForPage, menuPageForm.rowCount - first)
                // A swipe to another page cancels a long press.
                Connections {
                    target: view
                    function onCurrentIndexChanged() {
                        for (var i = 0; i < buttonRepeater.count; ++i)
                            if (buttonRepeater.itemAt(i))
                                buttonRepeater.itemAt(i).longPressTimer.stop()
                    }
                }
                Row {
                    id: buttonRow
                    spacing: 12
                    height: parent.height
                    anchors.horizontalCenter: parent.horizontalCenter
                    Repeater {
                        id: buttonRepeater
                        model: swipePage.buttons
                        IconButton {
                            readonly property int row: swipePage.first + index
                            readonly property var element: menuPageForm.menuModel ? menuPageForm.menuModel.get(row) : null
                            objectName: "button_" + (element ? element.name : "")
                            width: menuPageForm.iconForPage === 3 ? (menuPageForm.width - 30 - 2 * 12) / 3 : 90
                            height: buttonRow.height
                            isVertical: menuPageForm.isVertical
                            pixelSize: menuPageForm.buttonPixelSizeHorizontal
                            text: element ? element.text : ""
                            icon: menuPageForm.rowImage(element ? element.image : "")
                            enabled: !element || element.enabled === undefined || element.enabled
                            opacity: enabled ? 1 : 0.5
                            longPressTime: menuPageForm.isMainMenu ? 5000 : 1000
                            onPressed: menuPageForm.rowPressed(row)
                            onLongPressed: menuPageForm.rowLongPressed(row)
                        }
                    }
                }
            }
        }
    }

    Item {
        id: bottomRect
        objectName: "bottomRect"
        anchors.bottom: parent.bottom
        width: parent.width
        height: menuPageForm.showBottomRect && menuPageForm.menuModel !== null ? 12 + 15 : 0
        ViewPageIndicator {
            objectName: "pageIndicator"
            height: 12
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0
            visible: menuPageForm.swipePages > 1 && bottomRect.height > 0
            count: menuPageForm.swipePages
            maxIndex: 10
            currentIndex: view.currentIndex
        }
    }

    Text {
        objectName: "versionText"
        visible: menuPageForm.isMainMenu
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Version") + application.languageChanged + " " + application.getVersionNumber()
        font.pixelSize: 12
        color: menuPageForm.colorMenuTitle
    }
}
