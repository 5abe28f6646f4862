// Base of the separate windows (the emulator's display-board window).
import QtQuick 2.12
import QtQuick.Window 2.12
import "../js/Theme.js" as Theme

Window {
    id: baseWindow
    objectName: "baseForm"

    property int defaultWidth: 320
    property int defaultHeight: 240
    width: defaultWidth
    height: defaultHeight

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
    property color colorTextBackground: "#212121"
    property color colorTextDisabled: "#a7a7a7"
    property color colorTextReverse: "#363636"
    property color colorTextReverseSelected: "#363636"
    property color colorSelected: colorDefault
    property color colorMenuTitle: "#949494"
    property color colorTitle: isBrightVersion ? "#363636" : "white"
    property color colorBorder: isBrightVersion ? "#363636" : "#a7a7a7"
    property color colorError: colorRed
    property color colorWarning: colorYellow
    property color colorOk: colorGreen
    property color colorButton: colorDefault
    property color colorButtonText: "#363636"
    property color colorButtonDisabled: "#999933"
    property color colorButtonTextDisabled: "#999933"
    property color colorBorderReverse: "#363636"
    property color colorBorderSelected: colorDefault
    property color colorTextHeader: "white"
    property color colorTextHeaderReverse: "#363636"
    property color colorScrollIndicator: colorBorder
    property color colorScrollIndicatorReverse: "#212121"
    property int headerListViewPixelSize: 18
    property int listViewPixelSize: 18
    property int listViewRowHeight: 63
}
