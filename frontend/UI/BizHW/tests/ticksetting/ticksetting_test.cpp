// setTuTimestamp goes to the timing daemon as SetTickTime; a refusal is
// false. Runs in its own network namespace (port 6000).
#include "BizHW.h"

#include "timing_unit.pb.h"

#include <QCoreApplication>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

using Vt::Korvex::BizHW::setTuTimestamp;

namespace {

// Answers registrations and records tick settings; refuses them when told.
class ChronodDouble
{
public:
    ChronodDouble()
    {
        socket_.bind("tcp://127.0.0.1:6000");
        thread_ = std::thread([this] { loop(); });
    }
    ~ChronodDouble()
    {
        stop_ = true;
        thread_.join();
    }

    std::atomic<bool> refuse{false};
    std::atomic<int> delayMs{0};
    std::vector<TuMessages::SetTickTime> settings()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return settings_;
    }

private:
    void loop()
    {
        while (!stop_) {
            zmq::pollitem_t item{static_cast<void*>(socket_), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(20));
            if (!(item.revents & ZMQ_POLLIN))
                continue;
            zmq::message_t type, body;
            (void)socket_.recv(type);
            if (type.more())
                (void)socket_.recv(body);
            while (socket_.get(zmq::sockopt::rcvmore)) {
                zmq::message_t rest;
                (void)socket_.recv(rest);
            }
            const std::string name = type.to_string();
            if (name == "SetTickTime") {
                TuMessages::SetTickTime m;
                m.ParseFromArray(body.data(), static_cast<int>(body.size()));
                std::lock_guard<std::mutex> lock(mutex_);
                settings_.push_back(m);
            }
            if (name == "SetTickTime" && delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            if (name == "SetTickTime" && refuse) {
                TuMessages::RPCError error;
                error.set_reqtype(TuMessages::TU_CMD_SETTICKTIME);
                error.set_message("refused");
                send("RPCError", error.SerializeAsString());
            } else {
                TuMessages::RPCSimpleResp ok;
                send("RPCSimpleResp", ok.SerializeAsString());
            }
        }
    }
    void send(const std::string& type, const std::string& body)
    {
        socket_.send(zmq::buffer(type), zmq::send_flags::sndmore);
        socket_.send(zmq::buffer(body), zmq::send_flags::none);
    }

    zmq::context_t ctx_{1};
    zmq::socket_t socket_{ctx_, zmq::socket_type::rep};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<TuMessages::SetTickTime> settings_;
};

TEST(TickSetting, GoesToTheTimingDaemon)
{
    ChronodDouble chronod;
    EXPECT_TRUE(setTuTimestamp(88000000000000LL, -50000, false));
    EXPECT_TRUE(setTuTimestamp(89000000000000LL, 0, true));
    chronod.refuse = true;
    EXPECT_FALSE(setTuTimestamp(1, 2, false));

    const auto settings = chronod.settings();
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0].absolute_ticks(), 88000000000000LL);
    EXPECT_EQ(settings[0].relative_ticks(), -50000);
    EXPECT_FALSE(settings[0].use_absolute());
    EXPECT_EQ(settings[1].absolute_ticks(), 89000000000000LL);
    EXPECT_TRUE(settings[1].use_absolute());
}

TEST(TickSetting, ReadersNeverWaitForTheTimingDaemon)
{
    ChronodDouble chronod;
    chronod.delayMs = 3000;
    std::thread setter([] { EXPECT_TRUE(setTuTimestamp(88000000000000LL, 0, true)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // What the scheduler, the clock and event stamps call meanwhile.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Vt::Korvex::BizHW::tuTimestamp();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << "read " << i << " waited for the setting";
    }
    setter.join();
    EXPECT_EQ(chronod.settings().size(), 1u);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Longer than the double's slow answer, so the slow setting succeeds.
    app.setProperty("MQ_TIMEOUT", 5000);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
