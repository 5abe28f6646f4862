// The sequence screens: the NEW SESSION list, a family's sequences and the
// intervals of one, the run screen with its pages, lamps, arming and
// leaving, and the repetition presets page.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import veltrona.Lumora 1.0

TestCase {
    id: testCase
    name: "Sequences"
    when: windowShown

    readonly property real day: 4320000000
    readonly property real sec: 50000
    // 14 December 2026, days since 1970.
    readonly property real today: Date.UTC(2026, 11, 14) / 86400000

    property var shell: null
    property var window: null
    property var stack: null

    function clock(h, m, s) { return today * day + ((h * 60 + m) * 60 + s) * sec }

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

    function openRun(objectName, formParam) {
        makeShell()
        var properties = { formMenuTitle: "Sequence", formTitle: sema.getNameFromSequenceType(parseInt(objectName)),
                           objectName: objectName, pageSource: "" }
        if (formParam !== undefined)
            properties.formParam = formParam
        return push("qrc:/menu/HandleSequence.qml", properties)
    }

    function icon(name) { return "qrc:/resources/Dark/" + name + ".png" }

    function init() {
        application.isCompleted = false
        application.isInTimingMenu = false
        application.displayboardMode = LumoraEnum.COUNTDOWN_MODE
        application.repetitionTime1 = 60 * sec
        application.repetitionTime2 = 120 * sec
        application.repetitionTime3 = 180 * sec
        application.repetitionTimeIndex = 0
        application.sendSettingsCount = 0
        sema.sequenceMode = SemaEnum.SEQUENCE_MODE_AUTO
        sema.sequenceStatus = false
        sema.sequenceType = SemaEnum.NO_SEMA_SEQUENCE
        sema.isOff = true
        sema.startTime = null
        sema.startDate = null
        sema.repetitionTime = 60 * sec
        sema.startListName = ""
        sema.bibNumber = ""
        sema.nextStartTime = ""
        sema.failIn = ""
        sema.lockDepth = 0
        sema.calls = []
        sema.holdReading = false
        sema.heldReading = []
        displayboard.failIn = ""
        displayboard.resetCalls = []
        tuClock.ticks = clock(14, 3, 27)
    }

    function cleanup() {
        tuClock.ticks = -1
        displayboard.failIn = ""
        sema.failIn = ""
        if (shell) {
            window.visible = false
            shell.destroy()
            shell = null
            wait(0)
        }
    }

    // --- Choosing a sequence ---

    function test_new_session_lists_the_families() {
        makeShell()
        click(findChild(stack.currentItem, "button_NewSessionMenuForm"))
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        var menu = stack.currentItem
        compare(menu.pageSource, "qrc:/menudata/MenuSequencesModel.qml")
        var rows = [["RallySequence", "rally", "qrc:/menu/SemaSequences.qml", "RA"],
                    ["SkiSequence", "ski", "qrc:/menu/SemaSequences.qml", "SK"],
                    ["UphillSequence", "uphill", "qrc:/menu/SemaSequences.qml", "UH"],
                    ["CustomSequence", "custom", "qrc:/menu/Import.qml", "custom"],
                    ["USB", "usb", "qrc:/menu/Import.qml", "USB"]]
        compare(menu.rowCount, rows.length)
        for (var i = 0; i < rows.length; ++i) {
            var e = menu.menuModel.get(i)
            compare([e.name, e.image, e.page, e.param], rows[i])
        }
        click(findChild(menu, "button_SkiSequence"))
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        compare(stack.currentItem.formParam, "SK")
        compare(stack.currentItem.formTitle, "SKI")
    }

    function test_family_sequences_data() {
        return [
            { tag: "SK", types: ["0", "1"], titles: ["ALPINE SKI", "NORDIK SKI"] },
            { tag: "RA", types: ["2", "3"], titles: ["RALLY", "SHAKEDOWN"] },
            { tag: "UH", types: ["4", "5"], titles: ["UP HILL NO COUNTDOWN", "UP HILL COUNTDOWN"] }
        ]
    }
    function test_family_sequences(data) {
        makeShell()
        var list = push("qrc:/menu/SemaSequences.qml", { formParam: data.tag, formTitle: data.tag,
                                                         objectName: "Family", pageSource: "" })
        compare(list.rowCount, 2)
        for (var i = 0; i < 2; ++i) {
            var e = list.menuModel.get(i)
            compare([e.name, e.text, e.title, e.page, e.param],
                    [data.types[i], data.titles[i], data.titles[i], "qrc:/menu/HandleSequence.qml", ""])
        }
        // A press runs the sequence: the run screen with the type as objectName.
        click(findChild(list, "button_" + data.types[0]))
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        compare(stack.currentItem.objectName, data.types[0])
        compare(stack.currentItem.formTitle, data.titles[0])
        verify(sema.calls.indexOf("setSequenceType " + data.types[0]) >= 0)
        stack.currentItem.backIconClicked()
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        // A long press shows its intervals.
        var button = findChild(list, "button_" + data.types[1])
        mousePress(button, button.width / 2, button.height / 2)
        tryCompare(stack, "depth", 3, 3000)
        mouseRelease(button, button.width / 2, button.height / 2)
        waitIdle()
        compare(stack.currentItem.objectName, data.types[1])
        compare(stack.currentItem.formMenuTitle, "Sequence")
        compare(stack.currentItem.formTitle, data.titles[1])
    }

    function test_sequence_intervals_four_per_page() {
        makeShell()
        var page = push("qrc:/menu/SemaSequence.qml", { formMenuTitle: "Sequence", formTitle: "ALPINE SKI",
                                                        objectName: "0", pageSource: "" })
        compare(page.intervals.count, 9)
        compare(page.pages, 3)
        var first = findChild(page, "interval_0")
        compare(first.width, 80)
        compare(findChild(first, "time").text, "-10 sec")
        compare(findChild(first, "time").font.pixelSize, 16)
        verify(findChild(first, "time").font.bold)
        compare(findChild(first, "line").width, 72)
        compare(findChild(first, "line").height, 1)
        verify(Qt.colorEqual(findChild(first, "line").color, "#e9dd2f"))
        compare(findChild(first, "color").text, "Red")
        compare(findChild(first, "sound").text, "Long Bip")
        compare(findChild(first, "falseStart").text, "No False")
        compare(findChild(findChild(page, "interval_6"), "falseStart").text, "False")
        compare(page.backIcon.source, icon("close"))
        click(page.nextIcon)
        compare(page.intervalView.currentIndex, 1)
        compare(findChild(findChild(page, "interval_8"), "time").text, "10 sec")
        compare(page.backIcon.source, icon("arrowLeft"))
        click(page.nextIcon)
        compare(page.nextIcon.source, icon("close"))
        click(page.backIcon)
        click(page.backIcon)
        compare(page.intervalView.currentIndex, 0)
        click(page.backIcon)
        tryCompare(stack, "depth", 1, 3000)
    }

    // A file is read off the screens' thread: its intervals come when it is in.
    function test_sequence_from_a_file_is_the_custom_one() {
        sema.holdReading = true
        makeShell()
        var page = push("qrc:/menu/SemaSequence.qml", { formMenuTitle: "Sequence", formTitle: "x",
                                                        objectName: "/tmp/media/config/hill.json", pageSource: "" })
        compare(sema.calls, ["readCustomSequenceFile /tmp/media/config/hill.json"])
        compare(page.intervals.count, 0)
        sema.releaseReading()
        tryCompare(page.intervals, "count", 1, 3000)
        compare(findChild(findChild(page, "interval_0"), "time").text, "-3 sec")
    }

    // The run screen opened with a file reads it off the screens' thread and
    // under no lock; the opening (lock, selection, first page) follows the
    // answer, and nothing can be started before it.
    function test_run_screen_opens_once_its_file_is_in() {
        sema.sequenceMode = SemaEnum.SEQUENCE_MODE_MANUAL
        sema.holdReading = true
        makeShell()
        var file = "/tmp/media/config/hill.json"
        var page = push("qrc:/menu/HandleSequence.qml", { formMenuTitle: "Sequence", formTitle: "x",
                                                          objectName: file, pageSource: "" })
        compare(sema.calls, ["readCustomSequenceFile " + file])
        compare(sema.lockDepth, 0)
        var busy = findChild(page, "busyIndicator")
        verify(busy && busy.visible && busy.running)
        verify(!page.nextIcon.visible)
        verify(!sema.sequenceStatus)
        verify(!application.isInTimingMenu)
        sema.releaseReading()
        tryCompare(page, "page", 2, 3000)
        compare(sema.calls, ["readCustomSequenceFile " + file, "initSema", "setSequenceType 6"])
        compare(sema.lockDepth, 0)
        verify(!busy.visible)
        verify(page.nextIcon.visible)
        verify(sema.sequenceStatus)
        verify(application.isInTimingMenu)
    }

    // --- The run screen ---

    function test_first_page_data() {
        return [
            { tag: "auto", mode: SemaEnum.SEQUENCE_MODE_AUTO, page: 0, subtitle: "1/2 TIME", status: false },
            { tag: "manual", mode: SemaEnum.SEQUENCE_MODE_MANUAL, page: 2, subtitle: "PAUSE", status: true },
            { tag: "auto-start", mode: SemaEnum.SEQUENCE_MODE_AUTOSTART, page: 4, subtitle: "GET LIST FROM",
              status: false },
            { tag: "formParam 3 in manual", mode: SemaEnum.SEQUENCE_MODE_MANUAL, param: "3", page: 3,
              subtitle: "EDIT REPETITION (1)", status: false },
            { tag: "formParam 2 keeps the run as it is", mode: SemaEnum.SEQUENCE_MODE_AUTO, param: "2", page: 2,
              subtitle: "PAUSE", status: false }
        ]
    }
    function test_first_page(data) {
        sema.sequenceMode = data.mode
        var page = openRun("0", data.param)
        compare(page.page, data.page)
        compare(page.formSubTitle, data.subtitle)
        compare(sema.sequenceStatus, data.status)
        verify(application.isInTimingMenu)
        compare(sema.lockDepth, 0)
        compare(sema.calls[0], "initSema")
        // Only a screen opened from the menu selects the sequence and writes
        // the cleared panel; a remote start's screen clears it unsent.
        var selected = sema.calls.indexOf("setSequenceType 0") >= 0
        compare(selected, data.param === undefined)
        compare(displayboard.resetCalls, [data.param === undefined])
    }

    function test_auto_proposes_the_next_full_minute_today() {
        sema.startDate = 5 * day
        var page = openRun("0")
        var start = clock(14, 4, 0) - today * day
        compare(page.startTimeEditor.time, start)
        compare(sema.startTime, start)
        compare(sema.repetitionTime, 60 * sec)
        compare(page.repetitionEditor.time, 60 * sec)
        compare(page.repetitionEditor.minTime, 20 * sec)
        click(page.nextIcon)
        compare(page.page, 1)
        compare(sema.startTime, start)
        compare(sema.startDate, today * day)
        compare(page.formSubTitle, "2/2 REPETITION (1)")
        click(page.nextIcon)
        compare(page.page, 2)
        compare(page.formSubTitle, "PAUSE")
        // Shown without formParam and no run active: the run is switched on.
        verify(sema.sequenceStatus)
    }

    function test_repetition_below_the_minimum_is_refused_data() {
        return [
            { tag: "page 1 forward", first: undefined, page: 1, leave: "nextIcon" },
            { tag: "page 3 back", first: "3", page: 3, leave: "backIcon" }
        ]
    }
    function test_repetition_below_the_minimum_is_refused(data) {
        // Every preset 15 s, below the alpine minimum of 20 s.
        application.repetitionTime1 = application.repetitionTime2 = application.repetitionTime3 = 15 * sec
        sema.repetitionTime = 15 * sec
        // A remote start has selected the sequence before the screen opens.
        if (data.first !== undefined)
            sema.sequenceType = SemaEnum.SEMA_SEQUENCE_ALPINE_SKI
        var page = openRun("0", data.first)
        if (data.first === undefined) {
            // The screen steps on from a preset below the minimum.
            compare(application.repetitionTimeIndex, 1)
            click(page.nextIcon)
        }
        compare(page.page, data.page)
        compare(page.repetitionEditor.time, 15 * sec)
        sema.calls = []
        click(page[data.leave])
        compare(page.page, data.page)
        compare(sema.calls, ["notValid " + 20 * sec])
        // The preset arrows land on another preset below the minimum: refused again.
        click(page.presetRight)
        compare(sema.calls, ["notValid " + 20 * sec, "notValid " + 20 * sec])
        compare(page.page, data.page)
        // The editor cannot go below its minimum: any change brings it up.
        page.repetitionEditor.secondsUp()
        compare(page.repetitionEditor.time, 20 * sec)
        compare(sema.repetitionTime, 20 * sec)
        click(page[data.leave])
        compare(page.page, 2)
    }

    function test_preset_arrows_load_the_editor() {
        var page = openRun("0", "3")
        compare(page.formSubTitle, "EDIT REPETITION (1)")
        click(page.presetRight)
        compare(application.repetitionTimeIndex, 1)
        compare(page.repetitionEditor.time, 120 * sec)
        compare(page.formSubTitle, "EDIT REPETITION (2)")
        click(page.presetLeft)
        click(page.presetLeft)
        compare(application.repetitionTimeIndex, 2)
        compare(page.repetitionEditor.time, 180 * sec)
        compare(sema.calls.indexOf("notValid " + 20 * sec), -1)
    }

    function test_manual_right_button_arms_then_pauses() {
        sema.sequenceMode = SemaEnum.SEQUENCE_MODE_MANUAL
        var page = openRun("0")
        compare(page.page, 2)
        verify(sema.sequenceStatus)
        compare(page.nextIcon.source, icon("ok"))
        sema.semaTimeChanged(" -10 ")
        verify(!page.semaTime.visible)
        sema.calls = []
        click(page.nextIcon)
        compare(sema.calls, ["setActivationTime false"])
        verify(!sema.isOff)
        compare(page.semaTime.text, "")
        verify(page.semaTime.visible)
        compare(page.formSubTitle, "RUNNING")
        compare(page.nextIcon.source, icon("pause"))
        click(page.nextIcon)
        compare(sema.calls, ["setActivationTime false", "changePause"])
        verify(sema.isOff)
        compare(page.formSubTitle, "PAUSE")
        compare(page.nextIcon.source, icon("ok"))
        // Paused in manual mode, the button arms a new run.
        click(page.nextIcon)
        compare(sema.calls, ["setActivationTime false", "changePause", "setActivationTime false"])
    }

    function test_auto_right_button_pauses_and_resumes() {
        var page = openRun("0", "2")
        sema.calls = []
        click(page.nextIcon)
        compare(sema.calls, ["changePause"])
        verify(!sema.isOff)
        click(page.nextIcon)
        compare(sema.calls, ["changePause", "changePause"])
    }

    function test_program_page_by_mode_data() {
        return [
            { tag: "auto", mode: SemaEnum.SEQUENCE_MODE_AUTO, repetition: "REPETITION (1)", next: false },
            { tag: "manual", mode: SemaEnum.SEQUENCE_MODE_MANUAL, repetition: "", next: false },
            { tag: "auto-start", mode: SemaEnum.SEQUENCE_MODE_AUTOSTART, repetition: "", next: true }
        ]
    }
    function test_program_page_by_mode(data) {
        sema.sequenceMode = data.mode
        sema.isOff = false
        sema.bibNumber = "7"
        sema.nextStartTime = "14:05:00"
        var page = openRun("0", "2")
        sema.timeChanged(" 14:03:27 ")
        compare(page.timeOfDay.text, "14:03:27")
        compare(page.timeOfDay.font.pixelSize, 40)
        sema.semaTimeChanged("  -5 ")
        compare(page.semaTime.text, "-5")
        verify(page.semaTime.visible)
        compare(page.repetitionLabel.text, data.repetition)
        compare(page.repetitionValue.visible, data.repetition !== "")
        compare(page.editRepetition.visible, data.repetition !== "")
        if (data.repetition !== "") {
            compare(page.repetitionValue.text, "01:00")
            click(page.editRepetition)
            compare(page.page, 3)
            return
        }
        compare(page.nextStartValue.visible, data.next)
        if (data.next) {
            compare(page.nextStartLabel.text, "NEXT START (7)")
            compare(page.nextStartValue.text, "14:05:00")
            sema.bibNumber = ""
            compare(page.nextStartLabel.text, "NEXT START")
            // Close goes to the starting-list source in auto-start mode.
            click(page.backIcon)
            compare(page.page, 4)
            compare(stack.depth, 2)
        }
    }

    function test_lamps_follow_the_start_light() {
        var page = openRun("0", "2")
        var lamps = [[page.yellowLamp, sema.semaYellowChanged, "#d29730"],
                     [page.greenLamp, sema.semaGreenChanged, "#007743"],
                     [page.redLamp, sema.semaRedChanged, "#d12f2f"]]
        for (var i = 0; i < lamps.length; ++i) {
            var lamp = lamps[i][0]
            compare(lamp.opacity, 0)
            verify(Qt.colorEqual(lamp.color, lamps[i][2]))
            lamps[i][1](true)
            tryCompare(lamp, "opacity", 1, 2000)
            lamps[i][1](false)
            tryCompare(lamp, "opacity", 0, 2000)
        }
        // Animated over 200 ms: not lit at once, then lit by way of values
        // between, unless this machine was away for all of it (the first
        // step came that late): then it is tried again.
        var lamp = page.redLamp
        var seen = []
        var first = -1
        var began = 0
        var record = function() {
            if (first < 0)
                first = Date.now() - began
            seen.push(lamp.opacity)
        }
        lamp.opacityChanged.connect(record)
        for (var attempt = 0; attempt < 5; ++attempt) {
            seen = []
            first = -1
            began = Date.now()
            sema.semaRedChanged(true)
            verify(lamp.opacity < 1, lamp.opacity)
            tryCompare(lamp, "opacity", 1, 2000)
            if (first < 200 || seen.length > 1)
                break
            sema.semaRedChanged(false)
            tryCompare(lamp, "opacity", 0, 2000)
        }
        lamp.opacityChanged.disconnect(record)
        verify(seen.some(function(o) { return o > 0 && o < 1 }), "no step between dark and lit: " + seen)
    }

    function test_starting_list_source_page() {
        sema.sequenceMode = SemaEnum.SEQUENCE_MODE_AUTOSTART
        var page = openRun("0")
        compare(page.page, 4)
        compare(page.currentList.text, "")
        sema.startListName = "Giant slalom"
        compare(page.currentList.text, "Current list: Giant slalom")
        compare(page.customButton.text, "CUSTOM")
        compare(page.usbButton.text, "USB")
        click(page.nextIcon)
        compare(page.page, 2)
        verify(sema.sequenceStatus)
        page.page = 5
        compare(page.downloadText.text, "PLEASE DOWNLOAD\nSTART LIST")
        verify(!page.nextIcon.visible)
        click(page.backIcon)
        compare(page.page, 4)
        click(page.backIcon)
        tryCompare(stack, "depth", 1, 3000)
    }

    function test_remote_start_while_open_only_switches_and_retitles() {
        var page = openRun("0")
        compare(page.page, 0)
        var depth = stack.depth
        application.showHandleSequenceMenu(SemaEnum.SEMA_SEQUENCE_RALLY)
        compare(stack.depth, depth)
        compare(stack.currentItem, page)
        compare(page.page, 2)
        compare(page.formTitle, "RALLY")
        compare(sema.calls.filter(function(c) { return c === "initSema" }).length, 1)
    }

    // The run's settings (the gear) are left with their leave: the run shows.
    function test_remote_start_brings_the_run_screen_above_its_settings() {
        var page = openRun("0", "2")
        mouseClick(page.settingsIcon, page.settingsIcon.width / 2, page.settingsIcon.height / 2)
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        var settings = stack.currentItem
        compare(settings.formParam, "RACE")
        compare(settings.formTitle, "SETTINGS")
        page.page = 1
        application.sendSettingsCount = 0
        application.showHandleSequenceMenu(SemaEnum.SEMA_SEQUENCE_RALLY)
        waitIdle()
        compare(stack.depth, 2)
        compare(stack.currentItem, page)
        compare(page.page, 2)
        compare(page.formTitle, "RALLY")
        compare(application.sendSettingsCount, 1, "the settings page's leave")
    }

    // A page opened from the run screen is still coming in when the start
    // comes: it is left once its transition has ended, never in the middle.
    function test_remote_start_during_a_transition_brings_the_run_when_it_ends() {
        sema.sequenceMode = SemaEnum.SEQUENCE_MODE_AUTOSTART
        var page = openRun("0")
        stack.push("qrc:/menu/ImportStartingList.qml", { formParam: "custom", formTitle: "GET LIST FROM",
                                                         objectName: "ImportStartingList", pageSource: "" })
        verify(stack.busy)
        sema.sequenceStatus = true
        sema.isOff = false
        application.showHandleSequenceMenu(SemaEnum.SEMA_SEQUENCE_RALLY)
        compare(page.page, 2)
        compare(stack.depth, 3, "nothing left while the transition runs")
        waitIdle()
        compare(stack.currentItem, page)
        compare(stack.depth, 2)
        compare(page.formSubTitle, "RUNNING")
    }

    // Whatever page is open when a remote start comes, the screen comes to
    // the run; a remote stop then leaves it for the main menu. Each start as
    // the remote command thread hands it over: the run screen opened and
    // waited for when none is shown, the run started, then an open screen
    // brought to the run.
    function test_remote_start_and_stop_from_every_page_data() {
        var sequences = "qrc:/menudata/MenuSequencesModel.qml"
        function menu(source, title) {
            return function() { return push("qrc:/menu/MenuPage.qml", { formTitle: title, objectName: title,
                                                                         pageSource: source }) }
        }
        function page(url, properties) { return function() { return push(url, properties) } }
        function run(mode, number) {
            return function() {
                sema.sequenceMode = mode
                var run = push("qrc:/menu/HandleSequence.qml", { formMenuTitle: "Sequence", formTitle: "ALPINE SKI",
                                                                 objectName: "0", pageSource: "" })
                run.page = number
                return run
            }
        }
        function overRun(mode, url, properties) {
            return function() {
                run(mode, 4)()
                return push(url, properties)
            }
        }
        var lists = { formParam: "custom", formTitle: "GET LIST FROM", objectName: "ImportStartingList",
                      pageSource: "" }
        return [
            { tag: "main menu", open: null },
            { tag: "NEW SESSION", open: menu(sequences, "NEW SESSION") },
            { tag: "a family's sequences", open: page("qrc:/menu/SemaSequences.qml", { formParam: "SK",
                  formTitle: "SKI", objectName: "Family", pageSource: "" }) },
            { tag: "a sequence's intervals", open: page("qrc:/menu/SemaSequence.qml", { formMenuTitle: "Sequence",
                  formTitle: "ALPINE SKI", objectName: "0", pageSource: "" }) },
            { tag: "GENERAL SETTINGS", open: page("qrc:/menu/Settings.qml", { formParam: "GENERAL",
                  formTitle: "GENERAL SETTINGS", objectName: "SettingsMenuForm", pageSource: "" }) },
            { tag: "run screen: TIME", open: run(SemaEnum.SEQUENCE_MODE_AUTO, 0) },
            { tag: "run screen: REPETITION", open: run(SemaEnum.SEQUENCE_MODE_AUTO, 1) },
            { tag: "run screen: PAUSE", open: run(SemaEnum.SEQUENCE_MODE_MANUAL, 2) },
            { tag: "run screen: EDIT REPETITION", open: run(SemaEnum.SEQUENCE_MODE_AUTO, 3) },
            { tag: "run screen: GET LIST FROM", open: run(SemaEnum.SEQUENCE_MODE_AUTOSTART, 4) },
            { tag: "run screen: PLEASE DOWNLOAD", open: run(SemaEnum.SEQUENCE_MODE_AUTOSTART, 5) },
            { tag: "GET LIST FROM: the lists", open: overRun(SemaEnum.SEQUENCE_MODE_AUTOSTART,
                  "qrc:/menu/ImportStartingList.qml", lists) },
            { tag: "GET LIST FROM: a list's entries", open: function() {
                overRun(SemaEnum.SEQUENCE_MODE_AUTOSTART, "qrc:/menu/ImportStartingList.qml", lists)()
                return push("qrc:/menu/StartingList.qml", { formMenuTitle: "StartingList", formTitle: "Heats",
                                                            objectName: "/nowhere/heats.json", pageSource: "" })
            } },
            { tag: "the run's settings", open: overRun(SemaEnum.SEQUENCE_MODE_AUTO, "qrc:/menu/Settings.qml",
                  { formParam: "RACE", formTitle: "SETTINGS", objectName: "SettingsMenuForm", pageSource: "" }) }
        ]
    }

    function test_remote_start_and_stop_from_every_page(data) {
        makeShell()
        sema.sequenceType = SemaEnum.SEMA_SEQUENCE_ALPINE_SKI
        if (data.open)
            data.open()
        waitIdle()
        var runsBefore = application.isInTimingMenu ? 1 : 0

        // The remote start.
        var open = application.isInTimingMenu
        if (!open) {
            application.showHandleSequenceMenu(SemaEnum.SEMA_SEQUENCE_RALLY)
            tryVerify(function() { return application.isInTimingMenu }, 5000, "the run screen opened")
        }
        sema.sequenceType = SemaEnum.SEMA_SEQUENCE_RALLY
        sema.sequenceStatus = true
        sema.isOff = false
        if (open)
            application.showHandleSequenceMenu(SemaEnum.SEMA_SEQUENCE_RALLY)
        waitIdle()
        var run = stack.currentItem
        verify(run.isTimingScreen === true, "the screen shows " + run.objectName + ", not the run")
        compare(run.page, 2)
        compare(run.formTitle, "RALLY")
        compare(run.formSubTitle, "RUNNING")
        var runs = 0
        for (var i = 0; i < stack.depth; ++i)
            if (stack.get(i, StackView.DontLoad).isTimingScreen === true)
                ++runs
        compare(runs, 1, "one run screen")
        compare(runs, Math.max(runsBefore, 1))

        // The remote stop.
        sema.sequenceStatus = false
        application.hideHandleSequenceMenu()
        waitIdle()
        compare(stack.depth, 1, "back on the main menu")
        verify(!application.isInTimingMenu)
        verify(window.initialPage.visible && window.initialPage.opacity === 1)
    }

    function test_remote_start_opens_the_run_page() {
        makeShell()
        sema.startTime = clock(9, 30, 0) - today * day
        application.showHandleSequenceMenu(SemaEnum.SEMA_SEQUENCE_RALLY)
        waitIdle()
        var page = stack.currentItem
        compare(page.objectName, "2")
        compare(page.formTitle, "RALLY")
        compare(page.page, 2)
        compare(page.startTimeEditor.time, sema.startTime)
        compare(displayboard.resetCalls, [false])
        compare(sema.calls, ["initSema"])
        verify(application.isInTimingMenu)
    }

    function test_leaving_switches_off_clears_and_restores() {
        var page = openRun("0")
        click(page.nextIcon)
        click(page.nextIcon)
        verify(sema.sequenceStatus)
        displayboard.resetCalls = []
        sema.calls = []
        click(page.backIcon)
        tryCompare(stack, "depth", 1, 3000)
        verify(!sema.sequenceStatus)
        verify(!application.isInTimingMenu)
        compare(displayboard.resetCalls, [true])
        compare(sema.calls, ["loadSavedData"])
        compare(sema.lockDepth, 0)
    }

    // A script error inside the locked part must not keep the lock.
    function test_lock_released_when_a_step_fails_data() {
        return [
            { tag: "opening", owner: "sema", failIn: "initSema" },
            { tag: "leaving", owner: "displayboard", failIn: "reset" }
        ]
    }
    function test_lock_released_when_a_step_fails(data) {
        if (data.tag === "opening")
            sema.failIn = data.failIn
        var page = openRun("0")
        compare(sema.lockDepth, 0)
        if (data.tag === "leaving")
            displayboard.failIn = data.failIn
        click(page.backIcon)
        tryCompare(stack, "depth", 1, 3000)
        compare(sema.lockDepth, 0)
    }

    // --- Repetition presets ---

    function test_repetition_times_page() {
        makeShell()
        var settingsMenu = push("qrc:/menu/MenuPage.qml", { formTitle: "SETTINGS", objectName: "SettingsMenuForm",
                                                            pageSource: "qrc:/menudata/MenuSettingsModel.qml" })
        var buttons = []
        for (var i = 0; i < settingsMenu.rowCount; ++i)
            if (settingsMenu.menuModel.get(i).page === "RepetitionTimes.qml")
                settingsMenu.rowPressed(i)
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        var page = stack.currentItem
        compare(page.formTitle, "SETTINGS")
        compare(page.settingsModel.count, 3)
        compare(page.formSubTitle, "1/3 Repetition time 1")
        var editor = null
        tryVerify(function() { editor = findChild(page, "repetitionTime1"); return editor !== null }, 3000)
        verify(!editor.isShowHours)
        compare(editor.time, 60 * sec)
        editor.secondsUp()
        compare(application.repetitionTime1, 61 * sec)
        page.page = 2
        waitIdle()
        compare(page.formSubTitle, "3/3 Repetition time 3")
        tryVerify(function() { editor = findChild(page, "repetitionTime3"); return editor !== null }, 3000)
        editor.minutesDown()
        compare(application.repetitionTime3, 120 * sec)
        compare(application.repetitionTime2, 120 * sec)
        // Changed elsewhere (a remote command): the page shows it.
        application.repetitionTime3 = 30 * sec
        application.backgroundConfigChanged()
        tryVerify(function() { editor = findChild(page, "repetitionTime3"); return editor !== null && editor.time === 30 * sec }, 3000)
        compare(page.formSubTitle, "3/3 Repetition time 3")
        compare(application.sendSettingsCount, 0)
        click(findChild(page, "closeBox"))
        tryCompare(stack, "depth", 2, 3000)
        compare(application.sendSettingsCount, 1)
    }
}
