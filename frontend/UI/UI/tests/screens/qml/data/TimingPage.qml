import QtQuick 2.12
import "qrc:/menu"

MenuPage {
    property int page: 0
    property int poppingCount: 0
    onPopping: poppingCount++
}
