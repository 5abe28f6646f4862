// The import screens and the starting-list screen over a temporary media
// folder: real folder list models, the program's FileSystemProxyModel and
// its starting-list reading.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import veltrona.Lumora 1.0
import "qrc:/customcontrols"

TestCase {
    id: testCase
    name: "Import"
    when: windowShown

    property var shell: null
    property var window: null
    property var stack: null

    readonly property string sequence: JSON.stringify({
        SequenceName: "Heat start", SequenceId: "{11111111-2222-3333-4444-555555555555}",
        Sequence: [{ Time: 5, Color: 1, Sound: 1, IsFalseStartWindow: false }]
    })

    function startingList(name, bibs) {
        var entries = []
        for (var i = 0; i < bibs.length; ++i)
            entries.push({ BibNumber: bibs[i], Time: "10:0" + i + ":00", Date: "05/03/25" })
        return JSON.stringify({ StartingListName: name, StartingListId: "{" + name + "}", StartingList: entries })
    }

    function makeShell() {
        application.currentLanguage = LumoraEnum.LANGUAGE_ENG
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        shell = component.createObject(null)
        window = shell.window
        stack = window.stack
        application.isCompleted = true
        window.requestActivate()
        tryCompare(window, "active", true, 5000)
        waitIdle()
    }

    function waitIdle() {
        tryVerify(function() { return !stack.busy }, 5000)
        wait(20)
    }

    function push(url, properties) {
        stack.push(url, properties)
        waitIdle()
        return stack.currentItem
    }

    function openImport(url, param) {
        makeShell()
        return push(url, { formParam: param, formTitle: "IMPORT", objectName: "ImportForm", pageSource: "" })
    }

    function click(item) { mouseClick(item, item.width / 2, item.height / 2) }

    // Waits until the folders are read and (for a screen, which asks for
    // them) every name is known, then for a call queued behind the listing
    // that this set off: the list is whole.
    function waitListed(documents, named) {
        tryVerify(function() {
            if (documents.loading())
                return false
            var all = documents.paths()
            for (var i = 0; named && i < all.length; ++i) {
                if (documents.names[all[i]] === undefined)
                    return false
            }
            return true
        }, 10000)
        var behind = false
        Qt.callLater(function() { behind = true })
        tryVerify(function() { return behind }, 5000)
    }

    function longPress(item) {
        mousePress(item, item.width / 2, item.height / 2)
        wait(1300)
        mouseRelease(item, item.width / 2, item.height / 2)
    }

    // The rows of a page's list as "text|path" in list order.
    function rows(model, pathField) {
        var list = []
        for (var i = 0; i < model.count; ++i)
            list.push(model.get(i).text + "|" + model.get(i)[pathField])
        return list
    }

    function init() {
        application.isCompleted = false
        screenDocuments.makeMediaRoot()
        messageBox.shown = []
        sema.startListName = ""
        sema.errorMessage = ""
        sema.importNote = ""
        sema.startingListFiles = []
        sema.holdReading = false
        sema.heldReading = []
        sema.cancelledTickets = []
    }

    function cleanup() {
        if (shell) {
            window.visible = false
            shell.destroy()
            shell = null
            wait(0)
        }
    }

    function test_starting_list_import_lists_each_path_once_data() {
        return [
            { tag: "configuration folder", param: "custom", folder: "config" },
            { tag: "USB drive", param: "USB", folder: "usbhd-sda1" }
        ]
    }
    function test_starting_list_import_lists_each_path_once(data) {
        var other = data.folder === "config" ? "usbhd-sda1" : "config"
        var f = data.folder + "/"
        screenDocuments.writeFile(f + "list.json", startingList("Race A", [1, 2]))
        // Listed by its file name; "*.xls" matches it as well as "*.xlsx".
        screenDocuments.writeFile(f + "list.xlsx", "not read for the list")
        screenDocuments.writeFile(f + "other.XLS", "")
        screenDocuments.writeFile(f + "slalom 17.12.xlsx", "")
        screenDocuments.writeFile(f + "heat.json", sequence)
        screenDocuments.writeFile(f + "broken.json", "{ no json")
        screenDocuments.writeFile(f + "notes.txt", startingList("Notes", [1]))
        screenDocuments.writeFile(other + "/elsewhere.json", startingList("Elsewhere", [1]))
        var page = openImport("qrc:/menu/ImportStartingList.qml", data.param)
        var model = page.startingListModel
        tryCompare(model, "count", 4, 5000)
        waitListed(page.documents, true)
        compare(rows(model, "param"), ["Race A|" + screenDocuments.path(f + "list.json"),
                                       "list|" + screenDocuments.path(f + "list.xlsx"),
                                       "other|" + screenDocuments.path(f + "other.XLS"),
                                       "slalom 17.12|" + screenDocuments.path(f + "slalom 17.12.xlsx")])
        for (var i = 0; i < model.count; ++i) {
            compare(model.get(i).name, "ReadStartingList")
            compare(model.get(i).title, model.get(i).text)
        }
        compare(page.rowCount, 4)
        verify(findChild(page, "button_ReadStartingList"))
    }

    DocumentFolders { id: documentFolders; patterns: ["*"] }
    SignalSpy { id: spy }

    // Qt's folder list model shows the working directory for a folder that
    // is not there (a drive pulled while the screen opens).
    function test_a_missing_folder_lists_nothing() {
        var root = screenDocuments.makeMediaRoot()
        screenDocuments.writeFile("config/a.json", sequence)
        documentFolders.folders = ["file://" + root + "/usbhd-sdb1", "file://" + root + "/config"]
        tryVerify(function() { return !documentFolders.loading() && documentFolders.paths().length > 0 }, 5000)
        waitListed(documentFolders, false)
        compare(documentFolders.paths(), [screenDocuments.path("config/a.json")])
        documentFolders.folders = []
    }

    function test_sequence_import_lists_sequences_only() {
        screenDocuments.writeFile("config/heat.json", sequence)
        screenDocuments.writeFile("config/UPPER.JSON", sequence.replace("Heat start", "Final start"))
        screenDocuments.writeFile("config/list.json", startingList("Race A", [1, 2]))
        screenDocuments.writeFile("config/list.xlsx", "")
        screenDocuments.writeFile("usbhd-sda1/usb.json", sequence.replace("Heat start", "On the drive"))
        var page = openImport("qrc:/menu/Import.qml", "custom")
        var model = page.importModel
        tryCompare(model, "count", 2, 5000)
        waitListed(page.documents, true)
        compare(model.count, 2)
        var listed = rows(model, "name").sort()
        compare(listed, ["Final start|" + screenDocuments.path("config/UPPER.JSON"),
                         "Heat start|" + screenDocuments.path("config/heat.json")])
        for (var i = 0; i < model.count; ++i) {
            compare(model.get(i).page, "qrc:/menu/HandleSequence.qml")
            compare(model.get(i).title, model.get(i).text)
        }
        compare(page.filterText, "*.json")
    }

    function test_choosing_a_starting_list_data() {
        return [
            { tag: "bib 0 in entry 2 keeps the screen", bibs: [4, 0, 6], loaded: false,
              message: "Error to set bib number" },
            { tag: "a good list closes the screen", bibs: [4, 5, 6], loaded: true, message: "" },
            { tag: "a list that ended early closes the screen and says where", bibs: [4, 5, 6], loaded: true,
              note: "Starting list ends at row 3, later rows hold bib numbers" }
        ]
    }
    function test_choosing_a_starting_list(data) {
        sema.importNote = data.note || ""
        screenDocuments.writeFile("config/list.json", startingList("Race B", data.bibs))
        var page = openImport("qrc:/menu/ImportStartingList.qml", "custom")
        tryCompare(page.startingListModel, "count", 1, 5000)
        wait(100)
        var button = findChild(page, "button_ReadStartingList")
        verify(button)
        click(button)
        tryCompare(sema.startingListFiles, "length", 1, 3000)
        compare(sema.startingListFiles[0], screenDocuments.path("config/list.json"))
        if (data.loaded) {
            tryCompare(stack, "depth", 1, 3000)
            compare(sema.startListName, "Race B")
            compare(messageBox.shown, data.note ? [[data.note, 10000]] : [])
        } else {
            // Said as the list is refused, and the screen stays: chosen
            // again (once the selection guard lets it) behind all the
            // refusal set off, it is refused again.
            tryCompare(messageBox, "shown", [[data.message, 10000]], 5000)
            tryCompare(findChild(page, "guard"), "running", false, 5000)
            click(button)
            tryCompare(messageBox, "shown", [[data.message, 10000], [data.message, 10000]], 5000)
            compare(sema.startingListFiles.length, 2)
            compare(stack.depth, 2)
            compare(stack.currentItem, page)
            compare(sema.startListName, "")
        }
    }

    // A list that is refused says why beside the start light's error.
    function test_a_refused_spreadsheet_says_why() {
        screenDocuments.writeFile("config/race 17.12.xls", "not a book")
        var page = openImport("qrc:/menu/ImportStartingList.qml", "custom")
        tryCompare(page.startingListModel, "count", 1, 5000)
        wait(100)
        click(findChild(page, "button_ReadStartingList"))
        tryCompare(messageBox, "shown", [["Error to get starting list\n"
                                          + "this .xls holds something this reader cannot read: save it as .xlsx",
                                          10000]], 5000)
        compare(stack.depth, 2)
    }

    // The list is read on the start light's worker: the busy indicator turns,
    // the list loaded before stays, another choice waits, the screen closes
    // once the new list is in.
    function test_choosing_a_list_waits_with_the_busy_indicator() {
        sema.startListName = "Loaded before"
        sema.holdReading = true
        screenDocuments.writeFile("config/list.json", startingList("Race B", [4, 5]))
        var page = openImport("qrc:/menu/ImportStartingList.qml", "custom")
        tryCompare(page.startingListModel, "count", 1, 5000)
        wait(100)
        var busy = findChild(page, "busyIndicator")
        verify(busy)
        verify(!busy.visible)
        var button = findChild(page, "button_ReadStartingList")
        click(button)
        tryCompare(sema.heldReading, "length", 1, 3000)
        verify(busy.visible && busy.running)
        spy.target = findChild(page, "selectionWorker")
        spy.signalName = "message"
        spy.clear()
        click(button)
        spy.wait(5000)   // the choice handed back and handled
        compare(sema.heldReading.length, 1)
        compare(stack.depth, 2)
        compare(sema.startListName, "Loaded before")
        sema.releaseReading()
        tryCompare(stack, "depth", 1, 3000)
        compare(sema.startListName, "Race B")
        compare(sema.startingListFiles, [screenDocuments.path("config/list.json")])
    }

    function test_starting_list_screen_reads_with_the_busy_indicator() {
        sema.holdReading = true
        screenDocuments.writeFile("config/list.json", startingList("Race C", [11, 12]))
        makeShell()
        var list = push("qrc:/menu/StartingList.qml", { formTitle: "StartingList", formParam: "",
                                                        objectName: screenDocuments.path("config/list.json") })
        var busy = findChild(list, "busyIndicator")
        verify(busy && busy.visible && busy.running)
        compare(list.entries.length, 0)
        sema.releaseReading()
        tryCompare(list, "reading", false, 3000)
        verify(!busy.visible)
        compare(list.entries.length, 2)
        compare(findChild(findChild(list, "entry_1"), "number").text, "Num 12")
    }

    // A screen left while its list is read cancels the reading: nothing is
    // loaded behind the user's back, and an .xls child is not waited for.
    function test_leaving_cancels_the_reading_data() {
        return [
            { tag: "import", url: "qrc:/menu/ImportStartingList.qml" },
            { tag: "list screen", url: "qrc:/menu/StartingList.qml" }
        ]
    }
    function test_leaving_cancels_the_reading(data) {
        sema.startListName = "Loaded before"
        sema.holdReading = true
        screenDocuments.writeFile("config/list.json", startingList("Race D", [7]))
        if (data.tag === "import") {
            var page = openImport(data.url, "custom")
            tryCompare(page.startingListModel, "count", 1, 5000)
            wait(100)
            click(findChild(page, "button_ReadStartingList"))
        } else {
            makeShell()
            push(data.url, { formTitle: "StartingList", formParam: "",
                             objectName: screenDocuments.path("config/list.json") })
        }
        tryCompare(sema.heldReading, "length", 1, 3000)
        var ticket = sema.lastTicket
        compare(sema.cancelledTickets, [])
        stack.pop()
        waitIdle()
        tryVerify(function() { return sema.cancelledTickets.indexOf(ticket) >= 0 }, 3000)
        sema.releaseReading()
        wait(100)
        compare(sema.startListName, "Loaded before")
        compare(sema.startingListFiles, [])
    }

    function test_internal_files_changed_refreshes_an_open_screen_data() {
        return [
            { tag: "sequences", url: "qrc:/menu/Import.qml", model: "importModel",
              before: sequence, after: sequence.replace("Heat start", "Renamed start"),
              name: "Heat start", renamed: "Renamed start", added: sequence.replace("Heat start", "Added") },
            { tag: "starting lists", url: "qrc:/menu/ImportStartingList.qml", model: "startingListModel",
              before: startingList("Race A", [1]), after: startingList("Race Z", [1]),
              name: "Race A", renamed: "Race Z", added: startingList("Added", [1]) }
        ]
    }
    function test_internal_files_changed_refreshes_an_open_screen(data) {
        screenDocuments.writeFile("config/a.json", data.before)
        var page = openImport(data.url, "custom")
        var model = page[data.model]
        tryCompare(model, "count", 1, 5000)
        compare(model.get(0).text, data.name)
        // A remote command overwrites the document and adds another.
        screenDocuments.writeFile("config/a.json", data.after)
        screenDocuments.writeFile("config/b.json", data.added)
        application.internalFilesChanged()
        tryVerify(function() { return model.count === 2 && model.get(0).text === data.renamed }, 5000)
        compare(model.get(1).text, "Added")
        // A removed document goes.
        screenDocuments.removeFile("config/a.json")
        application.internalFilesChanged()
        tryVerify(function() { return model.count === 1 && model.get(0).text === "Added" }, 5000)
    }

    function test_starting_list_screen_shows_the_file() {
        sema.startListName = "Loaded before"
        screenDocuments.writeFile("config/list.json", startingList("Race C", [11, 12, 13, 14, 15]))
        var page = openImport("qrc:/menu/ImportStartingList.qml", "custom")
        tryCompare(page.startingListModel, "count", 1, 5000)
        wait(100)
        longPress(findChild(page, "button_ReadStartingList"))
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        var list = stack.currentItem
        compare(list.objectName, screenDocuments.path("config/list.json"))
        compare(list.formTitle, "StartingList")
        tryCompare(list, "reading", false, 3000)
        compare(list.entries.length, 5)
        compare(list.pages, 2)
        var first = findChild(list, "entry_0")
        compare(findChild(first, "number").text, "Num 11")
        compare(findChild(first, "number").font.pixelSize, 16)
        verify(findChild(first, "number").font.bold)
        compare(findChild(first, "time").text, "10:00:00")
        compare(findChild(first, "date").text, "05/03/25")
        compare(findChild(first, "date").font.pixelSize, 15)
        var line = findChild(first, "line")
        compare(line.width, 72)
        compare(line.height, 1)
        verify(Qt.colorEqual(line.color, "#e9dd2f"))
        compare(first.width, 72)
        // Four to a page: the fifth on the second page.
        verify(findChild(list, "entry_3"))
        compare(list.listView.currentIndex, 0)
        click(findChild(list, "nextIcon"))
        compare(list.listView.currentIndex, 1)
        compare(findChild(findChild(list, "entry_4"), "number").text, "Num 15")
        // Looking does not load.
        compare(sema.startingListFiles.length, 0)
        compare(sema.startListName, "Loaded before")
        click(findChild(list, "backIcon"))
        compare(list.listView.currentIndex, 0)
        click(findChild(list, "backIcon"))
        tryCompare(stack, "depth", 2, 3000)
    }

    // A list numbered by formulas (=A1+1): shown and taken whole where the
    // book was saved with the formulas' results; where it was not, only up
    // to the first formula, and the import says at which row it ended.
    function test_a_list_numbered_by_formulas_data() {
        return [
            { tag: "saved with the results", book: "kept.xls", entries: 120, note: "" },
            { tag: "saved without", book: "kept_none.xls", entries: 1,
              note: "a formula without a saved result in row 2: open and save the file once" }
        ]
    }
    function test_a_list_numbered_by_formulas(data) {
        verify(screenDocuments.copyBook(data.book, "config/" + data.book))
        var page = openImport("qrc:/menu/ImportStartingList.qml", "custom")
        tryCompare(page.startingListModel, "count", 1, 5000)
        wait(100)
        longPress(findChild(page, "button_ReadStartingList"))
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        var list = stack.currentItem
        tryCompare(list, "reading", false, 10000)
        compare(list.entries.length, data.entries)
        click(findChild(list, "backIcon"))
        tryCompare(stack, "depth", 2, 3000)
        waitIdle()
        wait(100)
        click(findChild(page, "button_ReadStartingList"))
        tryCompare(sema.startingListFiles, "length", 1, 3000)
        tryCompare(stack, "depth", 1, 10000)
        compare(sema.startListName, data.book.replace(".xls", ""))
        compare(messageBox.shown, data.note ? [[data.note, 10000]] : [])
    }

    function test_starting_list_screen_of_a_file_that_is_no_list() {
        screenDocuments.writeFile("config/heat.json", sequence)
        makeShell()
        var list = push("qrc:/menu/StartingList.qml", { formTitle: "StartingList", formParam: "",
                                                        objectName: screenDocuments.path("config/heat.json") })
        tryCompare(list, "reading", false, 3000)
        compare(list.entries.length, 0)
        compare(list.pages, 0)
        verify(!findChild(list, "entry_0"))
    }

    function test_a_sequence_file_opens_data() {
        return [
            { tag: "choosing runs it", long: false, objectName: "HandleSequence", title: "Heat start" },
            { tag: "a long press shows its intervals", long: true, objectName: "SemaSequence", title: "Sequence" }
        ]
    }
    function test_a_sequence_file_opens(data) {
        sema.calls = []
        screenDocuments.writeFile("config/heat.json", sequence)
        var page = openImport("qrc:/menu/Import.qml", "custom")
        tryCompare(page.importModel, "count", 1, 5000)
        wait(100)
        var path = screenDocuments.path("config/heat.json")
        var button = findChild(page, "button_" + path)
        verify(button)
        if (data.long)
            longPress(button)
        else
            click(button)
        tryCompare(stack, "depth", 3, 3000)
        waitIdle()
        var opened = stack.currentItem
        compare(opened.objectName, path)
        compare(opened.formTitle, data.title)
        verify(String(opened).indexOf(data.objectName) === 0, String(opened))
        verify(sema.calls.indexOf("readCustomSequenceFile " + path) >= 0, JSON.stringify(sema.calls))
    }
}
