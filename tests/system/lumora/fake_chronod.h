// A minimal chronod for Lumora's process tests and benchmark: answers every
// request on its port at once (RPCSimpleResp, or the stored calibration),
// so start-up does not wait out the time-out of a missing daemon.
#pragma once

#include "timing_unit.pb.h"

#include <zmq.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeChronod
{
public:
    explicit FakeChronod(const std::string& endpoint = "tcp://127.0.0.1:6000", uint32_t dac = 0, int32_t rtc = 0)
        : socket(context, zmq::socket_type::rep), dacCalib(dac), rtcOffset(rtc)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, 50);
        socket.bind(endpoint);
        bound = socket.get(zmq::sockopt::last_endpoint);
        thread = std::thread([this] { serve(); });
    }
    ~FakeChronod()
    {
        stop = true;
        thread.join();
    }
    std::string endpoint() const { return bound; }
    int requests() const { return count.load(); }
    // Every request's type name and payload, in arrival order.
    std::vector<std::pair<std::string, std::string>> received() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    void serve()
    {
        while (!stop) {
            std::vector<zmq::message_t> frames;
            zmq::message_t frame;
            if (!socket.recv(frame))
                continue;
            frames.push_back(std::move(frame));
            while (frames.back().more()) {
                zmq::message_t next;
                if (!socket.recv(next))
                    break;
                frames.push_back(std::move(next));
            }
            ++count;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(frames[0].to_string(), frames.size() > 1 ? frames[1].to_string() : std::string());
            }
            std::string name = "RPCSimpleResp", payload;
            TuMessages::RPCSimpleReq simple;
            if (frames.size() == 2 && frames[0].to_string() == "RPCSimpleReq" &&
                simple.ParseFromArray(frames[1].data(), static_cast<int>(frames[1].size())) &&
                simple.reqtype() == TuMessages::GET_CALIBRATION) {
                TuMessages::RespGetCalibration calibration;
                calibration.set_dac_calib(dacCalib);
                calibration.set_rtc_offset(rtcOffset);
                name = "RespGetCalibration";
                calibration.SerializeToString(&payload);
            } else {
                TuMessages::RPCSimpleResp reply;
                reply.SerializeToString(&payload);
            }
            socket.send(zmq::buffer(name), zmq::send_flags::sndmore);
            socket.send(zmq::buffer(payload), zmq::send_flags::none);
        }
    }

    zmq::context_t context;
    zmq::socket_t socket;
    std::string bound;
    uint32_t dacCalib;
    int32_t rtcOffset;
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;
    std::thread thread;
};
