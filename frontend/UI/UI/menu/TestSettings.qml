// The device test settings: recovery restart, the LED tests, battery
// calibration and the oscillator calibration menu.
import QtQuick 2.12
import veltrona.Lumora 1.0

TestSettingsForm {
    id: testSettings

    function loadSettings() {
        if (inLoadSettings)
            return
        inLoadSettings = true
        settingsModel.clear()
        settingsModel.append({ id: "RecoveryMode", title: qsTr("Recovery mode"), type: "button",
                               reloadOnChange: false })
        settingsModel.append({ id: "isSingleLedTest", title: qsTr("Single LED test"), type: "buttonUrl",
                               url: "qrc:/menu/LedSingleTest.qml", pageSource: "", reloadOnChange: false })
        settingsModel.append({ id: "isShowingLedTest", title: qsTr("Continuous LED test"), type: "bool",
                               value: sema.isShowingLedTest ? 1 : 0, reloadOnChange: false })
        settingsModel.append({ id: "BatteryCalibration", title: qsTr("Battery calibration"), type: "button",
                               reloadOnChange: false })
        settingsModel.append({ id: "MeMenuOscillatorCalibration", title: qsTr("Oscillator Calibration"),
                               type: "buttonUrl", url: "qrc:/menu/MenuPage.qml",
                               pageSource: "qrc:/menudata/MenuOscillatorCalibrationModel.qml", reloadOnChange: false })
        inLoadSettings = false
    }

    function setTitle() {
        formTitle = qsTr("TEST SETTINGS") + application.languageChanged
        var r = row(page)
        formSubTitle = settingsModel.count > 0 ? (page + 1) + "/" + settingsModel.count + " " + (r ? r.title : "") : ""
    }

    // Asked here; the facade answers once the operator has (refused with the
    // external supply connected or not confirmed: nothing changes). voltd is
    // asked in the background; a refusal takes the calibration back and
    // shows its error.
    property bool calibrationAsked: false
    function calibrateBattery() {
        calibrationAsked = true
        systemHw.activateBatteryCalibration()
    }

    Connections {
        target: systemHw
        function onBatteryCalibrationActivated(started) {
            if (!testSettings.calibrationAsked)
                return
            testSettings.calibrationAsked = false
            if (!started)
                return
            application.displayboardTimeColor = DisplayboardEnum.DISP_COLOR_WHITE
            application.isInTestMenu = false
            displayboard.reset()
            displayboard.drawCornice()
        }
    }

    onSettingChanged: {
        switch (id) {
        case "RecoveryMode":
            systemHw.bootToRecoveryMode()
            break
        case "isShowingLedTest":
            sema.isShowingLedTest = value
            break
        case "BatteryCalibration":
            calibrateBattery()
            break
        }
    }

    onReloadSettings: {
        var remembered = page
        loadSettings()
        if (remembered < settingsModel.count) {
            page = remembered
            view.setCurrentIndex(remembered)
        }
        setTitle()
    }

    onPageChanged: setTitle()

    onPopping: {
        displayboard.reset()
        application.isInTestMenu = false
    }

    Component.onCompleted: {
        application.isInTestMenu = true
        loadSettings()
        setTitle()
        displayboard.reset()
    }
}
