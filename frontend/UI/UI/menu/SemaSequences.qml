// The built-in sequences of one family (formParam "SK", "RA" or "UH"): a
// press runs one, a long press shows its intervals.
import QtQuick 2.12
import veltrona.Lumora 1.0

MenuPage {
    id: formSemaSequences

    readonly property string sequence: formParam === undefined || formParam === null ? "" : String(formParam)
    readonly property var families: ({
        "SK": [SemaEnum.SEMA_SEQUENCE_ALPINE_SKI, SemaEnum.SEMA_SEQUENCE_NORDIC_SKI],
        "RA": [SemaEnum.SEMA_SEQUENCE_RALLY, SemaEnum.SEMA_SEQUENCE_SHAKEDOWN],
        "UH": [SemaEnum.SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN, SemaEnum.SEMA_SEQUENCE_UPHILL_COUNTDOWN]
    })

    pageLoader.sourceComponent: sequencesModel

    Component {
        id: sequencesModel
        ListModel {
            property var actions: ({})
            property var reload: ({})
            Component.onCompleted: {
                var types = formSemaSequences.families[formSemaSequences.sequence] || []
                for (var i = 0; i < types.length; ++i) {
                    var name = sema.getNameFromSequenceType(types[i])
                    append({ name: String(types[i]), text: name, title: name, menuTitle: "", image: "sequence",
                             page: "qrc:/menu/HandleSequence.qml", listModel: "", param: "", back: "", form: "" })
                }
            }
        }
    }

    onButtonLongPressed: {
        var m = model()
        if (!m || index < 0 || index >= m.count)
            return
        var e = m.get(index)
        stack.push("qrc:/menu/SemaSequence.qml", { formMenuTitle: qsTr("Sequence"), formTitle: e.title,
                                                   formParam: "", objectName: e.name, pageSource: "" })
    }
}
