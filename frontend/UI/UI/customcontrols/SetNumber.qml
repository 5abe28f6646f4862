// Number editor: plus and minus step within min and max and wrap at the ends.
import QtQuick 2.12

Item {
    id: setNumber
    property var value
    property var min
    property var max
    property var step: 1
    property var minShowedValue
    property string suffix: ""
    property int verticalSpacing: 7

    implicitWidth: column.width
    implicitHeight: column.height

    function isSet(v) { return v !== undefined && v !== null }
    function increase() {
        if (!isSet(max))
            return
        if (value < max)
            value = Math.min(value + step, max)
        else if (isSet(min))
            value = min
    }
    function decrease() {
        if (!isSet(min))
            return
        if (value > min)
            value = Math.max(value - step, min)
        else if (isSet(max))
            value = max
    }
    readonly property string shownText: !isSet(value) ? ""
        : ((isSet(minShowedValue) && value < minShowedValue ? minShowedValue : value) + suffix)

    ValueColumn {
        id: column
        anchors.centerIn: parent
        textWidth: 200
        fit: true
        verticalSpacing: setNumber.verticalSpacing
        text: setNumber.shownText
        onPlus: setNumber.increase()
        onMinus: setNumber.decrease()
    }
}
