// The connection check with its real one-second attempts, once.

#include <gtest/gtest.h>

#include "connchannel.h"
#include "hubd_double.h"
#include "qt_test_env.h"

using Vt::Korvex::BizMQ::ConnChannel;

TEST(ConnChannelSlow, TenSecondsAgainstASilentChannelMakeElevenAttempts) {
    kv8test::HubdDoubleOptions opt;
    opt.eventPort = opt.routerPort = opt.netPort = opt.btPort = 0;
    kv8test::HubdDouble hub(opt);
    ConnChannel channel(hub.channel(), QStringLiteral("127.0.0.1"));
    std::string echoed;
    QObject::connect(&channel, &ConnChannel::onDataRx,
                     [&](uint32_t, const protoHubd::intf::DataPacket& p) { echoed = p.data(); });
    // Silent hubd, and everything sent before seen by the double: once
    // setAnswerConnCheck returns no answer is on its way but those sent, and
    // the double echoes a packet behind them, so its echo comes after them
    // too. (Counting the answers on both sides would not do: one the double
    // sends before the channel's subscription has reached it is counted
    // there and never arrives.)
    auto flush = [&](const std::string& marker) {
        hub.setAnswerConnCheck(false);
        channel.write(marker, 0);
        ASSERT_TRUE(hubtest::waitUntil([&] { return echoed == marker; }));
    };
    ASSERT_TRUE(channel.awaitConnection(10000));
    ASSERT_NO_FATAL_FAILURE(flush("first"));
    const size_t before = hub.connChecksSeen();
    EXPECT_FALSE(channel.awaitConnection(10000));
    hub.setAnswerConnCheck(true);
    size_t behind = 0;
    ASSERT_TRUE(hubtest::waitUntil([&] {
        ++behind;
        return channel.awaitConnection(-999);
    }));
    ASSERT_NO_FATAL_FAILURE(flush("second"));
    EXPECT_EQ(hub.connChecksSeen() - before, 11 + behind);
}
