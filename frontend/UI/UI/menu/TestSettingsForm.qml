import QtQuick 2.12

SettingsPage {
    objectName: "formTestSettings"
}
