// The language choice; each row sets the language and closes the page.
import QtQuick 2.12
import veltrona.Lumora 1.0

ListModel {
    function choose(language) {
        application.currentLanguage = language
        mainForm.menuPressed()
        return false
    }
    property var actions: ({
        "English": function(param) { return choose(LumoraEnum.LANGUAGE_ENG) },
        "Italiano": function(param) { return choose(LumoraEnum.LANGUAGE_ITA) },
        "Deutsch": function(param) { return choose(LumoraEnum.LANGUAGE_DEU) }
    })

    ListElement {
        name: "English"; text: "English"; title: "English"; menuTitle: ""
        image: "infoPiccolo"; page: "MenuPage.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "Italiano"; text: "Italiano"; title: "Italiano"; menuTitle: ""
        image: "infoPiccolo"; page: "MenuPage.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
    ListElement {
        name: "Deutsch"; text: "Deutsch"; title: "Deutsch"; menuTitle: ""
        image: "infoPiccolo"; page: "MenuPage.qml"; listModel: ""; param: ""; back: ""; form: ""
    }
}
