import QtQuick 2.12

SettingsPage {
    objectName: "formSettings"
}
