// Settings editor: the editor of each row chosen by its type; every change
// is reported through settingChanged and, for rows that ask, reloadSettings.
import QtQuick 2.12
import "../customcontrols"

SettingsPageForm {
    id: settingsPage
    property bool inLoadSettings: false

    function getComponent(type) {
        switch (type) {
        case "text": return textEditor
        case "number": return numberEditor
        case "percent": return numberEditor
        case "bool": return boolEditor
        case "list": return listEditor
        case "time": return timeEditor
        case "buttonUrl": return buttonEditor
        case "button": return buttonEditor
        }
        return null
    }

    function row(i) { return i >= 0 && i < settingsModel.count ? settingsModel.get(i) : null }
    function has(r, name) { return r[name] !== undefined && r[name] !== null && r[name] !== "" }

    function report(r, value, text) {
        settingChanged(r.id, value, text)
        if (r.reloadOnChange === true)
            reloadSettings()
    }

    editorDelegate: Loader {
        id: editorLoader
        property var rowData: settingsPage.row(parent ? parent.rowIndex : -1)
        width: settingsPage.view.width
        height: settingsPage.view.height
        sourceComponent: rowData ? settingsPage.getComponent(rowData.type) : null
    }

    Component {
        id: textEditor
        Text {
            objectName: parent.rowData.id
            text: parent.rowData.text
            font.pixelSize: 40
            font.bold: true
            fontSizeMode: Text.Fit
            minimumPixelSize: 10
            color: settingsPage.colorText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Component {
        id: numberEditor
        SetNumber {
            id: number
            property var rowData: parent.rowData
            property bool initializing: true
            objectName: rowData.id
            min: rowData.min
            max: rowData.max
            step: settingsPage.has(rowData, "step") ? rowData.step : 1
            minShowedValue: rowData.type === "percent" && settingsPage.has(rowData, "minShowedValue") ? rowData.minShowedValue : undefined
            suffix: rowData.type === "percent" ? "%" : ""
            value: rowData.value
            onValueChanged: if (!initializing) settingsPage.report(rowData, value, value)
            Component.onCompleted: initializing = false
        }
    }

    Component {
        id: boolEditor
        Item {
            property var rowData: parent.rowData
            SwitchItem {
                id: switchItem
                objectName: parent.rowData.id
                property bool initializing: true
                anchors.centerIn: parent
                onString: qsTr("Yes") + application.languageChanged
                offString: qsTr("No") + application.languageChanged
                checked: parent.rowData.value === 1 || parent.rowData.value === true
                onCheckedChanged: if (!initializing) settingsPage.report(parent.rowData, checked, checked ? onString : offString)
                Component.onCompleted: initializing = false
            }
        }
    }

    Component {
        id: listEditor
        ComboBoxItem {
            property var rowData: parent.rowData
            property bool initializing: true
            objectName: rowData.id
            model: rowData.listModel
            initialValue: rowData.value
            onValueChanged: if (!initializing) settingsPage.report(rowData, value, model.get(itemIndex).text)
            Component.onCompleted: initializing = false
        }
    }

    Component {
        id: timeEditor
        Item {
            property var rowData: parent.rowData
            SetTime {
                objectName: parent.rowData.id
                property bool initializing: true
                anchors.centerIn: parent
                time: parent.rowData.time
                isShowHours: parent.rowData.isShowHours === undefined ? true : parent.rowData.isShowHours
                onValueChanged: if (!initializing) settingsPage.report(parent.rowData, value, value)
                Component.onCompleted: initializing = false
            }
        }
    }

    Component {
        id: buttonEditor
        Item {
            property var rowData: parent.rowData
            Rectangle {
                objectName: parent.rowData.id
                width: 200
                height: 80
                y: 10
                anchors.horizontalCenter: parent.horizontalCenter
                color: "transparent"
                border.width: 1
                border.color: settingsPage.isBrightVersion ? "#363636" : "#e9dd2f"
                Text {
                    anchors.fill: parent
                    text: parent.parent.rowData.title
                    font.pixelSize: 40
                    font.bold: true
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 10
                    color: settingsPage.colorText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        var r = parent.parent.rowData
                        if (r.type === "buttonUrl")
                            stack.push(Qt.resolvedUrl(r.url), { formMenuTitle: r.title, formTitle: r.title, formParam: "",
                                                                objectName: "", pageSource: r.pageSource })
                        else
                            settingsPage.report(r, "", "")
                    }
                }
            }
        }
    }
}
