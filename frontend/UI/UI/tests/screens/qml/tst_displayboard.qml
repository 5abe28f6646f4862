// The LED matrix screens: the emulator's mirror (pictures shown at their
// time, colours), the display-board output page (close icon resting after
// a text), the LED test page and the test settings page.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import veltrona.Lumora 1.0

TestCase {
    id: testCase
    name: "Displayboard"
    when: windowShown

    property var shell: null
    property var window: null
    property var stack: null
    property var mirror: null

    // The mirror's clock (ticks), found by name from the mirror's scope.
    QtObject {
        id: dateTimeUtil
        property real now: 0
        function getDateTime() { return now }
    }

    readonly property color background: "#363636"

    function makeShell() {
        application.currentLanguage = LumoraEnum.LANGUAGE_ENG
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

    function push(url, properties) {
        stack.push(url, properties)
        waitIdle()
        return stack.currentItem
    }

    function click(item) { mouseClick(item, item.width / 2, item.height / 2) }

    function init() {
        application.isCompleted = false
        application.isInTimingMenu = false
        application.isInTestMenu = false
        application.displayboardOutput = ""
        application.displayboardMode = LumoraEnum.COUNTDOWN_MODE
        application.displayboardTimeColor = DisplayboardEnum.DISP_COLOR_GREEN
        sema.isShowingLedTest = false
        systemHw.batteryCalibrationResult = true
        systemHw.calls = []
        displayboard.calls = []
        dateTimeUtil.now = 0
    }

    function cleanup() {
        if (mirror) {
            mirror.destroy()
            mirror = null
        }
        if (shell) {
            window.visible = false
            shell.destroy()
            shell = null
        }
        wait(0)
    }

    // --- Mirror -------------------------------------------------------------

    function makeMirror() {
        var component = Qt.createComponent("qrc:/forms/Displayboard.qml")
        compare(component.status, Component.Ready, component.errorString())
        mirror = component.createObject(null)
        verify(mirror)
        compare(mirror.cells.count, 768)
        return mirror
    }
    function lamp(i) { return mirror.cells.itemAt(i).circle.color }
    function picture(value) {
        var pixels = []
        for (var i = 0; i < 768; ++i)
            pixels.push(value)
        return pixels
    }

    function test_mirror_shows_only_the_last_picture_at_its_time() {
        dateTimeUtil.now = 1000
        makeMirror()
        var timer = findChild(mirror, "displayTimer")
        verify(timer)
        var second = picture(DisplayboardEnum.DISP_COLOR_GREEN)
        second[47] = DisplayboardEnum.DISP_COLOR_BLUE
        displayboard.setMatrix(2000, picture(DisplayboardEnum.DISP_COLOR_RED))
        displayboard.setMatrix(3000, second)
        verify(timer.running)
        compare(mirror.nextTime, 3000)
        // Each look is one of the timer's rounds: the spy hears it after it.
        answerSpy.target = timer
        answerSpy.signalName = "triggered"
        answerSpy.clear()
        answerSpy.wait(5000)
        verify(Qt.colorEqual(lamp(0), background))
        // The first picture's time has come, but it was replaced.
        dateTimeUtil.now = 2000
        answerSpy.clear()
        answerSpy.wait(5000)
        verify(Qt.colorEqual(lamp(0), background))
        verify(timer.running)
        dateTimeUtil.now = 3000
        tryVerify(function() { return Qt.colorEqual(lamp(0), "#99CC00") }, 2000)
        verify(Qt.colorEqual(lamp(47), "#3366CC"))
        verify(Qt.colorEqual(lamp(767), "#99CC00"))
        compare(mirror.nextTime, undefined)
        compare(mirror.nextPixelData, undefined)
        verify(!timer.running)
    }

    function test_mirror_colours_data() {
        return [
            { tag: "off", value: DisplayboardEnum.DISP_COLOR_OFF, color: "#363636" },
            { tag: "red", value: DisplayboardEnum.DISP_COLOR_RED, color: "#CC3333" },
            { tag: "green", value: DisplayboardEnum.DISP_COLOR_GREEN, color: "#99CC00" },
            { tag: "yellow", value: DisplayboardEnum.DISP_COLOR_YELLOW, color: "#d29730" },
            { tag: "blue", value: DisplayboardEnum.DISP_COLOR_BLUE, color: "#3366CC" },
            { tag: "5 as background", value: 5, color: "#363636" },
            { tag: "6 as background", value: 6, color: "#363636" },
            { tag: "white", value: DisplayboardEnum.DISP_COLOR_WHITE, color: "#FFFFFF" },
            { tag: "8 as background", value: 8, color: "#363636" }
        ]
    }
    function test_mirror_colours(data) {
        dateTimeUtil.now = 5000
        makeMirror()
        // From a lit picture, so that a background lamp must be written.
        var lit = picture(DisplayboardEnum.DISP_COLOR_YELLOW)
        lit[1] = DisplayboardEnum.DISP_COLOR_RED
        displayboard.setMatrix(5000, lit)
        verify(Qt.colorEqual(lamp(0), "#d29730"))
        verify(Qt.colorEqual(lamp(1), "#CC3333"))
        displayboard.setMatrix(4000, picture(data.value))
        for (var i = 0; i < 768; ++i)
            verify(Qt.colorEqual(lamp(i), data.color), "lamp " + i + " " + lamp(i))
    }

    // --- Display-board output page -------------------------------------------

    function test_output_page_from_the_main_menu_and_back() {
        makeShell()
        application.displayboardMode = LumoraEnum.DISPLAYBOARD_MODE
        application.displayboardOutput = "09:00:00"
        click(findChild(window.initialPage, "button_NewSessionMenuForm"))
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        var page = stack.currentItem
        compare(page.objectName, "NewSessionMenuForm")
        verify(page.closeIcon.visible && page.settingsIcon.visible)
        verify(!page.backIcon.visible)
        verify(application.isInTimingMenu)
        compare(application.displayboardOutput, "")
        tryCompare(displayboard, "calls", ["reset", "reset"], 3000, "on opening and a moment later")
        compare(findChild(page, "timeCaption").text, "TIME")
        // The application's request while the page is open adds nothing
        // (handled as it was sent).
        application.showDisplayboardOutputMenu()
        compare(stack.depth, 2)

        click(page.settingsIcon)
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        compare(stack.currentItem.objectName, "settingsForm")
        compare(stack.currentItem.formParam, "RACE")
        window.menuPressed()
        waitIdle()
        compare(stack.currentItem, page)
        verify(application.isInTimingMenu)

        tryVerify(function() { return page.closeIcon.enabled }, 5000)
        click(page.closeIcon)
        tryCompare(stack, "depth", 1, 3000)
        compare(displayboard.calls, ["reset", "reset", "reset"])
        verify(!application.isInTimingMenu)

        // Outside a timing page the application's request opens it.
        application.showDisplayboardOutputMenu()
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        compare(stack.currentItem.objectName, "NewSessionMenuForm")
        verify(application.isInTimingMenu)
    }

    SignalSpy { id: answerSpy }
    Timer { id: meanwhile; interval: 0; property bool fired: false; onTriggered: fired = true }

    // Opening the page runs no nested event loop (a remote command could run
    // in it against the half-built page). The panel is cleared on opening and
    // again a moment later, for a last picture of the start light's step;
    // a text the command thread draws right after the page opened (as it
    // does for the text that opened it) stays on the panel.
    function test_output_page_opens_without_a_nested_loop_data() {
        return [
            { tag: "no text", text: "", drawn: ["reset", "reset"] },
            { tag: "a text at once", text: "12:00", drawn: ["reset", "drawText 12:00"] }
        ]
    }

    function test_output_page_opens_without_a_nested_loop(data) {
        makeShell()
        displayboard.calls = []
        meanwhile.fired = false
        meanwhile.start()
        stack.push("qrc:/menu/DisplayboardOutput.qml", { formMenuTitle: "NEW SESSION", formTitle: "NEW SESSION",
                                                         objectName: "NewSessionMenuForm", pageSource: "" })
        verify(!meanwhile.fired, "events were processed while the page opened")
        verify(application.isInTimingMenu)
        compare(displayboard.calls, ["reset"], "cleared on opening")
        if (data.text !== "") {
            displayboard.drawText(0, 0, data.text, 2, 0, 2, true)
            application.displayboardOutput = data.text
        }
        var clearPanel = findChild(stack.currentItem, "clearPanel")
        tryVerify(function() { return !clearPanel.running }, 3000)
        wait(50)
        compare(displayboard.calls, data.drawn)
        waitIdle()
        window.menuPressed()
        waitIdle()
        verify(!application.isInTimingMenu)
    }

    function test_output_text_rests_the_close_icon() {
        makeShell()
        var page = push("qrc:/menu/DisplayboardOutput.qml", { formMenuTitle: "NEW SESSION", formTitle: "NEW SESSION",
                                                              objectName: "NewSessionMenuForm", pageSource: "" })
        var timer = findChild(page, "timer")
        compare(timer.interval, 1500)
        verify(page.closeIcon.enabled)
        compare(page.closeIcon.opacity, 1)

        application.displayboardOutput = "12:00:01"
        compare(page.runningTimeText.text, "12:00:01")
        verify(!page.closeIcon.enabled)
        compare(page.closeIcon.opacity, 0.2)
        click(page.closeIcon)   // handled as it was sent: nothing left
        compare(stack.depth, 2)

        // A further text within the 1.5 s starts them again.
        wait(1000)
        var further = Date.now()
        application.displayboardOutput = "12:00:02"
        verify(!page.closeIcon.enabled)
        tryVerify(function() { return page.closeIcon.enabled }, 5000)
        verify(Date.now() - further >= 1400, "enabled after " + (Date.now() - further) + " ms")
        compare(page.closeIcon.opacity, 1)
        click(page.closeIcon)
        tryCompare(stack, "depth", 1, 3000)
    }

    // --- LED test page ----------------------------------------------------------

    function openLedTest() {
        makeShell()
        return push("qrc:/menu/LedSingleTest.qml", { formMenuTitle: "Single LED test", formTitle: "Single LED test",
                                                     formParam: "", objectName: "", pageSource: "" })
    }
    function tap(page, name) { click(findChild(page, "button_" + name)) }

    function test_single_driver_walks_the_sixteen_drivers() {
        var page = openLedTest()
        var expected = []
        for (var i = 0; i < 17; ++i) {
            sema.isShowingLedTest = true
            tap(page, "singleDriver")
            verify(!sema.isShowingLedTest)
            expected.push("fillSingleDrivers " + (i % 16))
        }
        compare(displayboard.calls, expected)
        compare(page.driverIndex, 1)
    }

    function test_led_test_buttons_data() {
        return [
            { tag: "Red", button: "red", call: "fillRed" },
            { tag: "Green", button: "green", call: "fillGreen" },
            { tag: "Blue", button: "blue", call: "fillBlue" },
            { tag: "Reset", button: "reset", call: "reset" }
        ]
    }
    function test_led_test_buttons(data) {
        var page = openLedTest()
        var button = findChild(page, "button_" + data.button)
        compare(button.children[0].text, data.tag)
        tap(page, "singleDriver")
        tap(page, "singleDriver")
        compare(page.driverIndex, 2)
        sema.isShowingLedTest = true
        displayboard.calls = []
        tap(page, data.button)
        verify(!sema.isShowingLedTest)
        compare(displayboard.calls, [data.call])
        compare(page.driverIndex, 0)
        tap(page, "singleDriver")
        compare(displayboard.calls, [data.call, "fillSingleDrivers 0"])
    }

    // --- Test settings page -------------------------------------------------------

    function openTestSettings() {
        makeShell()
        return push("qrc:/menu/TestSettings.qml", { formParam: "", formTitle: "TEST SETTINGS",
                                                    objectName: "TestSettingsForm" })
    }
    function showRow(page, index) {
        page.page = index
        var id = page.settingsModel.get(index).id
        // Shown once the row's page has come to rest in the view.
        tryVerify(function() {
            var list = page.view.contentItem
            return findChild(page, id) !== null && list.currentIndex === index && list.currentItem !== null
                    && Math.abs(list.contentX - list.currentItem.x) < 1
        }, 5000)
        return findChild(page, id)
    }

    function test_test_settings_rows_and_leaving() {
        var page = openTestSettings()
        verify(application.isInTestMenu)
        compare(displayboard.calls, ["reset"])
        compare(page.formTitle, "TEST SETTINGS")
        compare(page.formSubTitle, "1/5 Recovery mode")
        var rows = [["RecoveryMode", "Recovery mode", "button"],
                    ["isSingleLedTest", "Single LED test", "buttonUrl"],
                    ["isShowingLedTest", "Continuous LED test", "bool"],
                    ["BatteryCalibration", "Battery calibration", "button"],
                    ["MeMenuOscillatorCalibration", "Oscillator Calibration", "buttonUrl"]]
        compare(page.settingsModel.count, rows.length)
        for (var i = 0; i < rows.length; ++i) {
            var r = page.settingsModel.get(i)
            compare([r.id, r.title, r.type], rows[i])
        }
        page.page = 4
        compare(page.formSubTitle, "5/5 Oscillator Calibration")
        // A reload keeps the page.
        page.reloadSettings()
        compare(page.page, 4)
        compare(page.formSubTitle, "5/5 Oscillator Calibration")

        window.menuPressed()
        waitIdle()
        compare(stack.depth, 1)
        compare(displayboard.calls, ["reset", "reset"])
        verify(!application.isInTestMenu)
    }

    function test_battery_calibration_data() {
        return [
            { tag: "started", result: true },
            { tag: "refused on the external supply", result: false }
        ]
    }
    function test_battery_calibration(data) {
        systemHw.batteryCalibrationResult = data.result
        var page = openTestSettings()
        displayboard.calls = []
        answerSpy.target = systemHw
        answerSpy.signalName = "batteryCalibrationActivated"
        answerSpy.clear()
        click(showRow(page, 3))
        compare(systemHw.calls, ["activateBatteryCalibration"])
        compare(stack.currentItem, page)
        // Nothing changes before the facade's answer, which comes later.
        compare(application.displayboardTimeColor, DisplayboardEnum.DISP_COLOR_GREEN)
        compare(displayboard.calls, [])
        answerSpy.wait(5000)   // heard after the page's own handler
        if (data.result) {
            compare(application.displayboardTimeColor, DisplayboardEnum.DISP_COLOR_WHITE)
            verify(!application.isInTestMenu)
            compare(displayboard.calls, ["reset", "drawCornice"])
        } else {
            compare(application.displayboardTimeColor, DisplayboardEnum.DISP_COLOR_GREEN)
            verify(application.isInTestMenu)
            compare(displayboard.calls, [])
        }
    }

    function test_test_settings_rows_act_data() {
        return [
            { tag: "Recovery mode", row: 0, system: ["bootToRecoveryMode"] },
            { tag: "Single LED test", row: 1, system: [], opens: "Single LED test", button: "button_singleDriver" },
            { tag: "Oscillator Calibration", row: 4, system: [], opens: "Oscillator Calibration",
              button: "button_ExecuteOscillatorCalibration" }
        ]
    }
    function test_test_settings_rows_act(data) {
        var page = openTestSettings()
        click(showRow(page, data.row))
        compare(systemHw.calls, data.system)
        if (!data.opens) {
            compare(stack.depth, 2)
            return
        }
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        compare(stack.currentItem.formTitle, data.opens)
        tryVerify(function() { return findChild(stack.currentItem, data.button) !== null }, 3000)
        window.menuPressed()
        waitIdle()
        compare(stack.currentItem, page)
        verify(application.isInTestMenu)
    }

    function test_continuous_led_test_switch() {
        sema.isShowingLedTest = true
        var page = openTestSettings()
        var sw = showRow(page, 2)
        verify(sw.checked)
        sw.checked = false
        verify(!sema.isShowingLedTest)
        sw.checked = true
        verify(sema.isShowingLedTest)
    }
}
