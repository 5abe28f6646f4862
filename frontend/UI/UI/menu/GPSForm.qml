// Layout of the GPS page: the sync mode on page 0, the time zone on page 1.
import QtQuick 2.12
import "../customcontrols"

MenuPageForm {
    id: gpsForm
    property int page: 0
    readonly property int maxPage: 1
    property alias syncModeCombo: syncModeCombo
    property alias timeZoneCombo: timeZoneCombo
    property alias syncModes: syncModes
    property alias timeZones: timeZones

    showSwipeView: false
    showBottomRect: false

    ListModel { id: syncModes }
    ListModel { id: timeZones }

    ComboBoxItem {
        id: syncModeCombo
        objectName: "syncModeCombo"
        anchors.centerIn: parent
        model: syncModes
        visible: gpsForm.page === 0
    }
    ComboBoxItem {
        id: timeZoneCombo
        objectName: "timeZoneCombo"
        anchors.centerIn: parent
        model: timeZones
        visible: gpsForm.page === 1
    }
}
