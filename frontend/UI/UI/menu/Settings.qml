// General and session settings, edited in place on the application, the
// start light and the hardware facade.
import QtQuick 2.12
import veltrona.Lumora 1.0

SettingsForm {
    id: settings

    function listRow(id, title, choices, value, reload) {
        return { id: id, title: title, type: "list", listModel: choices, value: value, reloadOnChange: reload === true }
    }
    function boolRow(id, title, value) {
        return { id: id, title: title, type: "bool", value: value ? 1 : 0, reloadOnChange: false }
    }
    function textRow(id, title, text) {
        return { id: id, title: title, type: "text", text: text, reloadOnChange: false }
    }
    // The facade's last known values; it asks hubd for fresh ones and tells
    // of news by networkInfoChanged.
    function netText(nic) {
        return qsTr("IP Addr.: ") + systemHw.getCurrentIPAddress(nic) + "\n"
            + qsTr("Mask: ") + systemHw.getCurrentSubnetMask(nic) + "\n"
            + qsTr("Mode: ") + systemHw.getCurrentModeStr(nic) + "\n"
    }
    function refreshNetRows() {
        for (var i = 0; i < settingsModel.count; ++i) {
            var id = settingsModel.get(i).id
            if (id === "LAN")
                settingsModel.setProperty(i, "text", netText("eth0"))
            else if (id === "WiFi")
                settingsModel.setProperty(i, "text", netText("wlan0"))
        }
    }

    function generalRows() {
        var rows = []
        rows.push(listRow("currentLanguage", qsTr("Language"), [
            { text: "English", value: LumoraEnum.LANGUAGE_ENG },
            { text: "Italiano", value: LumoraEnum.LANGUAGE_ITA },
            { text: "Deutsch", value: LumoraEnum.LANGUAGE_DEU }], application.currentLanguage, true))
        rows.push(listRow("displayboardMode", qsTr("Displayboard Mode"), [
            { text: qsTr("Countdown"), value: LumoraEnum.COUNTDOWN_MODE },
            { text: qsTr("Displayboard"), value: LumoraEnum.DISPLAYBOARD_MODE }], application.displayboardMode, true))
        rows.push(listRow("dateFormat", qsTr("Date format"), [
            { text: qsTr("DD/MM/YYYY"), value: LumoraEnum.DATE_FORMAT_DD_MM_YYYY },
            { text: qsTr("MM/DD/YYYY"), value: LumoraEnum.DATE_FORMAT_MM_DD_YYYY }], application.dateFormat))
        rows.push(listRow("timeFormat", qsTr("Time format"), [
            { text: "24H", value: LumoraEnum.TIME_FORMAT_24_H },
            { text: "12H", value: LumoraEnum.TIME_FORMAT_12_H }], application.timeFormat))
        rows.push(listRow("displayboardTimeColor", qsTr("Time Color"), [
            { text: qsTr("Red"), value: DisplayboardEnum.DISP_COLOR_RED },
            { text: qsTr("Green"), value: DisplayboardEnum.DISP_COLOR_GREEN },
            { text: qsTr("Blue"), value: DisplayboardEnum.DISP_COLOR_BLUE }], application.displayboardTimeColor))
        rows.push(listRow("brightnessMode", qsTr("Brightness Mode"), [
            { text: qsTr("Manual"), value: LumoraEnum.MANUAL_BRIGHTNESS },
            { text: qsTr("Auto"), value: LumoraEnum.AUTO_BRIGHTNESS }], systemHw.brightnessMode, true))
        if (systemHw.brightnessMode === LumoraEnum.MANUAL_BRIGHTNESS)
            rows.push({ id: "brightness", title: qsTr("Brightness"), type: "percent", min: 0, max: 100, step: 10,
                        minShowedValue: 1, value: systemHw.brightness, reloadOnChange: false })
        rows.push(listRow("powerSaveTime", qsTr("Power save"), [
            { text: qsTr("Never"), value: 0 }, { text: qsTr("1 Minute"), value: 1 },
            { text: qsTr("2 Minutes"), value: 2 }, { text: qsTr("5 Minutes"), value: 5 },
            { text: qsTr("10 Minutes"), value: 10 }, { text: qsTr("30 Minutes"), value: 30 }], systemHw.powerSaveTime))
        rows.push(boolRow("isHighContrast", qsTr("High contrast"), application.isHighContrast))
        rows.push(boolRow("isTapHandlerEnabled", qsTr("Touch point"), application.isTapHandlerEnabled))
        rows.push(textRow("LAN", qsTr("LAN"), netText("eth0")))
        rows.push(textRow("WiFi", qsTr("WiFi"), netText("wlan0")))
        rows.push(textRow("Bluetooth", qsTr("Bluetooth"),
                          qsTr("Connected device: ") + "\n" + systemHw.bluetoothDeviceConnectedName + "\n"))
        return rows
    }

    function sessionRows() {
        var rows = []
        if (application.displayboardMode !== LumoraEnum.COUNTDOWN_MODE)
            return rows
        var modes = []
        for (var i = 0; i < 7; ++i)
            modes.push({ text: qsTr("Mode %1").arg(i + 1), value: SemaEnum.VISUALIZATION_MODE_1 + i })
        rows.push(listRow("visualizationMode", qsTr("Visualization mode"), modes, sema.visualizationMode))
        rows.push({ id: "outputSoundVolume", title: qsTr("Loudspeaker volume"), type: "percent", min: 0, max: 100,
                    step: 10, value: systemHw.outputSoundVolume, reloadOnChange: false })
        rows.push(listRow("sequenceMode", qsTr("Sequence mode"), [
            { text: qsTr("Manual"), value: SemaEnum.SEQUENCE_MODE_MANUAL },
            { text: qsTr("Auto"), value: SemaEnum.SEQUENCE_MODE_AUTO },
            { text: qsTr("Auto Start"), value: SemaEnum.SEQUENCE_MODE_AUTOSTART }], sema.sequenceMode))
        rows.push(boolRow("isShowTimeOfDay", qsTr("Show time of day during sequence"), sema.isShowTimeOfDay))
        rows.push(boolRow("isCheckFalseStart", qsTr("Advise false start"), sema.isCheckFalseStart))
        rows.push(boolRow("isGenerateStart", qsTr("Auto create start"), sema.isGenerateStart))
        rows.push(boolRow("isSkipOutOfWindow", qsTr("Skip event if light is off"), sema.isSkipOutOfWindow))
        rows.push(boolRow("isRestartWithNextMinute", qsTr("Restart on next full minute"), sema.isRestartWithNextMinute))
        rows.push(listRow("offMode", qsTr("Visual. with disabled seq."), [
            { text: qsTr("All off"), value: SemaEnum.SEMA_OFF_MODE_OFF },
            { text: qsTr("Only red"), value: SemaEnum.SEMA_OFF_MODE_ONLY_RED },
            { text: qsTr("Blinking red"), value: SemaEnum.SEMA_OFF_MODE_BLINKING_RED },
            { text: qsTr("All on"), value: SemaEnum.SEMA_OFF_MODE_ON }], sema.offMode))
        rows.push({ id: "delayFalseStart", title: qsTr("Delay show false start"), type: "number", min: 0, max: 10,
                    value: sema.delayFalseStart, reloadOnChange: false })
        return rows
    }

    function loadSettings() {
        if (inLoadSettings)
            return
        inLoadSettings = true
        settingsModel.clear()
        var rows = formParam === "GENERAL" ? generalRows() : sessionRows()
        if (rows.length === 0)
            rows.push(textRow("", "", qsTr("NO SETTINGS\nAVAILABLE")))
        for (var i = 0; i < rows.length; ++i)
            settingsModel.append(rows[i])
        inLoadSettings = false
    }

    function setTitle() {
        formTitle = qsTr("SETTINGS") + application.languageChanged
        var r = row(page)
        formSubTitle = settingsModel.count > 0 ? (page + 1) + "/" + settingsModel.count + " " + (r ? r.title : "") : ""
    }

    // Each row's owner, written at once.
    readonly property var owners: ({
        "currentLanguage": function(v) { application.currentLanguage = v },
        "displayboardMode": function(v) { application.displayboardMode = v },
        "dateFormat": function(v) { application.dateFormat = v },
        "timeFormat": function(v) { application.timeFormat = v },
        "displayboardTimeColor": function(v) { application.displayboardTimeColor = v },
        "brightnessMode": function(v) { systemHw.brightnessMode = v },
        "brightness": function(v) { systemHw.brightness = v },
        "powerSaveTime": function(v) { systemHw.powerSaveTime = v },
        "isHighContrast": function(v) { application.isHighContrast = v },
        "isTapHandlerEnabled": function(v) { application.isTapHandlerEnabled = v },
        "visualizationMode": function(v) { sema.visualizationMode = v },
        "outputSoundVolume": function(v) { systemHw.outputSoundVolume = v },
        "sequenceMode": function(v) { sema.sequenceMode = v },
        "isShowTimeOfDay": function(v) { sema.isShowTimeOfDay = v },
        "isCheckFalseStart": function(v) { sema.isCheckFalseStart = v },
        "isGenerateStart": function(v) { sema.isGenerateStart = v },
        "isSkipOutOfWindow": function(v) { sema.isSkipOutOfWindow = v },
        "isRestartWithNextMinute": function(v) { sema.isRestartWithNextMinute = v },
        "offMode": function(v) { sema.offMode = v },
        "delayFalseStart": function(v) { sema.delayFalseStart = v }
    })

    onSettingChanged: {
        if (typeof owners[id] === "function")
            owners[id](value)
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
    onPopping: application.sendSettings()

    Connections {
        target: application
        function onBackgroundConfigChanged() { settings.loadSettings(); settings.setTitle() }
    }
    Connections {
        target: systemHw
        function onNetworkInfoChanged() { settings.refreshNetRows() }
    }

    Component.onCompleted: {
        loadSettings()
        setTitle()
    }
}
