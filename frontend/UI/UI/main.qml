// The screen shell: the one window, the 320x240 layout rotated onto the
// portrait display, tool bar, info bar, page stack, message-box container,
// overlays, long-press quit and shut-down.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import veltrona.Lumora 1.0
import "customcontrols"
import "menu"
import "forms"
import "js/Theme.js" as Theme
import "js/InfoBarQueue.js" as InfoBarQueue

QtObject {
    id: applicationQML
    objectName: "applicationQML"

    readonly property int toolBarHeight: 22
    readonly property int defaultWidth: 320
    readonly property int defaultHeight: 240
    readonly property int appWidth: defaultWidth
    readonly property int appHeight: defaultHeight + (appEmulator ? 40 : 0)
    readonly property int power_shutdown_menu: 2000
    property int xPosition: 0
    property int yPosition: 0
    property var batteryPerc
    property bool isExtSupplyValid: false
    property bool isLowBattery: false
    property bool isShutDownRequired: false
    property var winDisplayboard: null

    readonly property color colorDefault: "#eee230"
    readonly property color colorBusyIndicator: "#eee230"
    readonly property color colorRed: "#d12f2f"
    readonly property color colorYellow: "#d29730"
    readonly property color colorGreen: "#007743"
    readonly property color colorDefaultBackground: application.isHighContrast ? "#e9dd2f" : "#363636"
    readonly property color colorDefaultText: application.isHighContrast ? "#363636" : "white"

    function getImage(name) { return Theme.image(application.isHighContrast, name) }

    property Utils utilsObject: Utils { id: utils }
    property DateTimeUtil dateTimeUtilObject: DateTimeUtil { id: dateTimeUtil }
    property TimeValidator timeValidatorObject: TimeValidator { id: timeValidator }
    property DateValidator dateValidatorObject: DateValidator { id: dateValidator }

    property Timer longPressTimerObject: Timer {
        id: longPressTimer
        objectName: "longPressTimer"
        interval: applicationQML.power_shutdown_menu
        repeat: false
        onTriggered: mainForm.queryCloseApp()
    }

    property ApplicationWindow window: ApplicationWindow {
        id: mainForm
        objectName: "MainForm"
        visible: false
        title: "Cadrix"
        color: applicationQML.colorDefaultBackground
        width: appEmulator ? applicationQML.appWidth : applicationQML.appHeight
        height: appEmulator ? applicationQML.appHeight : applicationQML.appWidth

        property alias stack: stack
        property alias mainItem: mainItem
        property alias infoBar: infoBar
        property alias initialPage: initialPage

        signal isLowBatteryChanged(bool value)
        signal isShutDownRequiredChanged(bool value)

        // Leaving waits for a running transition by signal, never in a nested
        // event loop: a remote command handled inside one could push the run
        // screen, which the leave would then pop without its own leave.
        property var pageToLeave: null
        property bool leavingToMainMenu: false
        // A remote start's run screen, to come to the top once the running
        // transition has ended (the sequence type; -1: none).
        property int runPageWanted: -1

        function menuPressed() {
            var page = stack.currentItem
            if (!page || page === initialPage)
                return
            if (stack.busy) {
                pageToLeave = page
                return
            }
            leavePage(page)
        }

        function leavePage(page) {
            if (page.popping)
                page.popping()
            // A page pushed by the leave handler stays: only this one goes.
            if (stack.currentItem === page)
                stack.pop()
        }

        // Every page above the main menu, top first, each with its leave.
        function leaveToMainMenu() {
            for (var i = stack.depth - 1; i > 0; --i) {
                var item = stack.get(i, StackView.DontLoad)
                if (item && item.popping)
                    item.popping()
            }
            // With the transition: it draws the main menu again.
            if (stack.depth > 1)
                stack.pop(initialPage)
            displayboard.reset()
            application.hideWaitPlease()
        }

        function finishLeaving() {
            var wanted = runPageWanted
            runPageWanted = -1
            if (leavingToMainMenu) {
                leavingToMainMenu = false
                pageToLeave = null
                // The remote stop ended the run before asking to leave: a run
                // on again means a start came after it, and the start wins.
                if (sema.sequenceStatus && runScreen()) {
                    showRunPage(sema.getSequenceType())
                    application.hideWaitPlease()
                    return
                }
                leaveToMainMenu()
                return
            }
            if (wanted >= 0 && runScreen()) {
                pageToLeave = null
                showRunPage(wanted)
                return
            }
            var page = pageToLeave
            pageToLeave = null
            if (page && page === stack.currentItem)
                leavePage(page)
        }

        // The run screen, even under a page opened from it; null without one.
        function runScreen() {
            for (var i = stack.depth - 1; i >= 0; --i) {
                var item = stack.get(i, StackView.DontLoad)
                if (item && item.isTimingScreen === true)
                    return item
            }
            return null
        }

        // The open timing screen shows the run of this sequence, whatever
        // page was open on it: the pages above it are left, each with its
        // leave.
        function showRunPage(sequenceType) {
            var page = runScreen() || stack.currentItem
            if (page !== stack.currentItem && stack.busy) {
                // Left once the transition has ended, as every leave.
                runPageWanted = sequenceType
                pageToLeave = null
            } else if (page !== stack.currentItem) {
                for (var i = stack.depth - 1; i > 0; --i) {
                    var item = stack.get(i, StackView.DontLoad)
                    if (item === page)
                        break
                    if (item && item.popping)
                        item.popping()
                }
                stack.pop(page)
            }
            if (page.page !== 2)
                page.page = 2
            page.formTitle = sema.getNameFromSequenceType(sequenceType)
        }

        function setBatteryImage() {
            var p = applicationQML.batteryPerc
            var name
            if (p === undefined || p === null || p === 0)
                name = "battery_5"
            else if (p >= 70)
                name = "battery_1"
            else if (p >= 40)
                name = "battery_2"
            else if (p >= 20)
                name = "battery_3"
            else
                name = "battery_4"
            batteryImage.imageName = name + (applicationQML.isExtSupplyValid ? "B" : "")
        }

        function wifiImage() {
            if (!systemHw.isWifiEnabled)
                return ""
            var level = systemHw.wifiSignalLevel
            if (level <= 0 || level < 40)
                return "wifi"
            if (level < 50)
                return "wifi_2"
            if (level < 53)
                return "wifi_3"
            if (level < 90)
                return "wifi_4"
            return "wifi_5"
        }

        function gpsImage() {
            if (gps.isValid)
                return gps.isSynchedByCountinuos ? "gps_sync" : "gps_on"
            return gps.isSynchedByCountinuos ? "gps_no_synced" : "gps_no"
        }

        // The quit question opens and returns; the program closes once it
        // is answered with yes. Asked once at a time.
        property bool quitQuestionOpen: false
        function queryCloseApp() {
            if (quitQuestionOpen)
                return
            quitQuestionOpen = true
            messageBox.sure(qsTr("Quit from Cadrix"), function(quit) {
                mainForm.quitQuestionOpen = false
                if (quit)
                    mainForm.closeApp()
            })
        }

        function closeApp() {
            application.showWaitPlease(false)
            application.isClosing = true
            application.suspendEventsThread()
            clockTimer.stop()
            stack.visible = false
            stack.clear()
            // Power goes last, after the quit has saved and synced the
            // settings and the correctly-closed mark.
            if (!appEmulator)
                application.requestPowerOffAtQuit()
            Qt.quit()
        }

        // A close request waits for the answer: closeApp() quits on yes.
        onClosing: {
            close.accepted = false
            queryCloseApp()
        }

        Component.onCompleted: {
            setBatteryImage()
            systemHw.touchListenerListenTo(mainForm)
            if (application.currentLanguage === LumoraEnum.NO_LANGUAGE)
                stack.push("qrc:/menu/MenuPage.qml", { backIconVisible: false, formTitle: "Languages", iconForPage: 2,
                                                       objectName: "Languages",
                                                       pageSource: "qrc:/menudata/MenuLanguagesModel.qml" })
            if (appEmulator) {
                x = (Screen.width - width) / 2
                y = (Screen.height - height) / 2
                openDisplayboard()
            }
        }

        function openDisplayboard() {
            var component = Qt.createComponent("qrc:/forms/Displayboard.qml")
            if (component.status !== Component.Ready) {
                console.warn("Displayboard: " + component.errorString())
                return
            }
            // Level with the main window, at its own size: at the main
            // window's height the lower rows of lamps would be cut off.
            applicationQML.winDisplayboard = component.createObject(null, { x: mainForm.x + mainForm.width,
                                                                            y: mainForm.y })
            if (!applicationQML.winDisplayboard)
                return
            applicationQML.winDisplayboard.visible = true
            applicationQML.winDisplayboard.visibleChanged.connect(function() {
                if (applicationQML.winDisplayboard && !applicationQML.winDisplayboard.visible) {
                    applicationQML.winDisplayboard.destroy()
                    applicationQML.winDisplayboard = null
                    mainForm.requestActivate()
                }
            })
        }

        Connections {
            target: application
            function onIsCompletedChanged() { mainForm.visible = true }
            function onReloadMenuModel(name) {
                var page = stack.currentItem
                if (page && typeof page.reloadModel === "function")
                    page.reloadModel(name)
            }
            function onShowDisplayboardOutputMenu() {
                if (application.isInTimingMenu)
                    return
                stack.push("qrc:/menu/DisplayboardOutput.qml", { formMenuTitle: qsTr("NEW SESSION"),
                                                                 formTitle: qsTr("NEW SESSION"),
                                                                 objectName: "NewSessionMenuForm", pageSource: "" })
            }
            function onShowHandleSequenceMenu(sequenceType) {
                if (application.isInTimingMenu) {
                    mainForm.showRunPage(sequenceType)
                    return
                }
                stack.push("qrc:/menu/HandleSequence.qml", { formMenuTitle: qsTr("Sequence"), formParam: "2",
                                                             formTitle: sema.getNameFromSequenceType(sequenceType),
                                                             objectName: String(sequenceType), pageSource: "" })
            }
            function onHideHandleSequenceMenu() {
                if (!application.isInTimingMenu)
                    return
                application.showWaitPlease()
                if (stack.busy)
                    mainForm.leavingToMainMenu = true
                else
                    mainForm.leaveToMainMenu()
            }
        }

        Connections {
            target: stack
            function onBusyChanged() {
                if (!stack.busy)
                    mainForm.finishLeaving()
            }
        }

        Connections {
            target: systemHw
            function onBatteryPercChanged(value) { applicationQML.batteryPerc = value; mainForm.setBatteryImage() }
            function onIsExtSupplyValidChanged(value) { applicationQML.isExtSupplyValid = value; mainForm.setBatteryImage() }
            function onIsLowBatteryChanged(value) {
                applicationQML.isLowBattery = value
                mainForm.isLowBatteryChanged(value)
                if (value)
                    infoBar.add(qsTr("!!Low battery!!"), 10000, applicationQML.colorRed)
            }
            function onIsShutDownRequiredChanged(value) {
                applicationQML.isShutDownRequired = value
                mainForm.isShutDownRequiredChanged(value)
                if (value)
                    shutDownTimer.start()
            }
            function onIsInCalibrationChanged() {
                if (systemHw.isInCalibration)
                    calibrationBox.setVisibleWithCancel()
            }
        }

        Connections {
            target: infoBarMessage
            function onShowInfoMessage(message, time, color) { infoBar.add(message, time, color) }
        }

        Timer {
            id: shutDownTimer
            interval: 100
            repeat: false
            onTriggered: mainForm.closeApp()
        }

        Item {
            id: mainItem
            objectName: "mainItem"
            width: applicationQML.defaultWidth
            height: applicationQML.defaultHeight + (appEmulator ? 40 : 0)
            // On the device a content point (x, y) is drawn at window point (240 - y, x).
            transform: Rotation {
                origin.x: mainForm.width / 2
                origin.y: mainForm.width / 2
                angle: appEmulator ? 0 : 90
            }

            property int messageBoxListCounter: 0
            property var messageBoxList: []
            property alias stack: stack

            function addMessageBox() {
                longPressTimer.stop()
                var component = Qt.createComponent("qrc:/forms/MessageBox.qml")
                if (component.status !== Component.Ready) {
                    console.warn("MessageBox: " + component.errorString())
                    return null
                }
                var box = component.createObject(messageBoxContainer)
                if (!box) {
                    console.warn("MessageBox: " + component.errorString())
                    return null
                }
                box.anchors.fill = messageBoxContainer
                box.objectName = "messageBox" + messageBoxListCounter
                var list = messageBoxList
                list[messageBoxListCounter] = box
                messageBoxList = list
                messageBoxListCounter = messageBoxListCounter + 1
                box.visibleChanged.connect(function() {
                    if (box.visible || mainItem.messageBoxListCounter === 0)
                        return
                    var l = mainItem.messageBoxList
                    var at = l.indexOf(box)
                    if (at < 0)
                        return
                    l.splice(at, 1)
                    mainItem.messageBoxList = l
                    mainItem.messageBoxListCounter = mainItem.messageBoxListCounter - 1
                })
                return box
            }

            function setFocusAfterClosingMessageBox() {
                if (messageBoxListCounter > 0) {
                    messageBoxList[messageBoxListCounter - 1].setFocus()
                } else {
                    stack.enabled = true
                    stack.forceActiveFocus()
                }
            }

            function checkLastMessageBox(name) {
                return messageBoxListCounter > 0 && messageBoxList[messageBoxListCounter - 1].objectName === name
            }

            Column {
                id: pageColumn
                z: 1
                x: applicationQML.xPosition
                y: applicationQML.yPosition
                Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

                Rectangle {
                    id: toolBar
                    objectName: "toolBar"
                    width: applicationQML.defaultWidth
                    height: applicationQML.toolBarHeight
                    color: applicationQML.colorDefaultBackground
                    z: 1

                    Text {
                        id: clock
                        objectName: "clock"
                        x: 15
                        anchors.verticalCenter: parent.verticalCenter
                        font.pixelSize: 16
                        font.family: "Droid Sans Numbers"
                        color: application.isSynchronized ? applicationQML.colorDefaultText : applicationQML.colorRed
                    }
                    Timer {
                        id: clockTimer
                        interval: 300
                        repeat: true
                        running: true
                        triggeredOnStart: true
                        onTriggered: {
                            // Ticks count local wall-clock time: show them unchanged.
                            var date = new Date(dateTimeUtil.getDateTime() / DateTimeUtil.QMIL1)
                            date = new Date(date.getTime() + date.getTimezoneOffset() * 60000)
                            clock.text = Qt.formatDateTime(date, application.dateTimeFormatString)
                        }
                    }

                    Row {
                        id: statusIcons
                        objectName: "statusIcons"
                        anchors.right: parent.right
                        anchors.rightMargin: 5
                        height: parent.height
                        width: 148
                        layoutDirection: Qt.RightToLeft
                        clip: true

                        Text {
                            objectName: "batteryPercText"
                            width: 39
                            height: parent.height
                            font.pixelSize: 14
                            horizontalAlignment: Text.AlignRight
                            verticalAlignment: Text.AlignVCenter
                            color: applicationQML.colorDefaultText
                            text: applicationQML.batteryPerc ? applicationQML.batteryPerc + "%" : ""
                        }
                        Image {
                            id: batteryImage
                            objectName: "batteryImage"
                            property string imageName: "battery_5"
                            property int blink: 0
                            width: 43
                            height: parent.height
                            fillMode: Image.PreserveAspectFit
                            source: applicationQML.getImage(imageName)
                            Behavior on opacity { NumberAnimation { duration: 250 } }
                            Timer {
                                id: blinkTimer
                                interval: 1000
                                repeat: true
                                running: applicationQML.isLowBattery
                                onTriggered: {
                                    batteryImage.blink = (batteryImage.blink + 1) % 3
                                    batteryImage.opacity = batteryImage.blink === 2 ? 0 : 1
                                }
                                onRunningChanged: if (!running) { batteryImage.blink = 0; batteryImage.opacity = 1 }
                            }
                        }
                        Image {
                            objectName: "calibrationIcon"
                            visible: systemHw.isInCalibration
                            width: 16; height: parent.height
                            fillMode: Image.PreserveAspectFit
                            source: applicationQML.getImage("calibrate")
                        }
                        Image {
                            objectName: "gpsIcon"
                            visible: gps.isEnabled
                            width: 16; height: parent.height
                            fillMode: Image.PreserveAspectFit
                            source: applicationQML.getImage(mainForm.gpsImage())
                        }
                        Image {
                            objectName: "wifiIcon"
                            visible: systemHw.isWifiEnabled
                            width: 16; height: parent.height
                            fillMode: Image.PreserveAspectFit
                            source: visible ? applicationQML.getImage(mainForm.wifiImage()) : ""
                        }
                        Image {
                            objectName: "bluetoothIcon"
                            visible: systemHw.isBluetoothEnabled
                            width: 16; height: parent.height
                            fillMode: Image.PreserveAspectFit
                            source: systemHw.isBluetoothDeviceConnected ? "qrc:/resources/BT_ok.png"
                                                                        : applicationQML.getImage("bluetooth")
                        }
                    }

                    Rectangle {
                        id: infoBar
                        objectName: "infoBar"
                        z: 1
                        width: parent.width
                        height: applicationQML.toolBarHeight
                        y: -height
                        opacity: 0
                        color: "#0000FF"
                        property var queue: []
                        readonly property bool idle: state === "" && !hideTimer.running && !slide.running

                        function add(message, time, color) {
                            var q = queue
                            var what = InfoBarQueue.add(q, { idle: idle, message: infoText.text, color: String(infoBar.color) },
                                                        message, time, color)
                            queue = q
                            if (what === "show")
                                show(message, time, color)
                        }
                        function show(message, time, color) {
                            infoText.text = message
                            hideTimer.interval = time
                            infoBar.color = color
                            state = "showInfoBar"
                        }
                        function next() {
                            var q = queue
                            var n = InfoBarQueue.next(q)
                            queue = q
                            if (n)
                                show(n.message, n.time, n.color)
                        }

                        states: State {
                            name: "showInfoBar"
                            PropertyChanges { target: infoBar; y: 0; opacity: 1 }
                        }
                        transitions: Transition {
                            SequentialAnimation {
                                id: slide
                                NumberAnimation {
                                    properties: "x,y,width,height,font.pixelSize,opacity"
                                    duration: 600
                                    easing.type: Easing.OutCubic
                                }
                                ScriptAction {
                                    script: {
                                        if (infoBar.state === "showInfoBar")
                                            hideTimer.start()
                                        else
                                            infoBar.next()
                                    }
                                }
                            }
                        }

                        Text {
                            id: infoText
                            objectName: "infoText"
                            anchors.fill: parent
                            font.pixelSize: 18
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            color: Qt.colorEqual(infoBar.color, applicationQML.colorYellow) ? "black" : "white"
                        }
                        Timer {
                            id: hideTimer
                            interval: 3000
                            repeat: false
                            onTriggered: infoBar.state = ""
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: infoBar.state === "showInfoBar"
                            onClicked: { hideTimer.stop(); infoBar.state = "" }
                        }
                    }
                }

                StackView {
                    id: stack
                    objectName: "stack"
                    width: applicationQML.defaultWidth
                    height: applicationQML.defaultHeight - applicationQML.toolBarHeight
                    clip: true
                    focus: true
                    initialItem: MenuPage {
                        id: initialPage
                        objectName: "initialPage"
                        pageSource: "qrc:/menudata/MainMenuModel.qml"
                        formTitle: qsTr("SELECT AN OPTION") + application.languageChanged
                        backIconVisible: false
                        focus: true
                    }
                    pushEnter: Transition {
                        ParallelAnimation {
                            NumberAnimation { property: "x"; from: stack.mirrored ? -100 : 100; to: 0; duration: 200; easing.type: Easing.OutCubic }
                            NumberAnimation { property: "opacity"; from: 0.5; to: 1; duration: 200 }
                        }
                    }
                    pushExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 400 } }
                    popEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 400 } }
                    popExit: Transition {
                        NumberAnimation { property: "x"; from: 0; to: stack.mirrored ? -100 : 100; duration: 200; easing.type: Easing.OutCubic }
                    }
                    onCurrentItemChanged: {
                        if (currentItem && currentItem.defaultFocusItem)
                            currentItem.defaultFocusItem.forceActiveFocus()
                    }
                    Keys.onPressed: {
                        if (currentItem && !currentItem.activeFocus && mainItem.messageBoxListCounter === 0) {
                            if (typeof isDebug !== "undefined" && isDebug)
                                console.log("**Keys.onPressed** " + event.nativeScanCode + " StackView")
                            currentItem.forceActiveFocus()
                        }
                    }
                }
            }

            Rectangle {
                id: calibrationOverlay
                objectName: "calibrationOverlay"
                z: 10
                width: applicationQML.defaultWidth
                height: applicationQML.defaultHeight
                x: applicationQML.xPosition
                y: applicationQML.yPosition
                color: applicationQML.colorDefaultBackground
                visible: systemHw.isInCalibration
                MessageBox {
                    id: calibrationBox
                    objectName: "msgBoxCalibration"
                    y: applicationQML.toolBarHeight
                    width: applicationQML.defaultWidth
                    height: applicationQML.defaultHeight - applicationQML.toolBarHeight
                    headerText: systemHw.batteryCalibrationMessage
                    onClosing: systemHw.disableCalibration()
                }
            }

            Item {
                id: messageBoxContainer
                objectName: "messageBoxContainer"
                z: 10
                y: applicationQML.toolBarHeight
                width: applicationQML.defaultWidth
                height: applicationQML.defaultHeight - applicationQML.toolBarHeight
                visible: mainItem.messageBoxListCounter !== 0
            }

            Item {
                objectName: "emulatorButtons"
                z: 11
                visible: appEmulator
                y: applicationQML.defaultHeight
                width: applicationQML.defaultWidth
                height: 40
                Rectangle { width: parent.width; height: 1; color: applicationQML.colorDefaultText }
                Repeater {
                    model: [
                        { label: "START", type: EventGenerator.EVT_GEN_TYPE_START_LINE, left: true },
                        { label: "LAP", type: EventGenerator.EVT_GEN_TYPE_LAP_LINE, left: false }
                    ]
                    Rectangle {
                        width: 70; height: 40
                        x: modelData.left ? 0 : parent.width - width
                        y: 1
                        color: "transparent"
                        border.color: application.isHighContrast ? "#363636" : "#e9dd2f"
                        Text {
                            anchors.centerIn: parent
                            text: modelData.label
                            color: application.isHighContrast ? "#363636" : "#e9dd2f"
                        }
                        MouseArea {
                            anchors.fill: parent
                            onPressed: eventGenerator.generateEvent(modelData.type, true)
                            onReleased: eventGenerator.generateEvent(modelData.type, false)
                        }
                    }
                }
            }

            Rectangle {
                id: waitOverlay
                objectName: "waitOverlay"
                z: 100
                x: applicationQML.xPosition
                y: applicationQML.yPosition
                width: applicationQML.defaultWidth
                height: applicationQML.defaultHeight
                // The application's state: shown, hidden and labelled by binding.
                visible: application.isWaitPleaseShown
                color: applicationQML.colorDefaultBackground
                readonly property bool showEsc: application.waitPleaseShowsEsc
                BusyIndicatorItem {
                    id: busyIndicator
                    objectName: "waitGauge"
                    anchors.centerIn: parent
                    dimension: 112
                    visible: application.waitPleaseShowsGauge
                    running: visible && application.isWaitPleaseShown
                }
                Column {
                    anchors.top: parent.top
                    anchors.topMargin: 10
                    width: parent.width
                    spacing: 20
                    Text {
                        id: waitInfo1
                        objectName: "waitInfo1"
                        text: application.waitPleaseInfo1
                        width: parent.width; height: 48
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 48; fontSizeMode: Text.Fit; minimumPixelSize: 12
                        color: applicationQML.colorDefaultText
                    }
                    Text {
                        id: waitInfo2
                        objectName: "waitInfo2"
                        text: application.waitPleaseInfo2
                        width: parent.width; height: 48
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 48; fontSizeMode: Text.Fit; minimumPixelSize: 12
                        color: applicationQML.colorDefaultText
                    }
                }
                Text {
                    objectName: "waitLabel"
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 5
                    width: parent.width
                    height: 48
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 48; fontSizeMode: Text.Fit; minimumPixelSize: 12
                    color: applicationQML.colorDefaultText
                    text: (waitOverlay.showEsc ? qsTr("WAIT PLEASE (ESC to quit)") : qsTr("WAIT PLEASE"))
                          + application.languageChanged
                }
            }
        }

        Loader {
            // The emulator's splash (outside debug mode) completes the start-up.
            active: appEmulator && !isDebug
            sourceComponent: SplashWindow {
                onTimeout: application.isCompleted = true
            }
        }

        TapHandlerItem {
            objectName: "tapHandler"
            z: 1000
            visible: application.isTapHandlerEnabled
            enabled: visible
        }
    }
}
