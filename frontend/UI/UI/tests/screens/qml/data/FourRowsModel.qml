import QtQuick 2.12

ListModel {
    property int actionCalls: 0
    property var actions: ({ "Quiet": function(param) { actionCalls++; return param === "go" } })
    ListElement { name: "One"; text: "ONE"; title: "ONE"; image: ""; page: ""; listModel: ""; param: ""; back: ""; form: "" }
    ListElement { name: "Two"; text: "TWO"; title: "TWO"; image: ""; page: ""; listModel: ""; param: "empty"; back: ""; form: "" }
    ListElement { name: "Quiet"; text: "QUIET"; title: "QUIET"; image: ""; page: "MenuPage.qml"; listModel: ""; param: ""; back: ""; form: "" }
    ListElement { name: "Four"; text: "FOUR"; title: "FOUR"; image: ""; page: "MenuPage.qml"; listModel: ""; param: ""; back: ""; form: "" }
}
