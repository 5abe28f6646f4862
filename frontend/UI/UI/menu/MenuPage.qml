// The generic menu page: rows of a menu model as icon buttons; a row runs
// the model's action or opens its target page.
import QtQuick 2.12
import QtQuick.Controls 2.12
import veltrona.Lumora 1.0

MenuPageForm {
    id: menuPage

    function model() { return menuPage.menuModel }
    function field(element, name) {
        var v = element[name]
        return v === undefined || v === null ? "" : v
    }

    function reloadMenu() {
        var current = view.currentIndex
        pageLoader.source = ""
        pageLoader.source = pageSource
        if (current < swipePages)
            view.setCurrentIndex(current)
    }

    function reloadModel(name) {
        var m = model()
        if (m && m.reload && typeof m.reload[name] === "function" && m.reload[name]() === true)
            reloadMenu()
    }

    function onModelLoaded() {
        var m = model()
        if (m && m.actions && typeof m.actions[objectName] === "function")
            m.actions[objectName](formParam)
    }

    function pushPage(url, properties) {
        stack.push(url, properties)
    }

    function selectRow(row) {
        var m = model()
        if (!m || row < 0 || row >= m.count)
            return
        var e = m.get(row)
        if (field(e, "param") === "empty")
            return
        worker.sendMessage({
            name: field(e, "name"), title: field(e, "title"), menuTitle: field(e, "menuTitle"),
            page: field(e, "page"), form: field(e, "form"), source: field(e, "listModel"),
            back: field(e, "back"), param: field(e, "param")
        })
    }

    function findOnStack(name) {
        for (var i = stack.depth - 1; i >= 0; --i) {
            var item = stack.get(i, StackView.DontLoad)
            if (item && item.objectName === name)
                return item
        }
        return null
    }

    onRowPressed: selectRow(row)

    onRowLongPressed: {
        buttonLongPressed(row)
        var m = model()
        if (!m)
            return
        var name = field(m.get(row), "name")
        var param = field(m.get(row), "param")
        if (m.actionsLongPressed && typeof m.actionsLongPressed[name] === "function")
            Qt.callLater(function() { m.actionsLongPressed[name](param) })
    }

    onButtonClicked: {
        var m = model()
        var allowed = true
        if (m && m.actions && typeof m.actions[name] === "function")
            allowed = m.actions[name](param) === true
        if (m && m.reload && typeof m.reload[name] === "function" && m.reload[name]() === true) {
            reloadMenu()
            return
        }
        if (!allowed)
            return
        if (page === "" && (form === "" || form === undefined || form === null)) {
            var target = back !== "" ? findOnStack(back) : null
            if (target)
                stack.pop(target)
            else
                stack.pop()
        } else if (page !== "" && page !== "undefined") {
            pushPage(Qt.resolvedUrl(page), { formParam: param, formTitle: pageTitle, objectName: name,
                                             pageSource: source })
        }
    }

    onBackIconClicked: {
        if (swipePages > 1 && view.currentIndex > 0) {
            view.setCurrentIndex(view.currentIndex - 1)
            return
        }
        backButtonClicked()
        if (!isMainMenu)
            mainForm.menuPressed()
    }

    onNextIconClicked: {
        if (view.currentIndex < swipePages - 1) {
            view.setCurrentIndex(view.currentIndex + 1)
            return
        }
        if (!isMainMenu)
            mainForm.menuPressed()
    }

    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }

    WorkerScript {
        id: worker
        objectName: "selectionWorker"
        source: "../js/ExecuteCommand.js"
        onMessage: {
            if (guard.running)
                return
            guard.start()
            menuPage.buttonClicked(messageObject.name, messageObject.title, messageObject.menuTitle,
                                   messageObject.page, messageObject.form, messageObject.sourceF,
                                   messageObject.back, messageObject.param)
        }
    }

    Timer {
        id: guard
        objectName: "guard"
        interval: 500
        repeat: false
    }

    Timer {
        id: newAction
        interval: 500
        repeat: false
        onTriggered: {
            var m = menuPage.model()
            if (m && m.actions && typeof m.actions.New === "function")
                m.actions.New()
        }
    }

    Connections {
        target: pageLoader
        function onLoaded() { menuPage.onModelLoaded() }
    }

    Connections {
        target: application
        function onCurrentLanguageChanged() { menuPage.reloadMenu() }
        function onIsHighContrastChanged() { menuPage.reloadMenu() }
    }

    Component.onCompleted: {
        initializing = false
        newAction.start()
    }
}
