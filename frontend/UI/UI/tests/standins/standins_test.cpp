// The parts of the stand-ins that hold logic of their own.
#include "Sema.h"
#include "SystemHw.h"


#include <gtest/gtest.h>

using namespace Vt::Korvex::UI;

namespace {

TEST(Sema, SettersSignalOnlyOnChange)
{
    Sema sema;
    int changes = 0;
    QObject::connect(&sema, &Sema::offModeChanged, [&] { ++changes; });
    sema.setOffMode(SemaEnum::SEMA_OFF_MODE_BLINKING_RED);
    EXPECT_EQ(changes, 0);
    sema.setOffMode(SemaEnum::SEMA_OFF_MODE_ON);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(sema.getNameFromSequenceType(1), QStringLiteral("NORDIK SKI"));
    EXPECT_TRUE(sema.getNameFromSequenceType(7).isEmpty());
}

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
