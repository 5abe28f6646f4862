// The LED test page: whole-matrix colours, one driver at a time, reset.
// Every button first ends a continuous test.
import QtQuick 2.12

LedSingleTestForm {
    onTestButtonClicked: {
        sema.isShowingLedTest = false
        switch (name) {
        case "red":
            driverIndex = 0
            displayboard.fillRed()
            break
        case "green":
            driverIndex = 0
            displayboard.fillGreen()
            break
        case "blue":
            driverIndex = 0
            displayboard.fillBlue()
            break
        case "singleDriver":
            displayboard.fillSingleDrivers(driverIndex)
            driverIndex = (driverIndex + 1) % 16
            break
        case "reset":
            driverIndex = 0
            displayboard.reset()
            break
        }
    }
}
