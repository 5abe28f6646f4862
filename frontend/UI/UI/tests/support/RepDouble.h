// A daemon's request socket for unit tests: records every request (type
// name and payload) and answers it with what the handler gives. Replies may
// be held back until release() or the double's end, however long the test
// waits: a program that waits for a held reply waits as long as the test.
#pragma once

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rt {

struct RepRequest {
    std::string name;
    std::string payload;
};

class RepDouble
{
public:
    // Reply frames: type name and payload.
    using Handler = std::function<std::pair<std::string, std::string>(const RepRequest&)>;

    explicit RepDouble(Handler handler, const std::string& endpoint = "tcp://127.0.0.1:*")
        : socket(context, zmq::socket_type::rep), handler(std::move(handler))
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, 20);
        socket.bind(endpoint);
        bound = socket.get(zmq::sockopt::last_endpoint);
        thread = std::thread([this] { serve(); });
    }
    ~RepDouble()
    {
        release();
        stop = true;
        thread.join();
    }
    std::string endpoint() const { return bound; }

    std::vector<RepRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::vector<RepRequest> requestsNamed(const std::string& name) const
    {
        std::vector<RepRequest> out;
        for (auto& r : requests())
            if (r.name == name)
                out.push_back(r);
        return out;
    }
    // Replies wait while held: until release() or the double's end.
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        cv.notify_all();
    }
    int waiting() const { return waitingCount.load(); }
    // Replies sent so far (a held one counts once it has gone).
    int replies() const { return repliesSent.load(); }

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
            RepRequest req{frames[0].to_string(), frames.size() > 1 ? frames[1].to_string() : std::string()};
            {
                std::unique_lock<std::mutex> lock(mutex);
                seen.push_back(req);
                ++waitingCount;
                cv.wait(lock, [this] { return !held; });
                --waitingCount;
            }
            auto reply = handler(req);
            socket.send(zmq::buffer(reply.first), zmq::send_flags::sndmore);
            socket.send(zmq::buffer(reply.second), zmq::send_flags::none);
            ++repliesSent;
        }
    }

    zmq::context_t context;
    zmq::socket_t socket;
    Handler handler;
    std::string bound;
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    std::atomic<int> waitingCount{0};
    std::atomic<int> repliesSent{0};
    std::vector<RepRequest> seen;
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace rt
