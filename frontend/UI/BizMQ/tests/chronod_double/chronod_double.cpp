/*
 * Runs a REP socket and an XPUB socket on one worker thread, which test threads reach only through
 * state guarded by a mutex and an atomic stop flag. Requests read by answer() go into a recorded
 * list that the query methods copy out. Published events wait in a queue which the serve() loop
 * drains, and the XPUB socket's own incoming messages keep the set of prefixes that subscribed()
 * searches. A test that needs an event delivered calls waitSubscribed() before publish(), since a
 * publishing socket drops what nobody subscribes to. Destruction flushes the queue, sends the
 * farewell and then closes the sockets.
 */
#include "chronod_double.h"

namespace kv8test {

ChronodDouble::ChronodDouble(ChronodDoubleOptions opts)
    : options(std::move(opts)), rep(context, zmq::socket_type::rep), pub(context, zmq::socket_type::xpub)
{
    // With zero linger a close does not wait for a peer that has gone; sayFarewell() later raises
    // the value for the event socket alone.
    rep.set(zmq::sockopt::linger, 0);
    pub.set(zmq::sockopt::linger, 0);
    rep.bind(options.rpc);
    pub.bind(options.pub);
    rpcBound = rep.get(zmq::sockopt::last_endpoint);
    pubBound = pub.get(zmq::sockopt::last_endpoint);
    // Started last: ZeroMQ sockets must not be used by two threads at once, and from here on they
    // belong to serve().
    thread = std::thread([this] { serve(); });
}

ChronodDouble::ChronodDouble(const std::string &rpc, uint32_t dacCalib, int32_t rtcOffset)
    : ChronodDouble(ChronodDoubleOptions{rpc, "tcp://127.0.0.1:*", dacCalib, rtcOffset})
{
}

ChronodDouble::~ChronodDouble()
{
    // The loop notices the flag after its current pass, whose poll lasts at most 10 ms; the join
    // must come before the members that the thread uses are destroyed.
    stop = true;
    thread.join();
}

void ChronodDouble::setHandler(Handler h)
{
    std::lock_guard<std::mutex> lock(mutex);
    handler = std::move(h);
}

std::pair<std::string, std::string> ChronodDouble::simpleReply()
{
    return {"RPCSimpleResp", TuMessages::RPCSimpleResp().SerializeAsString()};
}

std::vector<ChronodRequest> ChronodDouble::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

std::vector<ChronodRequest> ChronodDouble::requestsNamed(const std::string &name) const
{
    std::vector<ChronodRequest> out;
    for (auto &r : requests())
        if (r.name == name)
            out.push_back(r);
    return out;
}

std::vector<TuMessages::GPSSetSync> ChronodDouble::gpsSetSyncs() const
{
    std::vector<TuMessages::GPSSetSync> out;
    for (auto &r : requestsNamed("GPSSetSync")) {
        TuMessages::GPSSetSync m;
        m.ParseFromString(r.payload);
        out.push_back(m);
    }
    return out;
}

std::vector<TuMessages::RPCRequestType> ChronodDouble::simpleRequests() const
{
    std::vector<TuMessages::RPCRequestType> out;
    for (auto &r : requestsNamed("RPCSimpleReq")) {
        TuMessages::RPCSimpleReq m;
        m.ParseFromString(r.payload);
        out.push_back(m.reqtype());
    }
    return out;
}

int ChronodDouble::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(seen.size());
}

bool ChronodDouble::waitRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so requests that came earlier count too; false
    // means the time ran out first.
    return changed.wait_for(lock, timeout, [&] { return seen.size() >= count; });
}

void ChronodDouble::publish(const google::protobuf::MessageLite &event)
{
    std::string name = event.GetTypeName();  // "TuMessages.EventGPSSync"
    // In "TuMessages.EventGPSSync" the last dot is at index 10, so 11 characters go and
    // "EventGPSSync" is left.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(0, dot + 1);
    publish(name, event.SerializeAsString());
}

void ChronodDouble::publish(const std::string &topic, const std::string &payload)
{
    std::lock_guard<std::mutex> lock(mutex);
    TuMessages::EventGPSSync sync;
    // Remembers the state for the farewell's old status. A payload that does not parse leaves it
    // as it was but is still queued.
    if (topic == "EventGPSSync" && sync.ParseFromString(payload))
        gpsSync = sync.new_status();
    outbox.emplace_back(topic, payload);
}

bool ChronodDouble::subscribed(const std::string &topic) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Subscriptions match by prefix as in ZeroMQ: "Event" covers "EventGPSSync", and an empty
    // prefix covers every topic.
    for (const auto &prefix : subscriptions)
        if (topic.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

bool ChronodDouble::waitSubscribed(const std::string &topic, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!subscribed(topic)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChronodDouble::serve()
{
    while (!stop) {
        zmq::pollitem_t items[] = {{static_cast<void *>(rep), 0, ZMQ_POLLIN, 0},
                                   {static_cast<void *>(pub), 0, ZMQ_POLLIN, 0}};
        // publish() does not wake the poll, so these 10 ms bound how long a queued event waits on
        // an idle loop.
        zmq::poll(items, 2, std::chrono::milliseconds(10));
        if (items[0].revents & ZMQ_POLLIN)
            answer();
        if (items[1].revents & ZMQ_POLLIN)
            handleSubscription();
        sendQueued();
    }
    // Events queued after the last pass still go out, and ahead of the farewell.
    sendQueued();
    sayFarewell();
}

// chronod switches its synchronisation off as it stops, and says so.
void ChronodDouble::sayFarewell()
{
    TuMessages::EventGPSSync farewell;
    {
        std::lock_guard<std::mutex> lock(mutex);
        farewell.set_old_status(gpsSync);
    }
    farewell.set_new_status(TuMessages::GPS_SYNC_STATUS_DISABLED);
    pub.send(zmq::buffer(std::string("EventGPSSync")), zmq::send_flags::sndmore);
    pub.send(zmq::buffer(farewell.SerializeAsString()), zmq::send_flags::none);
    // Sent before the sockets close: the subscribers get it as they would
    // chronod's, the close waits (briefly) for it to leave.
    pub.set(zmq::sockopt::linger, 1000);
}

void ChronodDouble::answer()
{
    std::vector<zmq::message_t> frames;
    do {
        zmq::message_t frame;
        if (!rep.recv(frame, zmq::recv_flags::dontwait))
            break;
        frames.push_back(std::move(frame));
    } while (frames.back().more());
    if (frames.empty())
        return;
    // A request of one frame gets an empty payload; frames after the second are ignored.
    ChronodRequest req{frames[0].to_string(), frames.size() > 1 ? frames[1].to_string() : std::string()};
    Handler h;
    {
        // The request is recorded before its reply leaves, so a client that has its answer finds
        // it counted. The handler is copied and called without the lock, so it may itself call
        // publish() or requests().
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(req);
        h = handler;
    }
    changed.notify_all();

    std::pair<std::string, std::string> reply;
    TuMessages::RPCSimpleReq simple;
    if (h) {
        reply = h(req);
    } else if (req.name == "RPCSimpleReq" && simple.ParseFromString(req.payload) &&
               simple.reqtype() == TuMessages::GET_CALIBRATION) {
        TuMessages::RespGetCalibration calibration;
        calibration.set_dac_calib(options.dacCalib);
        calibration.set_rtc_offset(options.rtcOffset);
        reply = {"RespGetCalibration", calibration.SerializeAsString()};
    } else {
        reply = simpleReply();
    }
    // Every request gets its answer, even a malformed one.
    rep.send(zmq::buffer(reply.first), zmq::send_flags::sndmore);
    // A REP socket must send its reply before it can receive the next request.
    rep.send(zmq::buffer(reply.second), zmq::send_flags::none);
}

void ChronodDouble::handleSubscription()
{
    zmq::message_t msg;
    while (pub.recv(msg, zmq::recv_flags::dontwait)) {
        if (msg.size() == 0)
            continue;
        // The first byte of an XPUB message is 1 for subscribe and 0 for unsubscribe, the rest is
        // the prefix. By default only the first subscription and the last cancellation of a prefix
        // are passed up, so a set is enough for several subscribers.
        const char *data = static_cast<const char *>(msg.data());
        std::string topic(data + 1, msg.size() - 1);
        std::lock_guard<std::mutex> lock(mutex);
        if (data[0] == 1)
            subscriptions.insert(topic);
        else if (data[0] == 0)
            subscriptions.erase(topic);
    }
}

void ChronodDouble::sendQueued()
{
    std::deque<std::pair<std::string, std::string>> out;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The swap keeps the lock short: sending happens without it, in the order of publishing.
        out.swap(outbox);
    }
    for (auto &[topic, payload] : out) {
        pub.send(zmq::buffer(topic), zmq::send_flags::sndmore);
        pub.send(zmq::buffer(payload), zmq::send_flags::none);
    }
}

}  // namespace kv8test
