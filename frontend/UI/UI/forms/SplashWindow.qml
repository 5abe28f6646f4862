// Start-up splash of the emulator: the logo and the version, then timeout().
import QtQuick 2.12
import QtQuick.Window 2.12
import "../js/Theme.js" as Theme

Window {
    id: splash
    title: "Splash Window"
    modality: Qt.ApplicationModal
    flags: Qt.SplashScreen
    color: Theme.background(application.isHighContrast)
    property bool isEnabled: true
    property int timeoutInterval: 2000
    signal timeout()

    width: logo.implicitWidth + 50
    height: logo.implicitHeight + 50
    x: ((Screen.width - logo.implicitWidth) + 50) / 2
    y: ((Screen.height - logo.implicitHeight) + 50) / 2
    visible: isEnabled

    Image {
        id: logo
        x: 25; y: 25
        source: "qrc:/resources/LogoCadrix.png"
        MouseArea { anchors.fill: parent; onClicked: Qt.quit() }
    }
    Text {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 5
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Version") + application.languageChanged + " " + application.getVersionNumber()
        color: Theme.text(application.isHighContrast)
    }
    Timer {
        interval: splash.timeoutInterval
        running: splash.isEnabled
        onTriggered: {
            splash.isEnabled = false
            splash.timeout()
        }
    }
}
