/*
 * Plays the daemon's side of the protocol for tests, over real ZeroMQ sockets. The constructor
 * binds the sockets and installs default handlers, then starts the worker loop, which from then on
 * is the sole user of those sockets. Test calls reach it in two ways: flags and handlers changed
 * under m_mutex, and closures queued by post(), which wakes the poll through an eventfd. In the
 * other direction the worker records requests, channel messages and subscriptions under the same
 * mutex and signals m_cond, on which the wait methods sleep.
 */
#include "hubd_double.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

#include "hubd_bt.pb.h"
#include "hubd_intf.pb.h"
#include "hubd_net.pb.h"

namespace kv8test {

namespace {

// Receives one whole message without waiting; empty when there is none.
Frames recvAll(zmq::socket_t &sock) {
    Frames frames;
    zmq::message_t msg;
    while (true) {
        // ZeroMQ delivers a multipart message as a whole, so once the first frame is there the
        // rest can be read without waiting too.
        if (!sock.recv(msg, zmq::recv_flags::dontwait)) {
            break;
        }
        frames.emplace_back(static_cast<const char *>(msg.data()), msg.size());
        if (!msg.more()) {
            break;
        }
    }
    return frames;
}

// All frames but the last carry sndmore, which makes them one message; an empty list sends
// nothing. With dontwait a slow peer cannot stall the worker thread.
void sendAll(zmq::socket_t &sock, const Frames &frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        auto flags = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
        sock.send(zmq::buffer(frames[i]), flags | zmq::send_flags::dontwait);
    }
}

// For a socket bound to port "*" this gives the port the system picked, which the bind string does
// not tell.
std::string boundEndpoint(zmq::socket_t &sock) {
    return sock.get(zmq::sockopt::last_endpoint);
}

template <class Reply>
Frames invalidRequest() {
    Reply reply;
    reply.mutable_error()->set_name("InvalidRequest");
    reply.mutable_error()->set_message("Invalid or unsupported Request message");
    return {HubdDouble::serialize(reply)};
}

// Answers Ok to every request it can parse, as a service without state would.
template <class Request, class Reply>
HubdDouble::Handler okHandler() {
    return [](const Frames &req) -> Frames {
        Request request;
        if (req.size() != 1 || !request.ParseFromString(req[0])) {
            return invalidRequest<Reply>();
        }
        Reply reply;
        reply.mutable_ok();
        return {HubdDouble::serialize(reply)};
    };
}

}  // namespace

// One listening socket; its service is the key into m_handlers and m_requests.
struct HubdDouble::Server {
    HubdService service;
    std::string endpoint;
    zmq::socket_t sock;
};

std::string HubdDouble::serialize(const google::protobuf::MessageLite &msg) {
    std::string out;
    // Serialising fails, for instance, when a required field is unset, so a badly built test
    // message shows up here and not as a puzzling client error.
    if (!msg.SerializeToString(&out)) {
        throw std::runtime_error("hubd double: cannot serialise " + msg.GetTypeName());
    }
    return out;
}

HubdDouble::HubdDouble(HubdDoubleOptions options) : m_opt(std::move(options)) {
    const std::string base = "tcp://" + m_opt.host + ":";
    auto addServer = [&](HubdService service, int port) {
        if (port == 0) {
            return;
        }
        auto server = std::make_unique<Server>();
        server->service = service;
        server->endpoint = base + std::to_string(port);
        // ROUTER speaks to REQ clients like a REP socket, but may leave a
        // request unanswered and still take the next one.
        server->sock = zmq::socket_t(m_ctx, zmq::socket_type::router);
        // Without this, closing the context in the destructor could wait for messages that a
        // vanished client never fetched.
        server->sock.set(zmq::sockopt::linger, 0);
        server->sock.bind(server->endpoint);
        m_servers.push_back(std::move(server));
    };
    addServer(HubdService::Router, m_opt.routerPort);
    addServer(HubdService::Net, m_opt.netPort);
    addServer(HubdService::Bt, m_opt.btPort);
    if (m_opt.eventPort != 0) {
        m_events = std::make_unique<zmq::socket_t>(m_ctx, zmq::socket_type::xpub);
        m_events->set(zmq::sockopt::linger, 0);
        // By default XPUB reports only the first subscription to a topic. Verbose mode passes on
        // repeated ones too, so a second client with the same topic is also counted.
        m_events->set(zmq::sockopt::xpub_verbose, 1);
        m_events->bind(base + std::to_string(m_opt.eventPort));
    }

    m_chanXpub = zmq::socket_t(m_ctx, zmq::socket_type::xpub);
    m_chanXpub.set(zmq::sockopt::linger, 0);
    m_chanXpub.set(zmq::sockopt::xpub_verbose, 1);
    m_chanXpub.bind(base + "*");
    m_chanXsub = zmq::socket_t(m_ctx, zmq::socket_type::xsub);
    m_chanXsub.set(zmq::sockopt::linger, 0);
    m_chanXsub.bind(base + "*");
    // On an XSUB socket a subscription is a message: byte 1, then the topic prefix. With no prefix
    // it matches everything; without it, nothing the clients publish would arrive.
    const std::string subscribeAll(1, '\x01');
    m_chanXsub.send(zmq::buffer(subscribeAll), zmq::send_flags::none);

    // Announced like hubd does: the endpoints as bound (loopback, the chosen port).
    m_channel.set_id(m_opt.channelId);
    m_channel.set_name(m_opt.channelName);
    // The names are from the client's view: it subscribes at the XPUB endpoint and publishes to
    // the XSUB one.
    m_channel.set_endpointpub(boundEndpoint(m_chanXpub));
    m_channel.set_endpointsub(boundEndpoint(m_chanXsub));

    protoHubd::router::Channel announced = m_channel;
    m_handlers[HubdService::Router] = [announced](const Frames &req) -> Frames {
        protoHubd::router::Request request;
        if (req.size() != 1 || !request.ParseFromString(req[0])) {
            return invalidRequest<protoHubd::router::Reply>();
        }
        protoHubd::router::Reply reply;
        // Touching a mutable_ field marks it as present, so the list queries get an empty answer
        // of their own kind. Requests outside these four cases get a plain Ok and change nothing.
        switch (request.msg_case()) {
        case protoHubd::router::Request::kGetChannels:
            *reply.mutable_getchannels()->add_channels() = announced;
            break;
        case protoHubd::router::Request::kGetInterfaces:
            reply.mutable_getinterfaces();
            break;
        case protoHubd::router::Request::kGetChannelRoutes:
            reply.mutable_getchannelroutes();
            break;
        case protoHubd::router::Request::kGetInterfaceRoutes:
            reply.mutable_getinterfaceroutes();
            break;
        default:
            reply.mutable_ok();
            break;
        }
        return {serialize(reply)};
    };
    m_handlers[HubdService::Net] = okHandler<protoHubd::net::Request, protoHubd::net::Reply>();
    m_handlers[HubdService::Bt] = okHandler<protoHubd::bt::Request, protoHubd::bt::Reply>();

    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        throw std::runtime_error("hubd double: eventfd failed");
    }
    // Started last, because run() uses the sockets, handlers and m_wakeFd set up above without
    // further checks.
    m_thread = std::thread([this] { run(); });
}

HubdDouble::~HubdDouble() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag must be set before the wake-up: the loop looks at it only after m_wakeFd fires,
        // and would otherwise go back to an endless poll. The join comes before the close, as the
        // worker still polls that descriptor.
        m_stop = true;
    }
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    close(m_wakeFd);
}

// Applies from the next request taken up; a call already running finishes with the old handler.
// Handlers run on the worker thread, so one that blocks stalls the channel and events as well.
void HubdDouble::setHandler(HubdService service, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[service] = std::move(handler);
}

void HubdDouble::setReply(HubdService service, Frames reply) {
    setHandler(service, [reply](const Frames &) { return reply; });
}

std::vector<Frames> HubdDouble::requests(HubdService service) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_requests.find(service);
    return it == m_requests.end() ? std::vector<Frames>{} : it->second;
}

// The predicate runs with m_mutex held, so it must read the members directly and not call a method
// that locks. On time-out the result is the predicate's last value.
template <class Pred>
bool HubdDouble::waitFor(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, pred);
}

// The count is a total since construction, not the number of new requests: after 3 recorded
// requests, waiting for one more means passing 4.
bool HubdDouble::waitRequests(HubdService service, size_t count,
                              std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] {
        auto it = m_requests.find(service);
        return it != m_requests.end() && it->second.size() >= count;
    });
}

// Counts subscribe messages seen so far; unsubscribing does not lower it.
bool HubdDouble::waitEventSubscribers(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_eventSubscribers >= count; });
}

bool HubdDouble::waitChannelSubscribers(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_channelSubscribers >= count; });
}

bool HubdDouble::waitChannelMessages(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_channelMessages.size() >= count; });
}

void HubdDouble::setAnswerConnCheck(bool answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerConnCheck = answer;
}

void HubdDouble::setAnswerFromLink(bool fromLink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerFromLink = fromLink;
}

// Takes m_mutex itself, so callers must not hold it. The link flag is read when the answer is
// built, so a held check reflects the setting at its release.
std::string HubdDouble::checkAnswer(uint64_t checkId) const {
    protoHubd::intf::ConnCheck answer;
    answer.set_check_id(checkId);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answer.set_from_link(m_answerFromLink);
    }
    return serialize(answer);
}

void HubdDouble::holdConnChecks(bool hold) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdConnChecks = hold;
    }
    if (hold) return;
    // Once the flag is off, new checks are answered directly by channelInput(). The held ones go
    // through the queue since only the worker may use m_chanXpub, so this method can return before
    // they are sent.
    post([this] {
        std::vector<uint64_t> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Swapping empties the list, so a second release repeats no answer. With ids 5, 6 and
            // 7 held, the counter rises by 3 and three answers go out in that order.
            std::swap(held, m_connChecksHeld);
            m_connCheckAnswers += held.size();
        }
        const std::string self = "SRCINTF:" + std::to_string(m_opt.linkId);
        for (uint64_t id : held) {
            sendAll(m_chanXpub, {self, "ConnCheck", checkAnswer(id)});
        }
    });
}

size_t HubdDouble::connChecksHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connChecksHeld.size();
}

void HubdDouble::setEcho(bool echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echo = echo;
}

std::vector<Frames> HubdDouble::channelMessages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channelMessages;
}

size_t HubdDouble::connChecksSeen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connChecks;
}

size_t HubdDouble::connCheckAnswers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connCheckAnswers;
}

void HubdDouble::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Queued before the wake-up is written; the other way round the worker could wake to an
        // empty queue and leave the command until some later wake-up.
        m_commands.push_back(std::move(fn));
    }
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

void HubdDouble::publishEvent(const Frames &frames) {
    // Checked here so that the exception reaches the calling test and not the worker thread.
    if (!m_events) {
        throw std::logic_error("hubd double: no event port");
    }
    post([this, frames] { sendAll(*m_events, frames); });
}

void HubdDouble::sendOnChannel(const Frames &frames) {
    post([this, frames] { sendAll(m_chanXpub, frames); });
}

void HubdDouble::runCommands() {
    // Reading resets the eventfd counter, so several posts may share one wake-up. It must precede
    // the swap: a command posted after the swap then leaves the descriptor readable for the next
    // round.
    uint64_t value = 0;
    (void)!read(m_wakeFd, &value, sizeof value);
    std::deque<std::function<void()>> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        commands.swap(m_commands);
    }
    // Run without the lock, because a command may take m_mutex itself, as the one from
    // holdConnChecks() does.
    for (auto &fn : commands) {
        fn();
    }
}

void HubdDouble::serve(Server &server) {
    Frames frames = recvAll(server.sock);
    // Like a REP socket: everything up to the first empty frame (peer
    // identity, a request id when the client correlates) is echoed back.
    size_t delimiter = 1;
    while (delimiter < frames.size() && !frames[delimiter].empty()) {
        ++delimiter;
    }
    // Without an empty frame there is no envelope to answer with: the message is neither recorded
    // nor answered.
    if (delimiter >= frames.size()) {
        return;
    }
    Frames envelope(frames.begin(), frames.begin() + delimiter + 1);
    Frames request(frames.begin() + delimiter + 1, frames.end());
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that it runs unlocked and may itself call methods such as setReply().
        handler = m_handlers[server.service];
    }
    Frames reply = handler ? handler(request) : Frames{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded after the handler has run but before the reply leaves, so a client that holds
        // its answer can rely on finding the request in requests().
        m_requests[server.service].push_back(request);
    }
    m_cond.notify_all();
    if (!reply.empty()) {
        envelope.insert(envelope.end(), reply.begin(), reply.end());
        sendAll(server.sock, envelope);
    }
}

void HubdDouble::channelInput() {
    Frames frames = recvAll(m_chanXsub);
    if (frames.empty()) {
        return;
    }
    const std::string self = "SRCINTF:" + std::to_string(m_opt.linkId);
    bool answerCheck = false;
    uint64_t checkId = 0;
    bool echo = false;
    {
        // What to do is decided under the lock, and sending waits until it is released, since
        // checkAnswer() locks again. Messages of other shapes or for other links are still
        // recorded: with linkId 1001, "DSTINTF:1002" gets no reaction.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channelMessages.push_back(frames);
        // Like an interface connector: three frames, addressed to all or to us.
        if (frames.size() == 3 &&
            (frames[0] == "DSTINTF:" || frames[0] == "DSTINTF:" + std::to_string(m_opt.linkId))) {
            if (frames[1] == "ConnCheck") {
                protoHubd::intf::ConnCheck check;
                if (check.ParseFromString(frames[2])) checkId = check.check_id();
                ++m_connChecks;
                // With answering on, a check is either answered now or, during a hold, queued by
                // id. With answering off it is only counted as seen, hold or not.
                answerCheck = m_answerConnCheck && !m_holdConnChecks;
                if (answerCheck) ++m_connCheckAnswers;
                if (m_answerConnCheck && m_holdConnChecks) m_connChecksHeld.push_back(checkId);
            } else if (frames[1] == "DataPacket") {
                echo = m_echo;
            }
        }
    }
    m_cond.notify_all();
    if (answerCheck) {
        sendAll(m_chanXpub, {self, "ConnCheck", checkAnswer(checkId)});
    }
    if (echo) {
        // The echo goes out under this link's source id; a payload that does not parse as a packet
        // gets none.
        protoHubd::intf::DataPacket packet;
        if (packet.ParseFromString(frames[2])) {
            sendAll(m_chanXpub, {self, "DataPacket", serialize(packet)});
        }
    }
}

void HubdDouble::run() {
    while (true) {
        // The order is fixed and the index arithmetic below relies on it: wake-up, XSUB, XPUB, the
        // event socket if there is one, then the servers in m_servers order.
        std::vector<zmq::pollitem_t> items;
        items.push_back({nullptr, m_wakeFd, ZMQ_POLLIN, 0});
        items.push_back({m_chanXsub.handle(), 0, ZMQ_POLLIN, 0});
        items.push_back({m_chanXpub.handle(), 0, ZMQ_POLLIN, 0});
        if (m_events) {
            items.push_back({m_events->handle(), 0, ZMQ_POLLIN, 0});
        }
        for (auto &server : m_servers) {
            items.push_back({server->sock.handle(), 0, ZMQ_POLLIN, 0});
        }
        try {
            // Waits without limit, so another thread can get the loop's attention only through
            // m_wakeFd.
            zmq::poll(items.data(), items.size(), std::chrono::milliseconds(-1));
        } catch (const zmq::error_t &e) {
            // A signal merely interrupted the wait; poll again.
            if (e.num() == EINTR) {
                continue;
            }
            throw;
        }
        if (items[0].revents & ZMQ_POLLIN) {
            runCommands();
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                break;
            }
        }
        if (items[1].revents & ZMQ_POLLIN) {
            channelInput();
        }
        size_t idx = 2;
        auto countSubscriptions = [&](zmq::socket_t &sock, size_t &counter) {
            Frames frames = recvAll(sock);
            // XPUB hands up subscriptions as messages: first byte 1 for subscribe, 0 for
            // unsubscribe, then the topic.
            if (!frames.empty() && !frames[0].empty() && frames[0][0] == '\x01') {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++counter;
            }
            m_cond.notify_all();
        };
        if (items[idx++].revents & ZMQ_POLLIN) {
            countSubscriptions(m_chanXpub, m_channelSubscribers);
        }
        // The index advances only when m_events exists, matching the list built above: servers
        // start at item 4 with an event socket and at 3 without.
        if (m_events && (items[idx++].revents & ZMQ_POLLIN)) {
            countSubscriptions(*m_events, m_eventSubscribers);
        }
        for (auto &server : m_servers) {
            // One message is taken per socket and round; poll reports a socket again while more
            // are waiting, so none is left behind and no client starves the others.
            if (items[idx++].revents & ZMQ_POLLIN) {
                serve(*server);
            }
        }
    }
}

}  // namespace kv8test
