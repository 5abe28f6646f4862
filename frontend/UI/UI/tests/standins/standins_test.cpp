// The parts of the stand-ins that hold logic of their own.
#include "SystemHw.h"


#include <gtest/gtest.h>

using namespace Vt::Korvex::UI;

namespace {

TEST(SystemHw, RecordsOutputsWithoutDrivingAnything)
{
    SystemHw hw;
    hw.setDigitalPin(1000, 3, 0);
    hw.setDigitalPin(26000, 0, 1);
    hw.disableDigitalOut();
    hw.setSound(1250, 300);
    hw.linuxShutDown();
    EXPECT_EQ(hw.outputMask, 2u);
    ASSERT_EQ(hw.digitalPinCalls.size(), 2);
    EXPECT_EQ(hw.digitalPinCalls[1].time, 26000);
    EXPECT_EQ(hw.disableDigitalOutCount, 1);
    EXPECT_EQ(hw.tones.value(0), qMakePair(1250u, 300u));
    EXPECT_EQ(hw.shutDownRequests, 1);
}

}  // namespace
