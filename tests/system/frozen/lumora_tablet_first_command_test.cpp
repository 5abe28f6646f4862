// A tablet that writes the moment it pairs: the real Lumora and hubd, the
// BlueZ stand-in on a private bus, the tablet played by btcentral. Its
// commands reach hubd before Lumora has routed the new Bluetooth port (it
// learns of the port from hubd's event and routes it on its worker), and
// every one of them is acknowledged and answered, in the order sent.
#include "frozen_device.h"

#include <gtest/gtest.h>

using namespace frozentest;

namespace {

std::string command(const std::string& id)
{
    return "\t{\"Data\":[],\"Header\":{\"ID\":\"" + id + "\",\"Section\":\"GetVersionNumber\",\"Type\":\"Sema\"}}\x02";
}

TEST(TabletFirstCommand, CommandsWrittenTheMomentTheTabletPairsAreAllAnswered)
{
    Device device(buildPaths());
    ASSERT_EQ(device.prepare(), "");
    ASSERT_EQ(device.start(), "");
    ASSERT_TRUE(device.hasTablet()) << "no private bus: python3-dbusmock missing";
    device.startLumora("CurrentLanguage=0\n");
    ASSERT_EQ(device.lumoraUp(), "");

    // A batch of commands, some 2 KB: a hundred writes of 20 bytes, one
    // after the other as fast as the central gets them through.
    constexpr int kCommands = 20;
    std::vector<std::string> ids;
    std::string batch;
    for (int i = 0; i < kCommands; ++i) {
        ids.push_back("first-" + std::to_string(i));
        batch += command(ids.back());
    }
    // Queued together: the tablet connects, pairs and writes without a pause.
    const auto sentAt = Clock::now();
    ASSERT_TRUE(device.toTablet("connect"));
    ASSERT_TRUE(device.toTablet("pair 123456"));
    ASSERT_TRUE(device.toTablet("send " + batch));

    const auto acks = [&] {
        std::vector<std::string> got;
        for (const std::string& f : device.tabletFrames())
            if (jsonText(f, "Type") == "SemaACK")
                got.push_back(jsonText(f, "ID"));
        return got;
    };
    const bool all = waitUntil([&] { return acks().size() >= static_cast<size_t>(kCommands); }, 30s, 50ms);
    std::printf("[  tablet  ] %zu of %d commands acknowledged, %.0f ms after the tablet connected\n", acks().size(),
                kCommands, msBetween(sentAt, Clock::now()));
    EXPECT_TRUE(all) << "tablet:\n" << tail(device.tabletLog(), 40) << "\nLumora:\n" << tail(device.lumoraLog());
    // Each command once, in the order written; the first among them.
    EXPECT_EQ(acks(), ids);
    // And each answered.
    EXPECT_TRUE(waitUntil(
        [&] {
            int replies = 0;
            for (const std::string& f : device.tabletFrames())
                replies += jsonText(f, "Section") == "GetVersionNumber" && f.find("\"VersionNumber\"") != std::string::npos;
            return replies == kCommands;
        },
        10s))
        << tail(device.tabletLog(), 40);
    EXPECT_TRUE(device.lumora.pid > 0 && kill(device.lumora.pid, 0) == 0);
    device.stop();
}

}  // namespace
