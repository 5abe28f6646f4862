// Theme and layout constants of every page and message box.
import QtQuick 2.12
import "../js/Theme.js" as Theme

FocusScope {
    id: baseForm
    objectName: "baseForm"

    signal disposed()
    Component.onDestruction: disposed()

    readonly property bool isBrightVersion: application.isHighContrast
    function getImage(name) { return Theme.image(isBrightVersion, name) }

    readonly property color colorDefault: "#eee230"
    readonly property color colorRed: "#d12f2f"
    readonly property color colorYellow: "#d29730"
    readonly property color colorGreen: "#007743"
    readonly property color colorDefaultBackground: Theme.background(isBrightVersion)
    readonly property color colorDefaultText: Theme.text(isBrightVersion)

    property color colorBackground: isBrightVersion ? "#e9dd2f" : colorDefaultBackground
    property color colorText: isBrightVersion ? "#363636" : colorDefaultText
    property color colorTextSelected: "white"
    property color colorTextSelection: "#04b8a3"
    property color colorTextBackground: "#252525"
    property color colorTextDisabled: "#a7a7a7"
    property color colorTextReverse: "#363636"
    property color colorTextReverseSelected: "#363636"
    property color colorSelected: colorDefault
    property color colorMenuTitle: "#949494"
    property color colorTitle: isBrightVersion ? "#363636" : "white"
    property color colorMessageBox: colorGreen
    property color colorBackgroundMessageBox: "#404040"
    property color colorBorder: isBrightVersion ? "#363636" : "#a7a7a7"
    property color colorError: colorRed
    property color colorWarning: colorYellow
    property color colorOk: colorGreen

    property int marginLeftForm: 15
    property int marginRightForm: 15
    property int marginTopForm: 15
    property int marginBottomForm: 15
    property int marginLeftTitle: 118
    property int backIconWidth: 48
    property int searchWidth: 156
    property int searchHeight: 46
    property int searchPixelSize: 16
    property int textBoxWidthTime: 280
    property int textBoxWidth: 200
    property int textBoxHeight: 50
    property int textBoxPopUpHeight: 60
    property int switchWidth: 104
    property int switchHeight: 50
    property int radioInternalWidth: 20
    property int radioInternalHeight: 20
    property int radioWidth: 115
    property int radioHeight: 50
    property int marginTopIcon: 18
    property int marginRightIcon: 96
    property int marginIcon: 47
    property int marginButton: 8
    property int heightButton: 55
    property int marginColumnDistance: 219
    property int marginLeftColumn1: marginLeftForm
    property int marginLeftColumn2: marginLeftColumn1 + marginColumnDistance
    property int marginRadioItem: 40
    property int marginTouchMouseArea: -10
}
