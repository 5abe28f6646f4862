// Date editor: day, month and two-digit year, in the order of the date format.
import QtQuick 2.12
import veltrona.Lumora 1.0
import "../js/Theme.js" as Theme

Item {
    id: setDate
    property int day: 1
    property int month: 1
    property int year: 2021
    property int verticalSpacing: 7
    readonly property bool monthFirst: application.dateFormat === LumoraEnum.DATE_FORMAT_MM_DD_YYYY

    implicitWidth: row.width
    implicitHeight: row.height

    function dayUp() { day = day >= 31 ? 1 : day + 1 }
    function dayDown() { day = day <= 1 ? 31 : day - 1 }
    function monthUp() { month = month >= 12 ? 1 : month + 1 }
    function monthDown() { month = month <= 1 ? 12 : month - 1 }
    function yearUp() { year = year + 1 }
    function yearDown() { if (year > 2021) year = year - 1 }

    Component.onCompleted: {
        if (year < 2021) {
            year = 2021
            month = 1
            day = 1
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        ValueColumn {
            objectName: "first"
            verticalSpacing: setDate.verticalSpacing
            text: Theme.padLeadingZeros(setDate.monthFirst ? setDate.month : setDate.day, 2)
            label: setDate.monthFirst ? qsTr("Month") + application.languageChanged : qsTr("Day") + application.languageChanged
            onPlus: setDate.monthFirst ? setDate.monthUp() : setDate.dayUp()
            onMinus: setDate.monthFirst ? setDate.monthDown() : setDate.dayDown()
        }
        Separator { text: "/" }
        ValueColumn {
            objectName: "second"
            verticalSpacing: setDate.verticalSpacing
            text: Theme.padLeadingZeros(setDate.monthFirst ? setDate.day : setDate.month, 2)
            label: setDate.monthFirst ? qsTr("Day") + application.languageChanged : qsTr("Month") + application.languageChanged
            onPlus: setDate.monthFirst ? setDate.dayUp() : setDate.monthUp()
            onMinus: setDate.monthFirst ? setDate.dayDown() : setDate.monthDown()
        }
        Separator { text: "/" }
        ValueColumn {
            objectName: "year"
            verticalSpacing: setDate.verticalSpacing
            text: Theme.padLeadingZeros(setDate.year - 2000, 2)
            label: qsTr("Year") + application.languageChanged
            onPlus: setDate.yearUp()
            onMinus: setDate.yearDown()
        }
    }
}
