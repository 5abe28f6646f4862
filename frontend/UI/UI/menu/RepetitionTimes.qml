// The three repetition presets of the application, edited in place.
import QtQuick 2.12

SettingsForm {
    id: repetitionTimes

    function titleOf(n) {
        return [qsTr("Repetition time 1"), qsTr("Repetition time 2"), qsTr("Repetition time 3")][n - 1]
    }
    function timeRow(n) {
        return { id: "repetitionTime" + n, title: titleOf(n), type: "time",
                 time: application["repetitionTime" + n], isShowHours: false, reloadOnChange: false }
    }

    function loadSettings() {
        if (inLoadSettings)
            return
        inLoadSettings = true
        settingsModel.clear()
        for (var n = 1; n <= 3; ++n)
            settingsModel.append(timeRow(n))
        inLoadSettings = false
    }

    function setTitle() {
        formTitle = qsTr("SETTINGS") + application.languageChanged
        var r = row(page)
        formSubTitle = settingsModel.count > 0 ? (page + 1) + "/" + settingsModel.count + " " + (r ? r.title : "") : ""
    }

    function reload() {
        var remembered = page
        loadSettings()
        if (remembered < settingsModel.count) {
            page = remembered
            view.setCurrentIndex(remembered)
        }
        setTitle()
    }

    onSettingChanged: {
        if (id === "repetitionTime1" || id === "repetitionTime2" || id === "repetitionTime3")
            application[id] = value
    }
    onPageChanged: setTitle()
    onPopping: application.sendSettings()

    Connections {
        target: application
        function onBackgroundConfigChanged() { repetitionTimes.reload() }
    }

    Component.onCompleted: {
        loadSettings()
        setTitle()
    }
}
