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
    size_t answers = 0;
    std::string echoed;
    QObject::connect(&channel, &ConnChannel::onConnCheck, [&] { ++answers; });
    QObject::connect(&channel, &ConnChannel::onDataRx,
                     [&](uint32_t, const protoHubd::intf::DataPacket& p) { echoed = p.data(); });
    // Silent hubd, answers in flight taken in, and everything sent before
    // seen by the double (a packet behind it has come back).
    auto flush = [&](const std::string& marker) {
        hub.setAnswerConnCheck(false);
        ASSERT_TRUE(hubtest::waitUntil([&] { return answers == hub.connCheckAnswers(); }));
        channel.write(marker, 0);
        ASSERT_TRUE(hubtest::waitUntil([&] { return echoed == marker; }));
    };
    ASSERT_TRUE(channel.awaitConnection(10000));
    flush("first");
    const size_t before = hub.connChecksSeen();
    EXPECT_FALSE(channel.awaitConnection(10000));
    hub.setAnswerConnCheck(true);
    size_t behind = 0;
    ASSERT_TRUE(hubtest::waitUntil([&] {
        ++behind;
        return channel.awaitConnection(-999);
    }));
    flush("second");
    EXPECT_EQ(hub.connChecksSeen() - before, 11 + behind);
}
