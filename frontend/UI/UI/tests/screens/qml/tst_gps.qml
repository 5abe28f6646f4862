// The synchronisation menu and the GPS and satellites pages: entries locked
// by wireless synchronisation, sync mode and time zone written to the
// facade, the receiver held while the satellites are shown, the bars.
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
        application.isCompleted = false
        gps.syncMode = GPSEnum.GPS_SYNC_NONE
        gps.refuseSyncMode = false
        gps.timeZoneShift = 0
        gps.isShowSatellites = false
        gps.satellites = []
        gps.refreshCount = 0
        sema.sequenceStatus = true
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
        for (var i = 0; i < names.length; ++i)
            verify(findChild(menu, "button_" + names[i]).enabled, names[i])
        application.isTembra = true
        for (i = 0; i < names.length; ++i)
            tryVerify(function() { return !findChild(menu, "button_" + names[i]).enabled }, 1000, names[i])
        click(findChild(menu, "button_GPS"))
        wait(700)
        compare(stack.depth, 2)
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
        // The countdown stops at 0 and waits for the facade.
        gps.calibDuration(1)
        timer.triggered()
        timer.triggered()
        compare(page.timeRemaning, 0)
        compare(page.progressBar.value, 1)
    }
}
