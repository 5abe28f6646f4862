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
    function getNameFromSequenceType(type) { return ["ALPINE SKI", "NORDIK SKI", "RALLY"][type] || "" }
}
