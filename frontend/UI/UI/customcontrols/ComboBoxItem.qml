// List chooser: plus and minus step through the model's elements, wrapping.
import QtQuick 2.12

Item {
    id: comboBox
    property var model
    property int itemIndex: 0
    property var initialValue
    property int verticalSpacing: 7
    signal valueChanged(var value)

    implicitWidth: column.width
    implicitHeight: column.height

    function count() { return model ? model.count : 0 }
    function element(i) { return model && i >= 0 && i < count() ? model.get(i) : null }
    function step(delta) {
        var n = count()
        if (n === 0)
            return
        itemIndex = (itemIndex + delta + n) % n
        valueChanged(element(itemIndex).value)
    }

    Component.onCompleted: {
        if (initialValue === undefined || initialValue === null)
            return
        for (var i = 0; i < count(); ++i) {
            if (element(i).value === initialValue) {
                itemIndex = i
                break
            }
        }
    }

    ValueColumn {
        id: column
        anchors.centerIn: parent
        textWidth: 260
        fit: true
        verticalSpacing: comboBox.verticalSpacing
        text: { var e = comboBox.element(comboBox.itemIndex); return e ? e.text : "" }
        onPlus: comboBox.step(1)
        onMinus: comboBox.step(-1)
    }
}
