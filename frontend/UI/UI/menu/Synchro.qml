// Sets the clock by hand: the entered date and time become the time of the
// next start impulse (START button or a start input) taken on the last page.
import QtQuick 2.12
import veltrona.Lumora 1.0

SynchroForm {
    id: synchroPage

    // 0 waiting, 1 done, 2 failed
    property int result: 0
    // The time was asked for and the timing daemon has not answered yet.
    property bool setting: false
    property bool restartPending: false
    property bool inMenu: false

    readonly property real qmin1: DateTimeUtil.QMIN1
    readonly property real day: DateTimeUtil.QH1 * 24

    formSubTitle: (page === 0 ? "1/3 " + qsTr("TIME") : page === 1 ? "2/3 " + qsTr("DATE") : "3/3")
                  + application.languageChanged
    backIcon.source: page > 0 ? getImage("arrowLeft") : getImage("close")
    nextIcon.visible: true
    nextIcon.source: page < maxPage ? getImage("arrowRight") : getImage("close")

    waitLabel.text: result === 1 ? qsTr("SYNCHRONIZATION\nDONE!") + application.languageChanged
                  : result === 2 ? qsTr("ERROR TO\nSYNCHRONIZE!") + application.languageChanged
                  : qsTr("WAIT START") + application.languageChanged
    waitLabel.color: result === 1 ? colorOk : result === 2 ? colorError
                   : isBrightVersion ? "#363636" : "white"
    startButton.enabled: result !== 1 && !setting

    // The next whole minute after now, as the editors' start values.
    function propose() {
        var now = dateTimeUtil.getDateTime()
        var proposed = Math.floor((now + qmin1) / qmin1) * qmin1
        setTime.time = proposed % day
        var date = new Date(Math.floor(proposed / day) * 86400000)
        setDate.year = date.getUTCFullYear()
        setDate.month = date.getUTCMonth() + 1
        setDate.day = date.getUTCDate()
    }

    onPageChanged: application.isCheckSynchro = page === maxPage && result === 0

    // The clock is set by the facade's worker: the outcome comes later.
    function synchronize(ticks) {
        if (page !== maxPage || result !== 0 || setting)
            return
        application.isCheckSynchro = false
        sema.setSemaOff()
        restartPending = true
        setting = dateTimeUtil.isDateValid(setDate.day, setDate.month, setDate.year)
                  && dateTimeUtil.setDateTime(ticks, setTime.time, setDate.year, setDate.month, setDate.day)
        if (!setting)
            finish(false)
    }
    function finish(ok) {
        setting = false
        if (ok)
            application.isSynchronized = true
        result = ok ? 1 : 2
        backTimer.start()
    }
    function restartStep() {
        if (!restartPending)
            return
        restartPending = false
        sema.startSequenceCyclic()
    }
    function leave() {
        backTimer.stop()
        restartStep()
        if (!inMenu)
            return
        inMenu = false
        application.isCheckSynchro = false
        application.isInSynchroMenu = false
    }

    startArea.onPressed: eventGenerator.generateEvent(EventGenerator.EVT_GEN_TYPE_START_KEY, true)
    startArea.onReleased: eventGenerator.generateEvent(EventGenerator.EVT_GEN_TYPE_START_KEY, false)

    onBackIconClicked: {
        if (page > 0)
            page--
        else
            mainForm.menuPressed()
    }
    onNextIconClicked: {
        if (page < maxPage)
            page++
        else
            mainForm.menuPressed()
    }
    onPopping: leave()
    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }

    Timer {
        id: backTimer
        objectName: "backTimer"
        interval: 2000
        onTriggered: {
            synchroPage.restartStep()
            mainForm.menuPressed()
        }
    }

    Connections {
        target: application
        function onSynchroEvent(physicalChannel, ticks) { synchroPage.synchronize(ticks) }
    }
    Connections {
        target: dateTimeUtil
        function onDateTimeSet(ok) {
            if (synchroPage.setting)
                synchroPage.finish(ok)
        }
    }

    Component.onCompleted: {
        inMenu = true
        application.isInSynchroMenu = true
        propose()
    }
    Component.onDestruction: leave()
}
