#pragma once
// A small stand-in for hubd: one-frame Request/Reply servers for the router,
// network and Bluetooth services, the event relay, and one data channel
// with a link routed to it that answers "ConnCheck" as a connector does (the
// check's id repeated) and echoes data packets.
// Everything runs on one thread of its own; the test thread scripts it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message_lite.h>
#include <zmq.hpp>

#include "hubd_router.pb.h"

namespace kv8test {

using Frames = std::vector<std::string>;

enum class HubdService { Router, Net, Bt };

struct HubdDoubleOptions {
    std::string host = "127.0.0.1";
    // Fixed ports of hubd; a port of 0 leaves that server out, so tests
    // outside a private network namespace can use the data channel alone.
    int eventPort = 9001;
    int routerPort = 9002;
    int netPort = 9004;
    int btPort = 9008;
    protoHubd::router::ChannelId channelId = protoHubd::router::SERVER_TCP;
    std::string channelName = "SERVER_TCP";
    uint32_t linkId = 1001;  // the "SRCINTF:" id the channel answers under
};

class HubdDouble {
public:
    // Given the request's frames, returns the reply's frames; no frames
    // means no answer at all (a daemon that has gone quiet).
    using Handler = std::function<Frames(const Frames &)>;

    explicit HubdDouble(HubdDoubleOptions options = {});
    ~HubdDouble();
    HubdDouble(const HubdDouble &) = delete;
    HubdDouble &operator=(const HubdDouble &) = delete;

    void setHandler(HubdService service, Handler handler);
    // A handler that always answers the same frames.
    void setReply(HubdService service, Frames reply);
    static std::string serialize(const google::protobuf::MessageLite &msg);

    std::vector<Frames> requests(HubdService service) const;
    bool waitRequests(HubdService service, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Event relay.
    void publishEvent(const Frames &frames);
    bool waitEventSubscribers(size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Data channel: the record as hubd announces it (wildcard host).
    protoHubd::router::Channel channel() const { return m_channel; }
    void sendOnChannel(const Frames &frames);
    bool waitChannelSubscribers(size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void setAnswerConnCheck(bool answer);
    // false: checks are answered as hubd's null interface does, from no
    // link (the channel stands, nothing is routed to it).
    void setAnswerFromLink(bool fromLink);
    // An answer as this double's link gives it, to the check of that id.
    std::string checkAnswer(uint64_t checkId) const;
    // A slow hubd: checks are taken in but answered only when the hold
    // ends, all at once, as a daemon that was stopped answers when resumed.
    void holdConnChecks(bool hold);
    size_t connChecksHeld() const;
    void setEcho(bool echo);
    std::vector<Frames> channelMessages() const;
    size_t connChecksSeen() const;
    // Answers sent; counted under the same lock that setAnswerConnCheck
    // takes, so once that returns no further answer is on its way.
    size_t connCheckAnswers() const;
    bool waitChannelMessages(size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Server;
    void run();
    void serve(Server &server);
    void channelInput();
    void runCommands();
    void post(std::function<void()> fn);
    template <class Pred>
    bool waitFor(std::chrono::milliseconds timeout, Pred pred) const;

    HubdDoubleOptions m_opt;
    zmq::context_t m_ctx{1};
    std::vector<std::unique_ptr<Server>> m_servers;
    std::unique_ptr<zmq::socket_t> m_events;
    zmq::socket_t m_chanXpub;
    zmq::socket_t m_chanXsub;
    protoHubd::router::Channel m_channel;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::map<HubdService, Handler> m_handlers;
    std::map<HubdService, std::vector<Frames>> m_requests;
    std::deque<std::function<void()>> m_commands;
    size_t m_eventSubscribers = 0;
    size_t m_channelSubscribers = 0;
    std::vector<Frames> m_channelMessages;
    size_t m_connChecks = 0;
    size_t m_connCheckAnswers = 0;
    bool m_answerConnCheck = true;
    bool m_holdConnChecks = false;
    std::vector<uint64_t> m_connChecksHeld;  // their ids
    bool m_answerFromLink = true;
    bool m_echo = true;
    bool m_stop = false;

    std::thread m_thread;
};

}  // namespace kv8test
