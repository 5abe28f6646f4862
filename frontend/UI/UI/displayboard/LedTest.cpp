/*
 * Steps a Displayboard through its test pictures: states 0 to 5 each advance by one, then state 6
 * holds while driverIndex runs from 0 to 15, and the wrap back to 0 restarts the cycle.
 */
#include "LedTest.h"

#include "Displayboard.h"

namespace Vt {
namespace Korvex {
namespace UI {

LedTest::LedTest(Displayboard& displayboard) : displayboard(displayboard) {}

void LedTest::nextSequence()
{
    switch (state) {
    case 0:
    case 2:
    case 4:
        displayboard.reset(true);
        break;
    case 1:
        displayboard.fillRed();
        break;
    case 3:
        displayboard.fillGreen();
        break;
    case 5:
        displayboard.fillBlue();
        break;
    default:
        displayboard.fillSingleDrivers(driverIndex);
        driverIndex = (driverIndex + 1) % 16;
        if (driverIndex == 0)
            state = 0;
        return;
    }
    ++state;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
