// Export and deletion of the event logs.
import QtQuick 2.12
import veltrona.Lumora 1.0

MenuPage {
    id: exportForm
    objectName: "exportForm"

    FileSystemProxyModel { id: fileSystem }

    Column {
        anchors.centerIn: parent
        spacing: 10
        Repeater {
            model: [
                { name: "exportButton", label: (application.isExportRunning === true ? qsTr("EXPORTING...")
                                                                                       : qsTr("EXPORT"))
                                                + application.languageChanged },
                { name: "deleteButton", label: qsTr("DELETE") + application.languageChanged }
            ]
            Rectangle {
                objectName: modelData.name
                width: 180
                height: 65
                color: exportForm.isBrightVersion ? "#363636" : "#e9dd2f"
                Text {
                    anchors.fill: parent
                    text: modelData.label
                    color: exportForm.isBrightVersion ? "#e9dd2f" : "#363636"
                    font.pixelSize: 40
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 10
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (index === 0)
                            application.exportLogFiles(fileSystem.getPathString(false))
                        else
                            application.deleteLogFiles()
                    }
                }
            }
        }
    }
}
