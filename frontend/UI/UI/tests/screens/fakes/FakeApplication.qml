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

    signal waitPleaseChanged(bool show, bool showEsc, bool showGauge)
    signal info1WaitPleaseChanged(string message)
    signal info2WaitPleaseChanged(string message)
    signal reloadMenuModel(string name)
    signal showDisplayboardOutputMenu()
    signal showHandleSequenceMenu(int sequenceType)
    signal hideHandleSequenceMenu()
    signal backgroundConfigChanged()
    signal synchroEvent(int physicalChannel, real ticks)
    signal internalFilesChanged()

    function getVersionNumber() { return "1.2.30" }
    function sendSettings() { sendSettingsCount++ }
    function resetToDefault() { resetToDefaultCount++ }
    function suspendEventsThread() { suspendCount++ }
    property int powerOffRequests: 0
    property bool isExportRunning: false
    function requestPowerOffAtQuit() { powerOffRequests++ }
    function exportLogFiles(path) { exported.push(path) }
    function deleteLogFiles() { deleteCount++ }
    function showWaitPlease(showEsc, showGauge) {
        waitCalls.push("show")
        waitPleaseChanged(true, showEsc === true, showGauge !== false)
    }
    function hideWaitPlease() {
        waitCalls.push("hide")
        waitPleaseChanged(false, false, false)
    }
}
