// The run screen: start time and repetition time, then the run with its
// lamps, pause and manual arming; the starting-list source in auto-start
// mode. The start light's state lock is held around opening and leaving.
import QtQuick 2.12
import veltrona.Lumora 1.0
import "../customcontrols"

HandleSequenceForm {
    id: handleSequence

    readonly property bool hasFormParam: formParam !== undefined && formParam !== null && String(formParam) !== ""
    readonly property bool isManual: sema.sequenceMode === SemaEnum.SEQUENCE_MODE_MANUAL
    readonly property bool isAuto: sema.sequenceMode === SemaEnum.SEQUENCE_MODE_AUTO
    readonly property bool isAutoStart: sema.sequenceMode === SemaEnum.SEQUENCE_MODE_AUTOSTART
    readonly property string presetNumber: " (" + (application.repetitionTimeIndex + 1) + ")"
    property bool isOpen: false
    // A sequence file is read off this thread; the opening goes on once it is in.
    property bool reading: false

    function ticks(value) { return value === undefined || value === null || value === "" ? 0 : Number(value) }
    // The next full minute of the time of day, within the day.
    function nextFullMinute(time) {
        return ((Math.floor(time / DateTimeUtil.QMIN1) + 1) * DateTimeUtil.QMIN1) % (24 * DateTimeUtil.QH1)
    }
    function firstPage() {
        if (hasFormParam)
            return parseInt(formParam, 10)
        if (isManual)
            return 2
        if (isAutoStart)
            return 4
        return 0
    }
    function subtitle(page) {
        switch (page) {
        case 0: return "1/2 " + qsTr("TIME")
        case 1: return "2/2 " + qsTr("REPETITION") + presetNumber
        case 2: return sema.isOff ? qsTr("PAUSE") : qsTr("RUNNING")
        case 3: return qsTr("EDIT REPETITION") + presetNumber
        case 4: return qsTr("GET LIST FROM")
        }
        return ""
    }
    function repetitionBelowMinimum(time) { return isAuto && ticks(time) < sema.getMinRepetitionTime() }

    function selectSequence() {
        var type = parseInt(objectName, 10)
        if (String(type) === objectName) {
            sema.setSequenceType(type)
        } else if (objectName !== "") {
            // The file's sequence was put in before the opening went on.
            sema.setSequenceType(SemaEnum.SEMA_SEQUENCE_CUSTOM)
        }
    }

    function open() {
        if (!hasFormParam && objectName !== "" && String(parseInt(objectName, 10)) !== objectName) {
            reading = true
            sema.readCustomSequenceFile(objectName)
            return
        }
        prepare()
    }

    function prepare() {
        isOpen = true
        sema.lock()
        try {
            sema.initSema()
            if (!hasFormParam) {
                selectSequence()
                if (isAuto) {
                    sema.repetitionTime = application.getRepetitionTime()
                    var start = nextFullMinute(dateTimeUtil.getTime())
                    sema.startTime = start
                    startTimeEditor.time = start
                    if (repetitionBelowMinimum(sema.repetitionTime))
                        application.repetitionTimeIndex = application.repetitionTimeIndex + 1
                }
                displayboard.reset()
            } else {
                startTimeEditor.time = ticks(sema.startTime)
                displayboard.reset(false)
            }
            repetitionEditor.minTime = sema.getMinRepetitionTime()
            repetitionEditor.time = ticks(sema.repetitionTime)
            application.isInTimingMenu = true
        } finally {
            // A script error above must not keep the periodic step waiting.
            sema.unlock()
        }
        page = firstPage()
    }

    function leave() {
        reading = false
        if (!isOpen)
            return
        isOpen = false
        sema.lock()
        try {
            sema.sequenceStatus = false
            displayboard.reset()
            application.isInTimingMenu = false
        } finally {
            sema.unlock()
        }
        sema.loadSavedData()
    }

    function showProgram() {
        if (page === 2 && !hasFormParam && !sema.sequenceStatus)
            sema.sequenceStatus = true
    }

    function stepPreset(step) {
        application.repetitionTimeIndex = application.repetitionTimeIndex + step
        if (repetitionBelowMinimum(sema.repetitionTime))
            sema.displayRepetitionTimeIsNotValid()
        else
            repetitionEditor.time = ticks(sema.repetitionTime)
    }

    formSubTitle: subtitle(page) + application.languageChanged
    backIcon.source: page === 1 || page === 3 ? getImage("arrowLeft") : getImage("close")
    nextIcon.visible: page !== 3 && page !== 5 && !reading
    nextIcon.source: page === 2 ? getImage(sema.isOff ? "ok" : "pause") : getImage("arrowRight")
    semaTime.visible: !sema.isOff
    repetitionLabel.text: isManual || isAutoStart ? "" : qsTr("REPETITION") + presetNumber
    repetitionValue.text: dateTimeUtil.displayTime(sema.repetitionTime, 773).trim()
    editRepetition.visible: !isManual && !isAutoStart
    nextStartLabel.text: qsTr("NEXT START") + (sema.bibNumber !== "" ? " (" + sema.bibNumber + ")" : "")
    nextStartValue.visible: isAutoStart
    nextStartValue.text: sema.nextStartTime
    currentList.text: sema.startListName !== "" ? qsTr("Current list") + ": " + sema.startListName : ""

    onPageChanged: showProgram()
    onPresetStepped: stepPreset(step)
    repetitionEditor.onValueChanged: sema.repetitionTime = value

    onBackIconClicked: {
        switch (page) {
        case 0:
        case 4:
            mainForm.menuPressed()
            break
        case 1:
            page = 0
            break
        case 2:
            if (isAutoStart)
                page = 4
            else
                mainForm.menuPressed()
            break
        case 3:
            if (repetitionBelowMinimum(repetitionEditor.time))
                sema.displayRepetitionTimeIsNotValid()
            else
                page = 2
            break
        case 5:
            page = 4
            break
        }
    }

    onNextIconClicked: {
        switch (page) {
        case 0:
            sema.startTime = startTimeEditor.time
            sema.startDate = dateTimeUtil.getDate()
            page = 1
            break
        case 1:
            if (repetitionBelowMinimum(repetitionEditor.time)) {
                sema.displayRepetitionTimeIsNotValid()
            } else {
                sema.repetitionTime = repetitionEditor.time
                page = 2
            }
            break
        case 2:
            semaTime.text = ""
            if (sema.isOff && isManual) {
                sema.sequenceStatus = true
                sema.setActivationTime(false)
            } else {
                sema.changePause()
            }
            break
        case 4:
            page = 2
            break
        }
    }

    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }
    onPopping: leave()

    MouseArea {
        parent: handleSequence.settingsIcon
        anchors.fill: parent
        anchors.margins: -10
        onClicked: stack.push("qrc:/menu/Settings.qml", { formParam: "RACE", formTitle: qsTr("Settings"),
                                                         objectName: "SettingsMenuForm", pageSource: "" })
    }
    Connections {
        target: handleSequence.customButton
        function onPressed() { handleSequence.openStartingLists("custom") }
    }
    Connections {
        target: handleSequence.usbButton
        function onPressed() { handleSequence.openStartingLists("USB") }
    }
    function openStartingLists(source) {
        stack.push("qrc:/menu/ImportStartingList.qml", { formParam: source, formTitle: qsTr("GET LIST FROM"),
                                                         objectName: "ImportStartingList", pageSource: "" })
    }

    Connections {
        target: sema
        function onCustomSequenceFileRead(fileName, ok) {
            if (!handleSequence.reading || fileName !== handleSequence.objectName)
                return
            handleSequence.reading = false
            // A remote start opened its own run screen meanwhile: it stays the one.
            if (!application.isInTimingMenu)
                handleSequence.prepare()
        }
        function onTimeChanged(text) { handleSequence.timeOfDay.text = text.trim() }
        function onSemaTimeChanged(text) { handleSequence.semaTime.text = text.trim() }
        function onSemaYellowChanged(isOn) { handleSequence.yellowLamp.opacity = isOn ? 1 : 0 }
        function onSemaGreenChanged(isOn) { handleSequence.greenLamp.opacity = isOn ? 1 : 0 }
        function onSemaRedChanged(isOn) { handleSequence.redLamp.opacity = isOn ? 1 : 0 }
    }

    BusyIndicatorItem {
        objectName: "busyIndicator"
        anchors.centerIn: parent
        z: 10
        dimension: 112
        running: handleSequence.reading
        visible: running
    }

    Component.onCompleted: open()
}
