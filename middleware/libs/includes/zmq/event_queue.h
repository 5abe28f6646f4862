#pragma once
// Publishes protobuf events on a PUB socket from any thread without making
// the caller wait for ZeroMQ: callers queue items and wake a worker thread,
// which alone owns the socket.

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <zmq.hpp>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/errtext.h"

class EventQueueItem {
public:
    EventQueueItem(std::string topic, std::string data) : topic(std::move(topic)), data(std::move(data)) {}
    // An empty topic publishes under the message type's name without package.
    EventQueueItem(const google::protobuf::Message& msg, const std::string& topic)
        : topic(topic.empty() ? msg.GetDescriptor()->name() : topic), data(msg.SerializeAsString()) {}

    const std::string& Topic() const { return topic; }
    const std::string& Data() const { return data; }

private:
    std::string topic;
    std::string data;
};

class EventQueue {
public:
    // How long the socket may still spend handing queued events to
    // subscribers when the queue is destroyed.
    static constexpr int CLOSE_LINGER_MS = 2000;

    // Binds the PUB socket to endpoint in the worker and returns once it is
    // bound; a bind failure is thrown here as kv8::GenericException.
    explicit EventQueue(const std::string& endpoint) {
        event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (event_fd < 0)
            throw kv8::SysException("Error creating eventfd");
        exitWorker = false;
        std::promise<std::string> bound;
        std::future<std::string> bindResult = bound.get_future();
        try {
            t = std::thread(&EventQueue::WorkerThread, this, endpoint, std::move(bound));
        } catch (...) {
            ::close(event_fd);
            throw;
        }
        const std::string error = bindResult.get();
        if (!error.empty()) {
            t.join();
            ::close(event_fd);
            throw kv8::GenericException("Error binding event socket to " + endpoint + ": " + error);
        }
    }

    // Events queued before destruction are still published; the socket
    // then gets at most CLOSE_LINGER_MS to deliver them.
    ~EventQueue() {
        exitWorker = true;
        Wake();
        t.join();
        ::close(event_fd);
    }

    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void Add(const google::protobuf::Message& msg, const std::string& topic = "") {
        __Enqueue(EventQueueItem(msg, topic));
    }
    void Add(const google::protobuf::Message* msg, const std::string& topic = "") {
        __Enqueue(EventQueueItem(*msg, topic));
    }
    void Add(const std::vector<EventQueueItem>& items) {
        {
            std::lock_guard<std::mutex> lock(mtx);
            queue.insert(queue.end(), items.begin(), items.end());
        }
        Wake();
    }
    void Add(const EventQueueItem& item) { __Enqueue(EventQueueItem(item)); }

private:
    void __Enqueue(EventQueueItem&& item) {
        {
            std::lock_guard<std::mutex> lock(mtx);
            queue.push_back(std::move(item));
        }
        Wake();
    }

    void Wake() {
        const uint64_t one = 1;
        // The counter only overflows after 2^64-2 unread wake-ups; a write
        // interrupted by a signal is repeated.
        while (::write(event_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }

    void WorkerThread(std::string endpoint, std::promise<std::string> bound) {
        // Nothing may escape this thread: every set-up failure goes to the
        // constructor, which is waiting for it.
        std::unique_ptr<zmq::context_t> ctx;  // declared first: outlives the socket
        zmq::socket_t sock;
        try {
            ctx = std::make_unique<zmq::context_t>();
            sock = zmq::socket_t(*ctx, zmq::socket_type::pub);
            sock.set(zmq::sockopt::linger, CLOSE_LINGER_MS);
            sock.bind(endpoint);
        } catch (const std::exception& e) {
            bound.set_value(e.what());
            return;
        }
        bound.set_value("");

        while (!exitWorker) {
            pollfd pfd{event_fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, -1);
            if (r < 0 && errno != EINTR) {
                kv8::log(LOG_ERR, "EventQueue: poll failed: %s\n", kv8::errorText(errno).c_str());
                break;
            }
            uint64_t count;
            (void)!::read(event_fd, &count, sizeof(count));
            ProcessQueue(sock);
        }
        // Whatever was added before the destructor's wake-up goes out too.
        ProcessQueue(sock);
    }

    // Takes the whole batch out under the lock and sends it outside, so
    // callers never wait for the socket.
    void ProcessQueue(zmq::socket_t& sock) {
        std::deque<EventQueueItem> batch;
        {
            std::lock_guard<std::mutex> lock(mtx);
            batch.swap(queue);
        }
        for (const auto& item : batch)
            __Send(sock, item);
    }

    void __Send(zmq::socket_t& sock, const EventQueueItem& item) {
        kv8::log(LOG_DEBUG, "EventQueue: Sending '%s'\n", item.Topic().c_str());
        try {
            if (!sock.send(zmq::buffer(item.Topic()), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
                throw kv8::GenericException("Unable to queue topic on socket");
            if (!sock.send(zmq::buffer(item.Data()), zmq::send_flags::dontwait))
                throw kv8::GenericException("Unable to queue data on socket");
        } catch (const kv8::GenericException& e) {
            kv8::log(LOG_ERR, "EventQueue send error: %s\n", e.what());
        } catch (const zmq::error_t& e) {
            kv8::log(LOG_ERR, "EventQueue zeromq error: %s\n", e.what());
        }
    }

    std::deque<EventQueueItem> queue;
    std::mutex mtx;
    std::thread t;
    std::atomic<bool> exitWorker{false};
    int event_fd = -1;
};
