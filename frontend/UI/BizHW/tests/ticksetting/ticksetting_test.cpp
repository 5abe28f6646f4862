// setTuTimestamp goes to the timing daemon as SetTickTime; a refusal is
// false; settings of two threads reach the daemon side by side. Runs in its
// own network namespace (port 6000).
#include "BizHW.h"

#include "timing_unit.pb.h"

#include <QCoreApplication>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <condition_variable>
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

// Takes every request as it comes and holds all answers until released, as
// a timing daemon busy with a slow attribute write would (from the client's
// side): what a caller waits for is its own answer only.
class HoldingChronod
{
public:
    HoldingChronod()
    {
        socket_.set(zmq::sockopt::linger, 0);
        socket_.bind("tcp://127.0.0.1:6000");
        thread_ = std::thread([this] { loop(); });
    }
    ~HoldingChronod()
    {
        release();
        stop_ = true;
        thread_.join();
    }
    bool waitRequests(size_t n, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pending_.size() + answered_ >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }

private:
    void loop()
    {
        while (!stop_) {
            zmq::pollitem_t item{static_cast<void*>(socket_), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(10));
            if (item.revents & ZMQ_POLLIN) {
                // The envelope (peer id, the request id of a correlating
                // client, the empty delimiter), then type and body.
                std::vector<zmq::message_t> frames;
                do {
                    zmq::message_t frame;
                    (void)socket_.recv(frame);
                    frames.push_back(std::move(frame));
                } while (frames.back().more());
                std::lock_guard<std::mutex> lock(mutex_);
                pending_.push_back(std::move(frames));
                changed_.notify_all();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            while (!held_ && !pending_.empty()) {
                auto& frames = pending_.front();
                for (auto& frame : frames) {
                    const bool delimiter = frame.size() == 0;
                    socket_.send(frame, zmq::send_flags::sndmore);
                    if (delimiter)
                        break;
                }
                TuMessages::RPCSimpleResp ok;
                socket_.send(zmq::buffer(std::string("RPCSimpleResp")), zmq::send_flags::sndmore);
                socket_.send(zmq::buffer(ok.SerializeAsString()), zmq::send_flags::none);
                pending_.pop_front();
                ++answered_;
            }
        }
    }

    zmq::context_t ctx_{1};
    zmq::socket_t socket_{ctx_, zmq::socket_type::router};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<zmq::message_t>> pending_;
    size_t answered_ = 0;
    bool held_ = true;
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

// The wireless synchronisation's shift (the command thread) and the clock
// setting worker may set at the same time: the second setting's request
// reaches the daemon while the first one's answer is still held.
TEST(TickSetting, SettingsOfTwoThreadsGoSideBySide)
{
    // Far beyond the wait below: the first setting cannot end by its time-out.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    HoldingChronod chronod;
    std::atomic<int> succeeded{0};
    std::thread first([&] { succeeded += setTuTimestamp(88000000000000LL, 0, true); });
    ASSERT_TRUE(chronod.waitRequests(1, std::chrono::seconds(10)));
    std::thread second([&] { succeeded += setTuTimestamp(0, -50000, false); });
    EXPECT_TRUE(chronod.waitRequests(2, std::chrono::seconds(10))) << "the second setting waited for the first";
    chronod.release();
    first.join();
    second.join();
    EXPECT_EQ(succeeded, 2);
    qApp->setProperty("MQ_TIMEOUT", 5000);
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
