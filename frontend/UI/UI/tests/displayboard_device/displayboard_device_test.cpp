// The renderer against the simulated driver's "ledmem" file: what the
// firmware shows, and a latch the firmware leaves unanswered.
#include "Displayboard.h"

#include "tu_attrfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

using namespace Vt::Korvex;
using namespace Vt::Korvex::UI;

namespace {

class DisplayboardDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ledmem-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        driver.SetAckTimeout(std::chrono::milliseconds(50));
        fs.Mount(dir);
    }
    void TearDown() override
    {
        fs.Unmount();
        rmdir(dir.c_str());
    }
    std::unique_ptr<BizHW::LedMatrixSink> device() { return std::make_unique<BizHW::LedMemDevice>(dir + "/ledmem"); }

    std::shared_ptr<tusim::TickCounter> ticks = std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
    tusim::TuConfigDriver driver{ticks};
    tusim::TuAttrFs fs{driver};
    std::string dir;
};

TEST_F(DisplayboardDeviceTest, PictureIsShownOnlyAfterTheLatch)
{
    BizHW::BizDisplayboard device(16, 48, this->device());
    QList<QVariant> pixels;
    for (int i = 0; i < 768; ++i)
        pixels << (i == 49 ? 7 : 0);
    // Write without the latch: in the mask, not on the matrix.
    BizHW::LedMemDevice raw(dir + "/ledmem");
    unsigned char bytes[768] = {};
    bytes[49] = 7;
    ASSERT_TRUE(raw.write(bytes, 768));
    EXPECT_EQ(driver.LedMask()[49], 7);
    EXPECT_EQ(driver.ShownMatrix()[49], 0);
    EXPECT_TRUE(device.setMatrix(0, pixels));
    EXPECT_EQ(driver.ShownMatrix()[49], 7) << "row 1, column 1 white";
    EXPECT_EQ(driver.Latches(), 1u);
}

// The firmware leaves latches unanswered: the writer tries again by itself,
// once a second, and the picture is shown once the firmware answers.
TEST_F(DisplayboardDeviceTest, UnansweredLatchIsRetried)
{
    Displayboard board(device());
    board.fillRect(0, 0, 48, 16, DisplayboardEnum::DISP_COLOR_RED, true);
    ASSERT_TRUE(board.waitForMatrix(5000));
    ASSERT_EQ(driver.ShownMatrix()[0], DisplayboardEnum::DISP_COLOR_RED);

    driver.SetUnanswered({0x100});
    driver.ClearRequests();
    board.fillRect(0, 0, 48, 16, DisplayboardEnum::DISP_COLOR_GREEN, false);
    EXPECT_TRUE(board.refresh(0)) << "handed to the writer";
    // Each unanswered latch is over before the next is asked for: the
    // writer kept the picture after the first two and asks a third time.
    const auto latches = [&] {
        const auto r = driver.Requests();
        return std::count(r.begin(), r.end(), tusim::TuConfigDriver::kLedLatchCode);
    };
    for (int i = 0; i < 1000 && latches() < 3; ++i)
        usleep(10000);
    ASSERT_GE(latches(), 3) << "tried again, a second apart";
    EXPECT_TRUE(board.getIsChanged()) << "the firmware did not take the picture";
    EXPECT_FALSE(board.refresh(0)) << "nothing new";
    EXPECT_EQ(driver.ShownMatrix()[0], DisplayboardEnum::DISP_COLOR_RED);
    EXPECT_LE(driver.Latches(), 1u) << "the refusals are not shown";

    driver.SetUnanswered({});
    ASSERT_TRUE(board.waitForMatrix(3000)) << "shown by the writer's retry";
    EXPECT_EQ(driver.ShownMatrix()[0], DisplayboardEnum::DISP_COLOR_GREEN);
    EXPECT_FALSE(board.getIsChanged());
}

}  // namespace
