#pragma once
// A stand-in for chronod: its request port records every request and
// answers it at once (RPCSimpleResp, or the stored calibration for
// GET_CALIBRATION, or what a handler gives), and its event port publishes
// what the test asks for (EventGPSSync, the calibration events, ...).
// One thread of its own serves both sockets. On its way out it says what
// chronod says as it stops: EventGPSSync from the last state it published
// to "disabled", delivered before its sockets close.

#include "timing_unit.pb.h"

#include <google/protobuf/message_lite.h>
#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv8test {

struct ChronodRequest {
    std::string name;     // type name frame, e.g. "GPSSetSync"
    std::string payload;  // serialized message
};

struct ChronodDoubleOptions {
    // chronod's fixed ports on loopback, as the programs under test expect
    // them (inside a private network namespace); "tcp://127.0.0.1:*" for any.
    std::string rpc = "tcp://127.0.0.1:6000";
    std::string pub = "tcp://127.0.0.1:6001";
    uint32_t dacCalib = 0;
    int32_t rtcOffset = 0;

    // Ports chosen by the system, for tests outside a private namespace.
    static ChronodDoubleOptions anyPorts(uint32_t dac = 0, int32_t rtc = 0)
    {
        return {"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", dac, rtc};
    }
};

class ChronodDouble {
public:
    // Reply frames (type name, payload) for a request.
    using Handler = std::function<std::pair<std::string, std::string>(const ChronodRequest &)>;

    explicit ChronodDouble(ChronodDoubleOptions options = {});
    // A request port at `rpc` (events on any port), answering GET_CALIBRATION
    // with these values.
    explicit ChronodDouble(const std::string &rpc, uint32_t dacCalib = 0, int32_t rtcOffset = 0);
    ~ChronodDouble();
    ChronodDouble(const ChronodDouble &) = delete;
    ChronodDouble &operator=(const ChronodDouble &) = delete;

    std::string endpoint() const { return rpcBound; }  // the request port
    std::string pubEndpoint() const { return pubBound; }

    // Replaces the default answers; called on the double's thread.
    void setHandler(Handler handler);
    static std::pair<std::string, std::string> simpleReply();

    // Every request in arrival order; and decoded views of them.
    std::vector<ChronodRequest> requests() const;
    std::vector<ChronodRequest> requestsNamed(const std::string &name) const;
    std::vector<TuMessages::GPSSetSync> gpsSetSyncs() const;
    // The type of every RPCSimpleReq (CHECK_CALIBRATION, EXEC_CALIBRATION,
    // STOP_CALIBRATION, GET_CALIBRATION, ...).
    std::vector<TuMessages::RPCRequestType> simpleRequests() const;
    int requestCount() const;
    // Waits (bounded) until `count` requests have come.
    bool waitRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Publishes the event under its type name ("EventGPSSync",
    // "EventCalibStatus", ...), as chronod does.
    void publish(const google::protobuf::MessageLite &event);
    void publish(const std::string &topic, const std::string &payload);
    // True once some subscriber's subscription covers the topic: events
    // published after that reach it.
    bool subscribed(const std::string &topic) const;
    bool waitSubscribed(const std::string &topic, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void serve();
    void sendQueued();
    void handleSubscription();
    void answer();
    void sayFarewell();

    ChronodDoubleOptions options;
    zmq::context_t context;
    zmq::socket_t rep;
    zmq::socket_t pub;  // XPUB: it tells which topics are subscribed
    std::string rpcBound, pubBound;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Handler handler;
    std::vector<ChronodRequest> seen;
    std::deque<std::pair<std::string, std::string>> outbox;
    std::set<std::string> subscriptions;
    TuMessages::GPSSyncStatus gpsSync = TuMessages::GPS_SYNC_STATUS_DISABLED;  // as last published

    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace kv8test
