// The intervals of one sequence: objectName is its type number, or else the
// path of a sequence file, loaded as the custom sequence.
import QtQuick 2.12
import veltrona.Lumora 1.0

SemaSequenceForm {
    id: semaSequence

    // A file is read off this thread, as the custom sequence: its intervals
    // are shown once it is in.
    function open() {
        var type = parseInt(objectName, 10)
        if (String(type) === objectName)
            load(type)
        else
            sema.readCustomSequenceFile(objectName)
    }

    function load(type) {
        var times = sema.getListIntervalTime(type)
        var colors = sema.getListIntervalColor(type)
        var sounds = sema.getListIntervalSound(type)
        var falseStarts = sema.getListIntervalIsFalseStartWindow(type)
        intervals.clear()
        for (var i = 0; i < times.length; ++i)
            intervals.append({ time: String(times[i]), color: sema.getStringColor(colors[i]),
                               sound: sema.getStringSound(sounds[i]),
                               falseStart: falseStarts[i] ? qsTr("False") : qsTr("No False") })
    }

    onBackIconClicked: {
        if (intervalView.currentIndex > 0)
            intervalView.setCurrentIndex(intervalView.currentIndex - 1)
        else
            mainForm.menuPressed()
    }
    onNextIconClicked: {
        if (intervalView.currentIndex < pages - 1)
            intervalView.setCurrentIndex(intervalView.currentIndex + 1)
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
        function onCustomSequenceFileRead(fileName, ok) {
            if (fileName === semaSequence.objectName)
                semaSequence.load(SemaEnum.SEMA_SEQUENCE_CUSTOM)
        }
    }

    Component.onCompleted: open()
}
