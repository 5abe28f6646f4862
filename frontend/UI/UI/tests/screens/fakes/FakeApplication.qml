// Stand-in of the application object for the screen tests: the properties,
// operations and signals the screens use, with records of the calls.
import QtQuick 2.12

QtObject {
    property int currentLanguage: 0
    readonly property string languageChanged: currentLanguage >= 0 ? "" : ""
    property bool isHighContrast: false
    property bool isTapHandlerEnabled: false
    property bool isSynchronized: true
    property bool isCompleted: false
    property bool isClosing: false
    property bool isInTimingMenu: false
    property bool isInTestMenu: false
    property string displayboardOutput: ""
    property bool isTembra: false
    property bool isInSynchroMenu: false
    property bool isCheckSynchro: false
    property int displayboardMode: 0
    property int displayboardTimeColor: 2
    property int dateFormat: 0
    property int timeFormat: 0
    property string dateTimeFormatString: "dd/MM/yyyy HH:mm:ss"

    // Records.
    property int sendSettingsCount: 0
    property int resetToDefaultCount: 0
    property int suspendCount: 0
    property var exported: []
    property int deleteCount: 0
    property var waitCalls: []

    signal reloadMenuModel(string name)
    signal showDisplayboardOutputMenu()
    signal showHandleSequenceMenu(int sequenceType)
    signal hideHandleSequenceMenu()
    signal backgroundConfigChanged()
    signal synchroEvent(int physicalChannel, real ticks)
    signal internalFilesChanged()

    // Repetition presets (ticks) and the selected one; a new index wraps
    // into 0-2 and hands its preset to the start light, as the program does.
    property var repetitionTime1: 3000000
    property var repetitionTime2: 6000000
    property var repetitionTime3: 9000000
    property int repetitionTimeIndex: 0
    onRepetitionTimeIndexChanged: {
        if (repetitionTimeIndex > 2)
            repetitionTimeIndex = 0
        else if (repetitionTimeIndex < 0)
            repetitionTimeIndex = 2
        else
            sema.repetitionTime = getRepetitionTime()
    }
    function getRepetitionTime() {
        return [repetitionTime1, repetitionTime2, repetitionTime3][repetitionTimeIndex]
    }

    function getVersionNumber() { return "1.2.30" }
    function sendSettings() { sendSettingsCount++ }
    function resetToDefault() { resetToDefaultCount++ }
    function suspendEventsThread() { suspendCount++ }
    property int powerOffRequests: 0
    property bool isExportRunning: false
    function requestPowerOffAtQuit() { powerOffRequests++ }
    function exportLogFiles(path) { exported.push(path) }
    function deleteLogFiles() { deleteCount++ }
    // The wait box as the program keeps it: state the shell binds to, set
    // at once; nothing else happens until the event loop turns.
    property bool isWaitPleaseShown: false
    property bool waitPleaseShowsEsc: false
    property bool waitPleaseShowsGauge: false
    property string waitPleaseInfo1: ""
    property string waitPleaseInfo2: ""
    function setWaitPlease(shown, showEsc, showGauge) {
        waitPleaseInfo1 = ""
        waitPleaseInfo2 = ""
        waitPleaseShowsEsc = showEsc
        waitPleaseShowsGauge = showGauge
        isWaitPleaseShown = shown
    }
    function showWaitPlease(showEsc, showGauge) {
        waitCalls.push("show")
        setWaitPlease(true, showEsc === true, showGauge !== false)
    }
    function hideWaitPlease() {
        waitCalls.push("hide")
        setWaitPlease(false, false, false)
    }
    function showInfo1WaitPlease(message) { waitPleaseInfo1 = message }
    function showInfo2WaitPlease(message) { waitPleaseInfo2 = message }
}
