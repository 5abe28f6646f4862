// The continuous LED test: one step per call, 22 steps per cycle (off, red,
// off, green, off, blue, then each of the 16 LED drivers alone).
#pragma once

namespace Vt {
namespace Korvex {
namespace UI {

class Displayboard;

class LedTest
{
public:
    explicit LedTest(Displayboard& displayboard);
    void nextSequence();

    int getState() const { return state; }
    int getDriverIndex() const { return driverIndex; }

private:
    Displayboard& displayboard;
    int state = 0;
    int driverIndex = 0;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
