// Stand-in of the start light's settings for the screen tests.
import QtQuick 2.12

QtObject {
    property int visualizationMode: 0
    property int sequenceMode: 1
    property bool isShowTimeOfDay: true
    property bool isCheckFalseStart: true
    property bool isGenerateStart: true
    property bool isSkipOutOfWindow: false
    property bool isRestartWithNextMinute: true
    property int offMode: 2
    property int delayFalseStart: 0
    property bool sequenceStatus: false
    property bool isShowingLedTest: false
    property var cyclicCalls: []
    function setSemaOff(resetDisplayboard) { cyclicCalls.push("off") }
    function startSequenceCyclic() { cyclicCalls.push("cyclic") }
    // Starting lists: read by the program's own code (screenDocuments).
    property string errorMessage: ""
    // What the start light tells of a list taken (a spreadsheet that ended
    // early): the program's own note unless a test sets one.
    property string importNote: ""
    property string startListName: ""
    property var startingListFiles: []
    function setStartingListFromFile(path) {
        startingListFiles.push(path)
        var error = screenDocuments.startingListError(path)
        errorMessage = error
        if (error === "")
            startListName = screenDocuments.startingListName(path)
        return error === ""
    }
    function loadStartingList(path) { return screenDocuments.startingListForScreen(path) }
    // Read on a worker as the start light does: answered later, or held
    // until released while holdReading is set.
    property bool holdReading: false
    property var heldReading: []
    signal startingListRead(string fileName, var list)
    signal startingListImported(string fileName, bool ok, string note)
    function answerLater(answer) {
        if (!holdReading) {
            Qt.callLater(answer)
            return
        }
        var held = heldReading
        held.push(answer)
        heldReading = held
    }
    function releaseReading() {
        var held = heldReading
        heldReading = []
        for (var i = 0; i < held.length; ++i)
            held[i]()
    }
    // Each request's ticket; a cancelled one is never answered.
    property int lastTicket: 0
    property var cancelledTickets: []
    function cancelStartingListWork(ticket) {
        var c = cancelledTickets
        c.push(ticket)
        cancelledTickets = c
    }
    function answerUnlessCancelled(answer) {
        var ticket = ++lastTicket
        answerLater(function() {
            if (cancelledTickets.indexOf(ticket) < 0)
                answer()
        })
        return ticket
    }
    function readStartingListForScreen(path) {
        return answerUnlessCancelled(function() {
            startingListRead(path, screenDocuments.startingListForScreen(path))
        })
    }
    function importStartingListFile(path) {
        return answerUnlessCancelled(function() {
            var ok = setStartingListFromFile(path)
            var note = importNote !== "" ? importNote : screenDocuments.startingListNote(path)
            startingListImported(path, ok, note)
        })
    }
    function getNameFromSequenceType(type) {
        if (type === 6)
            return customSequenceName
        return ["ALPINE SKI", "NORDIK SKI", "RALLY", "SHAKEDOWN", "UP HILL NO COUNTDOWN", "UP HILL COUNTDOWN"][type] || ""
    }

    // --- Run control of the sequence screens ---
    // Held depth of the state lock; the calls made, in order.
    property int lockDepth: 0
    property var calls: []
    // A function name whose call throws (fault injection).
    property string failIn: ""
    property bool isOff: true
    property int sequenceType: 7
    property var startTime: null
    property var startDate: null
    property var repetitionTime: 3000000
    // Minimum repetition time per type in auto mode (alpine/Nordic 20 s,
    // rally 31 s, shakedown 26 s, uphill 21 s); 0 in the other modes.
    property var minRepetitionTimes: [1000000, 1000000, 1550000, 1300000, 1050000, 1050000, 500000]
    property string bibNumber: ""
    property string nextStartTime: ""
    property string customSequenceName: ""
    property var intervals: ({
        "0": [[-10, 1, 3, false], [-5, 2, 1, false], [-4, 2, 1, false], [-3, 2, 1, false], [-2, 2, 1, false],
              [-1, 2, 1, false], [0, 3, 2, true], [5, 3, 0, true], [10, 1, 0, false]],
        "4": [[-10, 1, 0, false], [0, 3, 2, true], [11, 0, 0, false]],
        "6": [[-3, 1, 1, false]]
    })
    signal semaRedChanged(bool isOn)
    signal semaYellowChanged(bool isOn)
    signal semaGreenChanged(bool isOn)
    signal semaTimeChanged(string text)
    signal timeChanged(string text)

    function record(name) {
        var c = calls
        c.push(name)
        calls = c
        if (failIn === name)
            throw new Error("injected fault in " + name)
    }
    function lock() { lockDepth++ }
    function unlock() { lockDepth-- }
    function initSema() { record("initSema") }
    function setSequenceType(type) { record("setSequenceType " + type); sequenceType = type }
    function getSequenceType() { return sequenceType }
    function setCustomSequenceFromFile(fileName) {
        record("setCustomSequenceFromFile " + fileName)
        customSequenceName = "CUSTOM FILE"
        return true
    }
    // As the start light does: read on its worker, put in when answered.
    signal customSequenceFileRead(string fileName, bool ok)
    function readCustomSequenceFile(fileName) {
        record("readCustomSequenceFile " + fileName)
        answerLater(function() {
            customSequenceName = "CUSTOM FILE"
            customSequenceFileRead(fileName, true)
        })
    }
    function getMinRepetitionTime() { return sequenceMode === 1 ? minRepetitionTimes[sequenceType] || 0 : 0 }
    function displayRepetitionTimeIsNotValid() { record("notValid " + getMinRepetitionTime()) }
    function setActivationTime(fromSerial) { record("setActivationTime " + fromSerial); isOff = false }
    function changePause() { record("changePause"); isOff = !isOff }
    function loadSavedData() { record("loadSavedData") }
    function saveCurrentData() { record("saveCurrentData") }
    function listOf(type, field) {
        var list = intervals[String(type)] || []
        var out = []
        for (var i = 0; i < list.length; ++i)
            out.push(list[i][field])
        return out
    }
    function getListIntervalTime(type) { return listOf(type, 0) }
    function getListIntervalColor(type) { return listOf(type, 1) }
    function getListIntervalSound(type) { return listOf(type, 2) }
    function getListIntervalIsFalseStartWindow(type) { return listOf(type, 3) }
    function getStringColor(color) { return ["Off", "Red", "Yellow", "Green"][color] || "" }
    function getStringSound(sound) { return ["Silent", "Bip", "Boop", "Long Bip"][sound] || "" }
}
