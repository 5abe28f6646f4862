// The synchronisation menu and the GPS and satellites pages: entries locked
// by wireless synchronisation, sync mode and time zone written to the
// facade, the receiver held while the satellites are shown, the bars; the
// clock set by a start impulse.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import veltrona.Lumora 1.0

TestCase {
    id: testCase
    name: "GPS"
    when: windowShown

    property var shell: null
    property var window: null
    property var stack: null

    SignalSpy { id: selections; signalName: "message" }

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
        application.isTembra = false
        application.isHighContrast = false
        application.isCompleted = false
        gps.syncMode = GPSEnum.GPS_SYNC_NONE
        gps.refuseSyncMode = false
        gps.timeZoneShift = 0
        gps.isShowSatellites = false
        gps.satellites = []
        gps.refreshCount = 0
        sema.sequenceStatus = true
        sema.cyclicCalls = []
        application.isInSynchroMenu = false
        application.isCheckSynchro = false
        application.isSynchronized = false
        tuClock.ticks = -1
        tuClock.refuse = false
        tuClock.settings = []
        eventGenerator.events = []
    }

    function cleanup() {
        if (shell) {
            window.visible = false
            shell.destroy()
            shell = null
            wait(0)
        }
    }

    function openSynchroMenu() {
        makeShell()
        return push("qrc:/menu/MenuPage.qml", { formTitle: "SYNCHRONIZATION", objectName: "SynchMenuForm",
                                                pageSource: "qrc:/menudata/MenuSynchroModel.qml" })
    }

    function test_synchro_menu_entries_follow_wireless_synchronisation() {
        var menu = openSynchroMenu()
        compare(menu.rowCount, 3)
        var names = ["Synchronization", "GPS", "GPSSatellites"]
        for (var i = 0; i < names.length; ++i) {
            verify(findChild(menu, "button_" + names[i]).enabled, names[i])
            // Every entry's icon is drawn, in both themes.
            var icon = findChild(findChild(menu, "button_" + names[i]), "icon")
            tryCompare(icon, "status", Image.Ready, 2000)
            application.isHighContrast = true
            verify(String(icon.source).indexOf("/Light/") > 0)
            tryCompare(icon, "status", Image.Ready, 2000)
            application.isHighContrast = false
        }
        application.isTembra = true
        for (i = 0; i < names.length; ++i)
            tryVerify(function() { return !findChild(menu, "button_" + names[i]).enabled }, 1000, names[i])
        // A press on a locked entry sends nothing. The worker answers in
        // order, so a marker sent behind the press comes back after anything
        // the press sent, however late.
        var worker = findChild(menu, "selectionWorker")
        selections.clear()
        selections.target = worker
        click(findChild(menu, "button_GPS"))
        worker.sendMessage({ name: "marker", page: "", form: "none", back: "" })
        tryVerify(function() { return selections.count > 0
                               && selections.signalArguments[selections.count - 1][0].name === "marker" }, 5000)
        compare(selections.count, 1, "the locked entry sent a selection")
        compare(stack.depth, 2)
        // The marker's own selection started the guard.
        tryVerify(function() { return !findChild(menu, "guard").running }, 2000)
        application.isTembra = false
        tryVerify(function() { return findChild(menu, "button_GPS").enabled }, 1000)
        click(findChild(menu, "button_GPS"))
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        compare(stack.currentItem.objectName, "GPS")
        compare(stack.currentItem.formTitle, "GPS & Time Zone")
    }

    function test_gps_page_titles_and_leaving() {
        makeShell()
        var page = push("qrc:/menu/GPS.qml", { formTitle: "GPS & Time Zone", objectName: "GPS" })
        compare(page.formSubTitle, "1/2 Sync Mode")
        verify(page.syncModeCombo.visible && !page.timeZoneCombo.visible)
        click(findChild(page, "nextIcon"))
        compare(page.formSubTitle, "2/2 Time zone")
        verify(!page.syncModeCombo.visible && page.timeZoneCombo.visible)
        click(findChild(page, "backIcon"))
        compare(page.page, 0)
        compare(stack.depth, 2)
        verify(sema.sequenceStatus)
        // The close icon of the first page leaves and switches the run off.
        click(findChild(page, "backIcon"))
        tryCompare(stack, "depth", 1, 3000)
        verify(!sema.sequenceStatus)
    }

    function test_time_zone_writes_minutes_data() {
        return [
            { tag: "UTC+05:45", steps: 9, minutes: 345 },
            { tag: "UTC+14:00", steps: 26, minutes: 840 },
            { tag: "UTC-01:00 after the east", steps: 27, minutes: -60 },
            { tag: "UTC-14:00 one back from UTC", steps: -1, minutes: -840 }
        ]
    }
    function test_time_zone_writes_minutes(data) {
        makeShell()
        var page = push("qrc:/menu/GPS.qml", { formTitle: "GPS & Time Zone", objectName: "GPS" })
        compare(page.timeZones.count, 45)
        var n = Math.abs(data.steps)
        for (var i = 0; i < n; ++i)
            page.timeZoneCombo.step(data.steps > 0 ? 1 : -1)
        compare(gps.timeZoneShift, data.minutes)
        compare(page.timeZones.get(page.timeZoneCombo.itemIndex).text, data.tag.split(" ")[0])
    }

    function test_time_zone_starts_at_the_facade_value() {
        gps.timeZoneShift = -570
        makeShell()
        var page = push("qrc:/menu/GPS.qml", { formTitle: "GPS & Time Zone", objectName: "GPS" })
        compare(page.timeZones.get(page.timeZoneCombo.itemIndex).text, "UTC-09:30")
    }

    function test_sync_mode_written_or_springs_back() {
        gps.syncMode = GPSEnum.GPS_SYNC_ONE_TIME
        makeShell()
        var page = push("qrc:/menu/GPS.qml", { formTitle: "GPS & Time Zone", objectName: "GPS" })
        compare(page.syncModeCombo.itemIndex, 1)
        page.syncModeCombo.step(1)
        compare(gps.syncMode, GPSEnum.GPS_SYNC_CONTINUOUS)
        compare(page.syncModeCombo.itemIndex, 2)
        // A change the facade makes on its own moves the combo.
        gps.syncMode = GPSEnum.GPS_SYNC_NONE
        compare(page.syncModeCombo.itemIndex, 0)
        // A refused change shows the facade's value again.
        gps.refuseSyncMode = true
        page.syncModeCombo.step(1)
        compare(gps.syncMode, GPSEnum.GPS_SYNC_NONE)
        compare(page.syncModeCombo.itemIndex, 0)
    }

    function test_satellites_hold_the_receiver_while_open() {
        gps.satellites = [{ Name: "G12", CNO: 25, Used: true }, { Name: "G07", CNO: 5, Used: false },
                          { Name: "R03", CNO: 15, Used: false }, { Name: "E11", CNO: 45, Used: true }]
        makeShell()
        var page = push("qrc:/menu/GPSSatellites.qml", { formTitle: "GPS Satellites", objectName: "GPSSatellites" })
        verify(gps.isShowSatellites)
        compare(gps.refreshCount, 1)
        verify(findChild(page, "refreshTimer").running)
        compare(findChild(page, "refreshTimer").interval, 5000)
        gps.satCountChanged("4")
        gps.usedChanged("2")
        compare(page.satCount, "4")
        compare(page.used, "2")

        var chart = page.chart
        var bar = findChild(page, "bar_0")
        verify(Qt.colorEqual(bar.color, "yellow"))
        fuzzyCompare(bar.height, (chart.height - 20) * 25 / 70, 0.01)
        compare(bar.width, chart.width / 4 * 3 / 4)
        var colours = ["yellow", "black", "orange", "green"]
        for (var i = 0; i < colours.length; ++i)
            verify(Qt.colorEqual(findChild(page, "bar_" + i).color, colours[i]), colours[i])
        verify(findChild(page, "name_0").font.bold)
        verify(!findChild(page, "name_1").font.bold)

        click(findChild(page, "backIcon"))
        tryCompare(stack, "depth", 1, 5000)
        verify(!gps.isShowSatellites)
    }

    // The page draws the facade's list as it comes: asking never waits for
    // navd, the answer arrives later.
    function test_satellites_drawn_when_the_list_arrives() {
        makeShell()
        var page = push("qrc:/menu/GPSSatellites.qml", { formTitle: "GPS Satellites", objectName: "GPSSatellites" })
        compare(gps.refreshCount, 1)
        verify(!findChild(page, "bar_0"))
        gps.satellites = [{ Name: "G12", CNO: 25, Used: true }, { Name: "E11", CNO: 45, Used: false }]
        verify(findChild(page, "bar_1"))
        verify(Qt.colorEqual(findChild(page, "bar_1").color, "green"))
        verify(findChild(page, "name_0").font.bold)
    }

    // Leaving runs no nested event loop: what is queued (a remote command's
    // screen, say) runs after the page has gone, not inside its leaving.
    function test_leaving_runs_no_nested_event_loop_data() {
        return [
            { tag: "satellites", url: "qrc:/menu/GPSSatellites.qml", name: "GPSSatellites" },
            { tag: "calibration", url: "qrc:/menu/ExecuteOscillatorCalibration.qml",
              name: "ExecuteOscillatorCalibration" },
            { tag: "calibration test", url: "qrc:/menu/TestOscillatorCalibration.qml",
              name: "TestOscillatorCalibration" }
        ]
    }
    function test_leaving_runs_no_nested_event_loop(data) {
        gps.calibrationCalls = []
        makeShell()
        var page = push(data.url, { formTitle: data.name, objectName: data.name })
        var leaving = true
        var ranWhileLeaving = null
        Qt.callLater(function() { ranWhileLeaving = leaving })
        page.leave()
        leaving = false
        tryVerify(function() { return ranWhileLeaving !== null }, 5000)
        compare(ranWhileLeaving, false)
    }

    function openCalibration(name) {
        gps.calibrationCalls = []
        makeShell()
        return push("qrc:/menu/" + name + ".qml", { formTitle: name, objectName: name })
    }

    function test_calibration_buttons_data() {
        return [
            { tag: "execute", page: "ExecuteOscillatorCalibration", info: "Press button to start calibration",
              start: "START CALIBRATION", stop: "STOP CALIBRATION", command: "exec" },
            { tag: "test", page: "TestOscillatorCalibration", info: "Press button to start the test",
              start: "START TEST", stop: "STOP TEST", command: "check" }
        ]
    }
    function test_calibration_buttons(data) {
        var page = openCalibration(data.page)
        compare(page.information.text, data.info)
        compare(page.buttonText.text, data.start)
        verify(!page.progressBar.visible)
        click(page.button)
        compare(gps.calibrationCalls, [data.command])
        gps.calibDuration(60)
        compare(page.buttonText.text, data.stop)
        verify(page.progressBar.visible)
        gps.calibMessage("Calibrating")
        compare(page.information.text, "Calibrating")
        click(page.button)
        compare(gps.calibrationCalls, [data.command, "stop"])
        compare(page.timeRemaning, -1)
        compare(page.buttonText.text, data.start)
        // Leaving stops whatever still runs.
        click(findChild(page, "backIcon"))
        tryCompare(stack, "depth", 1, 5000)
        compare(gps.calibrationCalls, [data.command, "stop", "stop"])
    }

    function test_calibration_countdown_follows_the_run() {
        var page = openCalibration("ExecuteOscillatorCalibration")
        var timer = findChild(page, "countdown")
        gps.calibDuration(undefined)
        compare(page.timeRemaning, -1)
        verify(!timer.running)
        gps.calibDuration(30)
        compare(page.timeRemaning, 30)
        compare(page.progressBar.maxValue, 30)
        verify(timer.running)
        timer.triggered()
        timer.triggered()
        compare(page.timeRemaning, 28)
        compare(page.progressBar.value, 2)
        // The facade repeats the total every second: the countdown goes on.
        gps.calibDuration(30)
        compare(page.timeRemaning, 28)
        // Another duration is a new run.
        gps.calibDuration(20)
        compare(page.timeRemaning, 20)
        compare(page.progressBar.maxValue, 20)
        compare(page.progressBar.value, 0)
        // Once idle, the same total starts again.
        gps.calibDuration(0)
        compare(page.timeRemaning, -1)
        verify(!timer.running)
        verify(!page.progressBar.visible)
        gps.calibDuration(20)
        compare(page.timeRemaning, 20)
        gps.calibDuration(-1)
        compare(page.timeRemaning, -1)
        // A report without a duration ends the run (an error, say): the next
        // run of the same length counts down afresh.
        gps.calibDuration(30)
        timer.triggered()
        compare(page.timeRemaning, 29)
        gps.calibDuration(undefined)
        compare(page.timeRemaning, -1)
        verify(!timer.running)
        gps.calibDuration(30)
        compare(page.timeRemaning, 30)
        verify(timer.running)
        compare(page.progressBar.value, 0)
        // The countdown stops at 0 and waits for the facade.
        gps.calibDuration(1)
        timer.triggered()
        timer.triggered()
        compare(page.timeRemaning, 0)
        compare(page.progressBar.value, 1)
    }

    // Ticks (50 000 a second since 1970) of a wall-clock date and time.
    function ticksOf(year, month, day, hours, minutes, seconds) {
        return Date.UTC(year, month - 1, day, hours, minutes, 0) / 1000 * 50000 + seconds * 50000
    }

    function openSynchro() {
        makeShell()
        return push("qrc:/menu/Synchro.qml", { formTitle: "Set Synchronization", objectName: "Synchro" })
    }

    function test_synchro_proposes_the_next_minute_data() {
        return [
            { tag: "10:41:30", now: [2026, 12, 14, 10, 41, 30], date: [14, 12, 2026], time: "10:42:00" },
            { tag: "on the minute", now: [2026, 12, 14, 10, 41, 0], date: [14, 12, 2026], time: "10:42:00" },
            { tag: "new year", now: [2026, 12, 31, 23, 59, 30], date: [1, 1, 2027], time: "00:00:00" },
            { tag: "leap day", now: [2028, 2, 29, 23, 59, 59.9], date: [1, 3, 2028], time: "00:00:00" }
        ]
    }
    function test_synchro_proposes_the_next_minute(data) {
        var n = data.now
        tuClock.ticks = ticksOf(n[0], n[1], n[2], n[3], n[4], n[5])
        var page = openSynchro()
        var t = page.setTime
        compare([t.hours, t.minutes, t.seconds].map(function(v) { return (v < 10 ? "0" : "") + v }).join(":"),
                data.time)
        compare(t.time % 3000000, 0)
        compare([page.setDate.day, page.setDate.month, page.setDate.year], data.date)
    }

    function test_synchro_pages_and_the_start_button() {
        tuClock.ticks = ticksOf(2026, 12, 14, 10, 41, 30)
        var page = openSynchro()
        verify(application.isInSynchroMenu)
        compare(page.formSubTitle, "1/3 TIME")
        verify(page.setTime.visible && !page.setDate.visible)
        click(findChild(page, "nextIcon"))
        compare(page.formSubTitle, "2/3 DATE")
        verify(page.setDate.visible)
        verify(!application.isCheckSynchro)
        // An impulse before the last page sets nothing.
        application.synchroEvent(0, tuClock.ticks)
        compare(tuClock.settings.length, 0)
        click(findChild(page, "nextIcon"))
        compare(page.formSubTitle, "3/3")
        verify(application.isCheckSynchro)
        compare(page.waitLabel.text, "WAIT START")
        verify(Qt.colorEqual(page.waitLabel.color, "white"))
        click(page.startButton)
        compare(eventGenerator.events, [[EventGenerator.EVT_GEN_TYPE_START_KEY, true],
                                        [EventGenerator.EVT_GEN_TYPE_START_KEY, false]])
        click(findChild(page, "backIcon"))
        verify(!application.isCheckSynchro)
        click(findChild(page, "nextIcon"))
        verify(application.isCheckSynchro)
        // The close icon of the last page leaves without setting the clock.
        click(findChild(page, "nextIcon"))
        tryCompare(stack, "depth", 1, 5000)
        verify(!application.isInSynchroMenu)
        verify(!application.isCheckSynchro)
        compare(tuClock.settings.length, 0)
        compare(sema.cyclicCalls, [])
    }

    function test_synchro_by_start_impulse_data() {
        return [
            { tag: "entered time", minutesUp: 0, day: 0, refuse: false, target: [2026, 12, 14, 10, 42], done: true },
            { tag: "edited time", minutesUp: 1, day: 0, refuse: false, target: [2026, 12, 14, 10, 43], done: true },
            { tag: "refused", minutesUp: 0, day: 0, refuse: true, target: [2026, 12, 14, 10, 42], done: false },
            { tag: "no such date", minutesUp: 0, day: 31, month: 2, refuse: false, target: null, done: false }
        ]
    }
    function test_synchro_by_start_impulse(data) {
        tuClock.ticks = ticksOf(2026, 12, 14, 10, 41, 30)
        tuClock.refuse = data.refuse
        var page = openSynchro()
        for (var i = 0; i < data.minutesUp; ++i)
            page.setTime.minutesUp()
        if (data.day) {
            page.setDate.day = data.day
            page.setDate.month = data.month
        }
        page.page = 2
        verify(application.isCheckSynchro)
        // The impulse came 20.5 s after the page opened.
        var impulse = tuClock.ticks + 1025000
        application.synchroEvent(1, impulse)
        compare(sema.cyclicCalls, ["off"])
        verify(!application.isCheckSynchro)
        // The timing daemon is asked by the clock's worker: the page answers later.
        tryCompare(page, "result", data.done ? 1 : 2, 5000)
        if (data.target) {
            var t = data.target
            var target = ticksOf(t[0], t[1], t[2], t[3], t[4], 0)
            compare(tuClock.settings, [[target, target - impulse, false]])
        } else {
            compare(tuClock.settings, [])
        }
        compare(application.isSynchronized, data.done)
        compare(page.waitLabel.text, data.done ? "SYNCHRONIZATION\nDONE!" : "ERROR TO\nSYNCHRONIZE!")
        verify(Qt.colorEqual(page.waitLabel.color, data.done ? page.colorOk : page.colorError))
        compare(page.startButton.enabled, !data.done)
        // A second impulse changes nothing.
        application.synchroEvent(1, impulse + 50000)
        compare(tuClock.settings.length, data.target ? 1 : 0)
        // Two seconds later: back in the menu, the start light's step again.
        var timer = findChild(page, "backTimer")
        verify(timer.running)
        compare(timer.interval, 2000)
        compare(stack.depth, 2)
        tryCompare(stack, "depth", 1, 5000)
        compare(sema.cyclicCalls, ["off", "cyclic"])
        verify(!application.isInSynchroMenu)
    }
}
