// The shell with its menus and settings pages: navigation, the 500 ms
// selection guard, actions, long presses, keys, the first-start language
// page and the settings rebuild.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import veltrona.Lumora 1.0

TestCase {
    id: testCase
    name: "Shell"
    when: windowShown

    property var shell: null
    property var window: null
    property var stack: null

    SignalSpy { id: spy }
    SignalSpy { id: guardSpy }
    SignalSpy { id: markerSpy }

    function makeShell(language) {
        application.currentLanguage = language === undefined ? LumoraEnum.LANGUAGE_ENG : language
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        shell = component.createObject(null)
        window = shell.window
        stack = window.stack
        application.isCompleted = true
        window.requestActivate()
        tryCompare(window, "active", true, 5000)
        waitIdle()
    }

    function waitIdle() {
        tryVerify(function() { return !stack.busy }, 5000)
        wait(20)
    }

    function init() {
        messageBox.questions = []
        messageBox.answer = false
        application.sendSettingsCount = 0
        systemHw.clearAllBTCount = 0
        systemHw.disableCalibrationCount = 0
        systemHw.isInCalibration = false
        systemHw.brightnessMode = LumoraEnum.AUTO_BRIGHTNESS
        systemHw.brightness = 0
        systemHw.eth0Address = "192.168.1.10"
        application.displayboardMode = LumoraEnum.COUNTDOWN_MODE
        application.isCompleted = false
        application.isInTimingMenu = false
        sema.sequenceStatus = false
    }

    function cleanup() {
        if (shell) {
            window.visible = false
            shell.destroy()
            shell = null
            wait(0)
        }
    }

    function push(url, properties) {
        stack.push(url, properties)
        waitIdle()
        return stack.currentItem
    }

    function test_first_start_shows_the_language_page() {
        makeShell(LumoraEnum.NO_LANGUAGE)
        compare(stack.depth, 2)
        var page = stack.currentItem
        compare(page.objectName, "Languages")
        compare(page.iconForPage, 2)
        verify(!findChild(page, "backIcon").visible)
        compare(stack.get(0).objectName, "initialPage")
        var mainMenuModel = window.initialPage.menuModel

        page.selectRow(1)   // Italiano
        tryCompare(stack, "depth", 1, 3000)
        compare(application.currentLanguage, LumoraEnum.LANGUAGE_ITA)
        // The main menu below rebuilt itself for the new language.
        verify(window.initialPage.menuModel !== mainMenuModel)
    }

    function test_known_language_starts_on_the_main_menu() {
        makeShell()
        compare(stack.depth, 1)
        compare(stack.currentItem.objectName, "initialPage")
        compare(window.initialPage.rowCount, 6)
        compare(window.initialPage.swipePages, 2)
    }

    function test_touching_a_button_opens_its_menu() {
        makeShell()
        var button = findChild(window.initialPage, "button_SettingsMenuForm")
        mouseClick(button, button.width / 2, button.height / 2)
        tryCompare(stack, "depth", 2, 3000)
        compare(stack.currentItem.objectName, "SettingsMenuForm")
    }

    function test_selection_guard_takes_one_per_500_ms() {
        makeShell()
        var menu = window.initialPage
        spy.target = findChild(menu, "selectionWorker")
        spy.signalName = "message"
        spy.clear()
        menu.selectRow(1)   // SETTINGS, twice within 500 ms
        menu.selectRow(1)
        tryCompare(spy, "count", 2, 5000)   // both handed back
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        compare(stack.depth, 2)
        compare(stack.currentItem.objectName, "SettingsMenuForm")
        compare(stack.currentItem.pageSource, "qrc:/menudata/MenuSettingsModel.qml")
        compare(stack.currentItem.formTitle, "SETTINGS")
        tryCompare(findChild(stack.currentItem, "guard"), "running", false, 5000)
        stack.currentItem.selectRow(0)   // guard over: taken again
        tryCompare(stack, "depth", 3, 3000)
        compare(stack.currentItem.formParam, "GENERAL")
    }

    function test_selection_guard_lasts_500_ms_on_one_page() {
        makeShell()
        var menu = window.initialPage
        var guard = findChild(menu, "guard")
        compare(guard.interval, 500)
        var started = 0, ended = 0
        guard.runningChanged.connect(function() {
            if (guard.running)
                started = Date.now()
            else
                ended = Date.now()
        })
        // Each selection is handled when the page's worker hands it back.
        spy.target = findChild(menu, "selectionWorker")
        spy.signalName = "message"
        spy.clear()
        // An action keeps the page, so its own guard is what is measured.
        menu.selectRow(4)   // DISCONNECT BT DEVICES
        tryCompare(spy, "count", 1, 5000)
        compare(systemHw.clearAllBTCount, 1)
        verify(guard.running)
        tryCompare(guard, "running", false, 5000)
        verify(ended - started >= 450, "the guard ended early")

        // Pressed again while the guard runs (held open however late a busy
        // machine hands the selection back): refused, and the guard goes on
        // as it was, not started again.
        guard.interval = 60000
        menu.selectRow(4)
        tryCompare(spy, "count", 2, 5000)
        compare(systemHw.clearAllBTCount, 2)
        verify(guard.running)
        guardSpy.target = guard
        guardSpy.signalName = "runningChanged"
        guardSpy.clear()
        menu.selectRow(4)
        tryCompare(spy, "count", 3, 5000)
        compare(systemHw.clearAllBTCount, 2)
        compare(guardSpy.count, 0, "the refused press restarted the guard")
        compare(guard.interval, 60000)
        verify(guard.running)
        compare(stack.depth, 1)
    }

    function test_actions_decide_navigation() {
        makeShell()
        window.initialPage.selectRow(4)   // DISCONNECT BT DEVICES: an action, no navigation
        tryCompare(systemHw, "clearAllBTCount", 1, 3000)
        // Its handler has returned: a navigation would be on the stack.
        compare(stack.depth, 1)

        var page = push("qrc:/menu/MenuPage.qml", { objectName: "four", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        var model = page.menuModel
        page.buttonClicked("Quiet", "QUIET", "", "MenuPage.qml", "", "", "", "")
        compare(model.actionCalls, 1)
        waitIdle()
        compare(stack.depth, 2)   // the action returned false
        page.buttonClicked("Quiet", "QUIET", "", "MenuPage.qml", "", "", "", "go")
        waitIdle()
        compare(stack.depth, 3)   // exactly true lets it go on
        compare(stack.currentItem.objectName, "Quiet")
        compare(stack.currentItem.formParam, "go")
    }

    function test_row_without_page_pops_back() {
        makeShell()
        var first = push("qrc:/menu/MenuPage.qml", { objectName: "first", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        push("qrc:/menu/MenuPage.qml", { objectName: "second", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        var third = push("qrc:/menu/MenuPage.qml", { objectName: "third", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        third.buttonClicked("Back", "", "", "", "", "", "first", "")
        waitIdle()
        compare(stack.currentItem, first)
        first.buttonClicked("Back", "", "", "", "", "", "", "")
        waitIdle()
        compare(stack.depth, 1)
    }

    function test_four_rows_make_two_swipe_pages() {
        makeShell()
        var page = push("qrc:/menu/MenuPage.qml", { objectName: "four", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        compare(page.swipePages, 2)
        compare(page.swipeViewRepeater.count, 2)
        verify(findChild(page, "pageIndicator").visible)
        compare(findChild(page, "pageIndicator").dots, 2)
        var back = findChild(page, "backIcon")
        var next = findChild(page, "nextIcon")
        verify(String(back.source).indexOf("close") >= 0)
        verify(String(next.source).indexOf("arrowRight") >= 0)
        page.nextIconClicked()
        compare(page.view.currentIndex, 1)
        verify(String(back.source).indexOf("arrowLeft") >= 0)
        verify(String(next.source).indexOf("close") >= 0)
        page.backIconClicked()
        compare(page.view.currentIndex, 0)
        compare(stack.depth, 2)
        page.backIconClicked()   // first swipe page: the page closes
        waitIdle()
        compare(stack.depth, 1)
    }

    function test_inert_row_sends_nothing() {
        makeShell()
        var page = push("qrc:/menu/MenuPage.qml", { objectName: "four", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        spy.clear()
        spy.target = page
        spy.signalName = "buttonClicked"
        page.selectRow(1)   // param "empty"
        page.selectRow(0)   // handed back behind whatever the first sent
        spy.wait(3000)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "One")
    }

    function test_long_press_on_settings_opens_test_settings() {
        makeShell()
        var menu = window.initialPage
        var button = findChild(menu, "button_SettingsMenuForm")
        verify(button)
        compare(button.longPressTime, 5000)
        spy.clear()
        spy.target = menu
        spy.signalName = "buttonLongPressed"
        mousePress(button, button.width / 2, button.height / 2)
        spy.wait(8000)
        markerSpy.target = menu
        markerSpy.signalName = "rowPressed"
        markerSpy.clear()
        mouseRelease(button, button.width / 2, button.height / 2)
        // The release after a long press is no press of the row.
        compare(markerSpy.count, 0)
        compare(spy.signalArguments[0][0], 1)
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        compare(stack.currentItem.objectName, "TestSettingsForm")
        compare(stack.currentItem.formTitle, "TEST SETTINGS")
        window.menuPressed()
        waitIdle()
    }

    function test_holding_a_key_two_seconds_asks_to_quit() {
        makeShell()
        keyPress(Qt.Key_F1)
        tryCompare(messageBox, "questions", ["Quit from Cadrix"], 10000)
        keyRelease(Qt.Key_F1)
        // The answer comes after the question returned.
        tryCompare(window, "quitQuestionOpen", false, 5000)
        verify(!application.isClosing)   // answered no
        // Asked again after the answer.
        keyPress(Qt.Key_F1)
        tryCompare(messageBox, "questions", ["Quit from Cadrix", "Quit from Cadrix"], 10000)
        keyRelease(Qt.Key_F1)
    }

    // Runs last: the quit ends the test run's event loop. On the device the
    // power request is left to the quit, which saves first.
    function test_zz_quit_leaves_power_off_to_the_application() {
        makeShell()
        systemHw.shutDownCount = 0
        application.powerOffRequests = 0
        messageBox.answer = true
        keyPress(Qt.Key_F1)
        tryCompare(messageBox, "questions", ["Quit from Cadrix"], 10000)
        keyRelease(Qt.Key_F1)
        tryVerify(function() { return application.isClosing })
        compare(systemHw.shutDownCount, 0)
        compare(application.powerOffRequests, 1)
    }

    function test_short_key_press_does_not_ask() {
        makeShell()
        // A marker due after the question would be: started behind the
        // press, it fires after anything the press set off.
        var marker = Qt.createQmlObject("import QtQuick 2.12; Timer { interval: %1 }"
                                        .arg(shell.longPressTimerObject.interval + 100), testCase)
        markerSpy.target = marker
        markerSpy.signalName = "triggered"
        markerSpy.clear()
        keyPress(Qt.Key_F1)
        marker.start()
        keyRelease(Qt.Key_F1)
        markerSpy.wait(30000)
        compare(messageBox.questions, [])
        marker.destroy()
    }

    function test_menu_key_goes_back_one_page_at_release() {
        makeShell()
        push("qrc:/menu/MenuPage.qml", { objectName: "first", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        push("qrc:/menu/MenuPage.qml", { objectName: "second", pageSource: Qt.resolvedUrl("data/FourRowsModel.qml") })
        keyPress(Qt.Key_Menu)
        compare(stack.depth, 3)   // the press is handled: nothing left yet
        keyRelease(Qt.Key_Menu)
        waitIdle()
        compare(stack.depth, 2)
        compare(stack.currentItem.objectName, "first")
        window.menuPressed()
        waitIdle()
        window.menuPressed()   // the main menu stays
        waitIdle()
        compare(stack.depth, 1)
        compare(messageBox.questions, [])
    }

    function test_info_bar_drops_repeats_and_queues_others() {
        makeShell()
        var bar = window.infoBar
        infoBarMessage.showInfoMessage("first", 300, "#d12f2f")
        infoBarMessage.showInfoMessage("first", 300, "#d12f2f")
        infoBarMessage.showInfoMessage("second", 300, "#007743")
        compare(bar.state, "showInfoBar")
        compare(bar.queue.length, 1)
        compare(findChild(bar, "infoText").text, "first")
        tryCompare(findChild(bar, "infoText"), "text", "second", 5000)
        tryCompare(bar, "state", "", 5000)
        tryVerify(function() { return bar.idle }, 5000)
        compare(bar.queue.length, 0)
    }

    function test_battery_image_and_text() {
        makeShell()
        var image = findChild(window.mainItem, "batteryImage")
        var text = findChild(window.mainItem, "batteryPercText")
        var cases = [[0, false, "battery_5", ""], [70, false, "battery_1", "70%"], [69, true, "battery_2B", "69%"],
                     [20, false, "battery_3", "20%"], [19, false, "battery_4", "19%"]]
        for (var i = 0; i < cases.length; ++i) {
            systemHw.isExtSupplyValidChanged(cases[i][1])
            systemHw.batteryPercChanged(cases[i][0])
            compare(image.imageName, cases[i][2])
            compare(text.text, cases[i][3])
        }
    }

    function test_wait_overlay_follows_the_application() {
        makeShell()
        var overlay = findChild(window.mainItem, "waitOverlay")
        verify(!overlay.visible)
        var gauge = findChild(overlay, "waitGauge")
        application.showWaitPlease(true)
        verify(overlay.visible)
        verify(gauge.visible && gauge.running)
        compare(findChild(overlay, "waitLabel").text, "WAIT PLEASE (ESC to quit)")
        application.showInfo1WaitPlease("line one")
        application.showInfo2WaitPlease("line two")
        compare(findChild(overlay, "waitInfo1").text, "line one")
        compare(findChild(overlay, "waitInfo2").text, "line two")
        application.showWaitPlease(false, false)
        compare(findChild(overlay, "waitLabel").text, "WAIT PLEASE")
        compare(findChild(overlay, "waitInfo1").text, "")
        compare(findChild(overlay, "waitInfo2").text, "")
        verify(!gauge.visible && !gauge.running)
        application.hideWaitPlease()
        verify(!overlay.visible)
        verify(!gauge.running)
    }

    function test_calibration_box_cancel_stops_the_calibration() {
        makeShell()
        var overlay = findChild(window.mainItem, "calibrationOverlay")
        var box = findChild(overlay, "msgBoxCalibration")
        systemHw.isInCalibration = true
        verify(overlay.visible)
        verify(box.visible)
        compare(box.textF3, "Cancel")
        compare(box.headerText, systemHw.batteryCalibrationMessage)
        keyClick(Qt.Key_F3)
        compare(systemHw.disableCalibrationCount, 1)
        verify(!overlay.visible)
    }

    function test_sequence_menu_signals_in_a_timing_page() {
        makeShell()
        var lower = push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "lower" })
        var timing = push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "timing" })
        application.isInTimingMenu = true
        application.showHandleSequenceMenu(2)
        compare(timing.page, 2)
        compare(timing.formTitle, "RALLY")
        compare(stack.depth, 3)
        var resets = displayboard.resetCount
        application.waitCalls = []
        application.hideHandleSequenceMenu()
        compare(stack.depth, 1)
        compare(timing.poppingCount, 1)
        compare(lower.poppingCount, 1)
        compare(displayboard.resetCount, resets + 1)
        compare(application.waitCalls, ["show", "hide"])
        application.isInTimingMenu = false
        application.hideHandleSequenceMenu()   // outside a timing page: nothing
        compare(application.waitCalls, ["show", "hide"])
    }

    // A remote start handled while a page is being left (its leave handler
    // let the command in) opens the run screen; the leave must not pop that
    // screen without its own leave, which would keep the run on and the
    // timing state set with no run screen shown.
    function test_remote_start_during_a_leave_keeps_the_run_screen() {
        makeShell()
        var leaving = push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "leaving" })
        leaving.popping.connect(function() { application.showHandleSequenceMenu(0) })
        window.menuPressed()
        waitIdle()
        var run = stack.currentItem
        compare(run.objectName, "0", "the run screen the remote start opened")
        compare(leaving.poppingCount, 1)
        verify(application.isInTimingMenu)
        sema.sequenceStatus = true   // the remote start's run
        // Its own close leaves it with its leave: the timing state goes.
        run.backIconClicked()
        waitIdle()
        compare(stack.currentItem, leaving)
        verify(!application.isInTimingMenu)
        compare(sema.sequenceStatus, false)
    }

    // Going back or stopping remotely while a transition runs returns at once
    // (no nested event loop) and acts when the transition has ended; a page
    // pushed in between is not popped by a leave meant for the page below.
    function test_leaving_during_a_transition_waits_for_it_by_signal() {
        makeShell()
        var left = []
        function watched(page) {
            var name = page.objectName
            page.popping.connect(function() { left.push(name) })
            return page
        }
        stack.push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "first" })
        verify(stack.busy)
        window.menuPressed()
        verify(stack.busy, "returned before the transition ended")
        compare(stack.depth, 2)
        waitIdle()
        compare(stack.depth, 1, "left once the transition ended")

        watched(push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "first" }))
        stack.push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "second" })
        verify(stack.busy)
        watched(stack.currentItem)
        window.menuPressed()
        application.showHandleSequenceMenu(0)   // a remote start right after the tap
        waitIdle()
        compare(stack.currentItem.objectName, "0")
        compare(left, [])
        verify(application.isInTimingMenu)

        // A remote stop during a transition: at once back, later on the main menu.
        watched(stack.currentItem)
        stack.push(Qt.resolvedUrl("data/TimingPage.qml"), { objectName: "above" })
        verify(stack.busy)
        watched(stack.currentItem)
        application.waitCalls = []
        var overlay = findChild(window.mainItem, "waitOverlay")
        application.hideHandleSequenceMenu()
        verify(stack.busy)
        compare(application.waitCalls, ["show"])
        verify(overlay.visible, "the wait box shows while the transition runs")
        waitIdle()
        compare(stack.depth, 1)
        compare(application.waitCalls, ["show", "hide"])
        verify(!overlay.visible)
        compare(left, ["above", "0", "second", "first"], "each page left once, top first")
        verify(!application.isInTimingMenu)
        verify(window.initialPage.visible && window.initialPage.opacity === 1)
    }

    // A remote stop and, at once, a remote start, each as the remote command
    // thread hands it over: the stop ends the run, then asks to leave; the
    // start opens the run screen only when none is shown, then starts the
    // run (here of another sequence). The start came last and wins, whether
    // the stop found a transition running or began one; a stop after it wins
    // again; and the shell is left ready for the next stop.
    function test_remote_start_right_after_a_remote_stop_data() {
        return [
            { tag: "stop during the run screen's transition", busyAtStop: true, stopAgain: false },
            { tag: "start during the stop's own transition", busyAtStop: false, stopAgain: false },
            { tag: "another stop after the start", busyAtStop: true, stopAgain: true }
        ]
    }

    function test_remote_start_right_after_a_remote_stop(data) {
        function remoteStop() {
            sema.sequenceStatus = false
            application.hideHandleSequenceMenu()
        }
        function remoteStart(type) {
            sema.sequenceType = type
            if (!application.isInTimingMenu)
                application.showHandleSequenceMenu(type)
            verify(application.isInTimingMenu, "a run screen is shown before the run starts")
            sema.sequenceStatus = true
        }
        makeShell()
        remoteStart(0)
        if (!data.busyAtStop)
            waitIdle()
        compare(stack.busy, data.busyAtStop)
        application.waitCalls = []
        remoteStop()
        remoteStart(2)
        if (data.stopAgain)
            remoteStop()
        waitIdle()
        compare(application.waitCalls[application.waitCalls.length - 1], "hide", "the wait overlay is gone")
        if (data.stopAgain) {
            compare(stack.depth, 1)
            verify(!application.isInTimingMenu)
            compare(sema.sequenceStatus, false)
            return
        }
        var run = stack.currentItem
        verify(run.isTimingScreen === true, "still on a run screen")
        compare(stack.depth, 2)
        compare(run.page, 2)
        compare(run.formTitle, "RALLY", "titled for the new start")
        verify(application.isInTimingMenu)
        compare(sema.sequenceStatus, true, "the new run goes on")

        remoteStop()
        waitIdle()
        compare(stack.depth, 1, "a later stop still leaves")
        verify(!application.isInTimingMenu)
        verify(window.initialPage.visible && window.initialPage.opacity === 1)
    }

    function test_display_board_menu_only_outside_timing() {
        makeShell()
        application.isInTimingMenu = true
        application.showDisplayboardOutputMenu()
        // Handled as it was sent: an opened page would be on the stack.
        compare(stack.depth, 1)
        application.isInTimingMenu = false
    }

    function test_settings_rebuild_when_brightness_row_appears() {
        makeShell()
        var page = push("qrc:/menu/Settings.qml", { formParam: "GENERAL", formTitle: "GENERAL SETTINGS",
                                                      objectName: "SettingsMenuForm", pageSource: "" })
        compare(page.settingsModel.count, 12)
        compare(page.settingsModel.get(5).id, "brightnessMode")
        page.page = 5
        waitIdle()
        compare(page.formSubTitle, "6/12 Brightness Mode")
        tryVerify(function() { return findChild(page, "brightnessMode") !== null }, 3000)
        findChild(page, "brightnessMode").step(-1)   // Auto -> Manual
        compare(systemHw.brightnessMode, LumoraEnum.MANUAL_BRIGHTNESS)
        compare(page.settingsModel.count, 13)
        compare(page.settingsModel.get(6).id, "brightness")
        compare(page.page, 5)
        compare(page.formSubTitle, "6/13 Brightness Mode")

        // A brightness of 0 shows as 1% and stays 0.
        page.page = 6
        tryVerify(function() { return findChild(page, "brightness") !== null }, 3000)
        var editor = findChild(page, "brightness")
        compare(editor.shownText, "1%")
        compare(systemHw.brightness, 0)
        editor.increase()
        compare(systemHw.brightness, 10)

        window.menuPressed()   // leaving sends the settings once
        waitIdle()
        compare(application.sendSettingsCount, 1)
        compare(stack.depth, 1)
    }

    // The LAN and Wi-Fi rows show the facade's last reading and follow its
    // news of a fresh one.
    function test_general_settings_network_rows_follow_the_facade() {
        makeShell()
        var page = push("qrc:/menu/Settings.qml", { formParam: "GENERAL", formTitle: "GENERAL SETTINGS",
                                                      objectName: "SettingsMenuForm", pageSource: "" })
        function rowText(id) {
            for (var i = 0; i < page.settingsModel.count; ++i)
                if (page.settingsModel.get(i).id === id)
                    return page.settingsModel.get(i).text
            return "none"
        }
        compare(rowText("LAN"), "IP Addr.: 192.168.1.10\nMask: 255.255.255.0\nMode: DHCP\n")
        systemHw.eth0Address = "10.1.2.3"
        compare(rowText("LAN"), "IP Addr.: 192.168.1.10\nMask: 255.255.255.0\nMode: DHCP\n")
        systemHw.networkInfoChanged()
        compare(rowText("LAN"), "IP Addr.: 10.1.2.3\nMask: 255.255.255.0\nMode: DHCP\n")
        compare(rowText("WiFi"), "IP Addr.: 10.0.0.2\nMask: 255.255.255.0\nMode: DHCP\n")
        compare(page.settingsModel.count, 12)
    }

    function test_session_settings_in_display_board_mode() {
        makeShell()
        application.displayboardMode = LumoraEnum.DISPLAYBOARD_MODE
        var page = push("qrc:/menu/Settings.qml", { formParam: "SESSION", objectName: "SettingsMenuForm", pageSource: "" })
        compare(page.settingsModel.count, 1)
        compare(page.settingsModel.get(0).type, "text")
        compare(page.settingsModel.get(0).text, "NO SETTINGS\nAVAILABLE")
        application.displayboardMode = LumoraEnum.COUNTDOWN_MODE
        application.backgroundConfigChanged()
        compare(page.settingsModel.count, 10)
        compare(page.formTitle, "SETTINGS")
    }

    function test_settings_write_their_owners() {
        makeShell()
        var page = push("qrc:/menu/Settings.qml", { formParam: "SESSION", objectName: "SettingsMenuForm", pageSource: "" })
        page.page = 3   // "Show time of day during sequence"
        tryVerify(function() { return findChild(page, "isShowTimeOfDay") !== null }, 3000)
        var sw = findChild(page, "isShowTimeOfDay")
        verify(sw.checked)
        spy.clear()
        spy.target = page
        spy.signalName = "settingChanged"
        sw.checked = false
        compare(sema.isShowTimeOfDay, false)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "isShowTimeOfDay")
        compare(spy.signalArguments[0][2], "No")
        sema.isShowTimeOfDay = true
    }
}
