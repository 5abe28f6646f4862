// The entries of one starting-list file (objectName is its path), as stored;
// the list loaded in the start light stays as it is. The file is read (a
// spreadsheet converted) on the start light's worker: the page answers
// meanwhile and shows the busy indicator.
import QtQuick 2.12
import veltrona.Lumora 1.0

StartingListForm {
    id: startingListPage

    reading: true
    // Cancels the reading when the page goes away first.
    property int readTicket: 0

    backIcon.source: listView.currentIndex > 0 ? getImage("arrowLeft") : getImage("close")
    nextIcon.visible: pages > 1
    nextIcon.source: listView.currentIndex < pages - 1 ? getImage("arrowRight") : getImage("close")

    onBackIconClicked: {
        if (listView.currentIndex > 0)
            listView.setCurrentIndex(listView.currentIndex - 1)
        else
            mainForm.menuPressed()
    }
    onNextIconClicked: {
        if (listView.currentIndex < pages - 1)
            listView.setCurrentIndex(listView.currentIndex + 1)
        else
            mainForm.menuPressed()
    }
    onFunctionButtonPressed: {
        if (event.key === LumoraEnum.QKEY_MENU) {
            event.accepted = true
            mainForm.menuPressed()
        }
    }

    Connections {
        target: sema
        function onStartingListRead(fileName, list) {
            if (fileName !== startingListPage.objectName)
                return
            startingListPage.entries = list && list.startingList ? list.startingList : []
            startingListPage.reading = false
        }
    }

    Component.onCompleted: readTicket = sema.readStartingListForScreen(objectName)
    Component.onDestruction: {
        if (reading)
            sema.cancelStartingListWork(readTicket)
    }
}
