// Value editors, switch and icon button: wrapping, limits and presses.
import QtQuick 2.12
import QtTest 1.2
import veltrona.Lumora 1.0
import "qrc:/customcontrols"

Item {
    id: root
    width: 320
    height: 240

    readonly property real h1: 180000000
    readonly property real min1: 3000000
    readonly property real sec1: 50000
    function hms(h, m, s) { return h * h1 + m * min1 + s * sec1 }

    Component { id: setTimeComponent; SetTime {} }
    Component { id: setNumberComponent; SetNumber {} }
    Component { id: setDateComponent; SetDate {} }
    Component { id: comboComponent; ComboBoxItem {} }
    Component { id: switchComponent; SwitchItem {} }
    Component { id: iconButtonComponent; IconButton { width: 90; height: 90 } }
    Component { id: signalSpy; SignalSpy {} }
    ListModel {
        id: threeChoices
        ListElement { text: "A"; value: 10 }
        ListElement { text: "B"; value: 20 }
        ListElement { text: "C"; value: 30 }
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function test_setTime_wraps_within_each_field_data() {
            return [
                { tag: "hours + at 23", start: [23, 59, 59], op: "hoursUp", expect: [0, 59, 59] },
                { tag: "hours - at 0", start: [0, 15, 7], op: "hoursDown", expect: [23, 15, 7] },
                { tag: "hours + below 23", start: [22, 0, 0], op: "hoursUp", expect: [23, 0, 0] },
                { tag: "minutes + at 59", start: [7, 59, 30], op: "minutesUp", expect: [7, 0, 30] },
                { tag: "minutes - at 0", start: [7, 0, 30], op: "minutesDown", expect: [7, 59, 30] },
                { tag: "seconds + at 59", start: [7, 12, 59], op: "secondsUp", expect: [7, 12, 0] },
                { tag: "seconds - at 0", start: [0, 0, 0], op: "secondsDown", expect: [0, 0, 59] },
            ]
        }
        function test_setTime_wraps_within_each_field(data) {
            var editor = createTemporaryObject(setTimeComponent, root, { time: hms(data.start[0], data.start[1], data.start[2]) })
            var spy = createTemporaryObject(signalSpy, root, { target: editor, signalName: "valueChanged" })
            editor[data.op]()
            compare([editor.hours, editor.minutes, editor.seconds], data.expect)
            compare(editor.time, hms(data.expect[0], data.expect[1], data.expect[2]))
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], editor.time)
        }

        function test_setTime_shows_two_digits_and_hides_hours() {
            var editor = createTemporaryObject(setTimeComponent, root, { time: hms(3, 4, 5), isShowHours: false })
            compare(findChild(editor, "minutes").text, "04")
            compare(findChild(editor, "seconds").text, "05")
            verify(!findChild(editor, "hours").visible)
        }

        function test_setTime_never_below_minTime() {
            var minTime = hms(0, 30, 0)
            var editor = createTemporaryObject(setTimeComponent, root, { time: hms(0, 30, 10), minTime: minTime })
            editor.hoursDown()   // 23:30:10, above the minimum
            compare(editor.time, hms(23, 30, 10))
            editor.time = hms(0, 30, 10)
            for (var i = 0; i < 12; ++i) {
                editor.secondsDown()
                verify(editor.time >= minTime, "seconds - went below the minimum: " + editor.time)
            }
            editor.time = minTime
            editor.minutesDown()
            compare(editor.time, minTime)
        }

        function test_setNumber_steps_clamps_and_wraps_data() {
            return [
                { tag: "plus below max clamps", value: 95, op: "increase", expect: 100 },
                { tag: "plus at max wraps to min", value: 100, op: "increase", expect: 0 },
                { tag: "minus above min clamps", value: 5, op: "decrease", expect: 0 },
                { tag: "minus at min wraps to max", value: 0, op: "decrease", expect: 100 },
                { tag: "plus steps", value: 40, op: "increase", expect: 50 },
            ]
        }
        function test_setNumber_steps_clamps_and_wraps(data) {
            var editor = createTemporaryObject(setNumberComponent, root, { value: data.value, min: 0, max: 100, step: 10 })
            editor[data.op]()
            compare(editor.value, data.expect)
        }

        function test_setNumber_without_bound_does_nothing() {
            var editor = createTemporaryObject(setNumberComponent, root, { value: 3, min: 0 })
            editor.increase()
            compare(editor.value, 3)
            editor = createTemporaryObject(setNumberComponent, root, { value: 3, max: 9 })
            editor.decrease()
            compare(editor.value, 3)
        }

        function test_setNumber_shows_minimum_and_suffix() {
            var editor = createTemporaryObject(setNumberComponent, root,
                                               { value: 0, min: 0, max: 100, step: 10, minShowedValue: 1, suffix: "%" })
            compare(editor.shownText, "1%")
            compare(editor.value, 0)
            editor.increase()
            compare(editor.shownText, "10%")
            editor = createTemporaryObject(setNumberComponent, root, {})
            compare(editor.shownText, "")
        }

        function test_setDate_follows_date_format() {
            application.dateFormat = LumoraEnum.DATE_FORMAT_MM_DD_YYYY
            var editor = createTemporaryObject(setDateComponent, root, { day: 25, month: 3, year: 2024 })
            compare(findChild(editor, "first").text, "03")
            compare(findChild(editor, "second").text, "25")
            compare(findChild(editor, "year").text, "24")
            editor.monthUp()
            compare(findChild(editor, "first").text, "04")
            application.dateFormat = LumoraEnum.DATE_FORMAT_DD_MM_YYYY
            compare(findChild(editor, "first").text, "25")
        }

        function test_setDate_wraps_and_limits() {
            var editor = createTemporaryObject(setDateComponent, root, { day: 31, month: 12, year: 2021 })
            editor.dayUp(); compare(editor.day, 1)
            editor.dayDown(); compare(editor.day, 31)
            editor.monthUp(); compare(editor.month, 1)
            editor.monthDown(); compare(editor.month, 12)
            editor.yearDown(); compare(editor.year, 2021)
            editor.yearUp(); compare(editor.year, 2022)
            var old = createTemporaryObject(setDateComponent, root, { day: 15, month: 6, year: 2019 })
            compare([old.day, old.month, old.year], [1, 1, 2021])
        }

        function test_comboBox_wraps_and_reports_value() {
            var combo = createTemporaryObject(comboComponent, root, { model: threeChoices, initialValue: 30 })
            var spy = createTemporaryObject(signalSpy, root, { target: combo, signalName: "valueChanged" })
            compare(combo.itemIndex, 2)
            compare(spy.count, 0)
            combo.step(1)
            compare(combo.itemIndex, 0)
            combo.step(-1)
            compare(combo.itemIndex, 2)
            compare(spy.count, 2)
            compare(spy.signalArguments[0][0], 10)
            compare(spy.signalArguments[1][0], 30)
        }

        function test_switch_toggles_only_from_the_far_side_data() {
            return [
                { tag: "off, tap left", checked: false, x: 15, expect: false },
                { tag: "off, tap right", checked: false, x: 90, expect: true },
                { tag: "on, tap right", checked: true, x: 90, expect: true },
                { tag: "on, tap left", checked: true, x: 15, expect: false },
            ]
        }
        function test_switch_toggles_only_from_the_far_side(data) {
            var sw = createTemporaryObject(switchComponent, root, { checked: data.checked })
            waitForRendering(sw)
            mouseClick(findChild(sw, "bar"), data.x, 25)
            compare(sw.checked, data.expect)
        }

        function test_iconButton_short_and_long_press() {
            var button = createTemporaryObject(iconButtonComponent, root, { longPressTime: 300 })
            var pressed = createTemporaryObject(signalSpy, root, { target: button, signalName: "pressed" })
            var longPressed = createTemporaryObject(signalSpy, root, { target: button, signalName: "longPressed" })
            var released = createTemporaryObject(signalSpy, root, { target: button, signalName: "released" })
            waitForRendering(button)
            mouseClick(button, 45, 45)
            compare(pressed.count, 1)
            compare(longPressed.count, 0)
            mousePress(button, 45, 45)
            longPressed.wait(3000)
            mouseRelease(button, 45, 45)
            compare(pressed.count, 1)
            compare(longPressed.count, 1)
            compare(released.count, 2)
        }
    }
}
