// A daemon client for calls, made on first use by its one caller at a time
// (a facade's worker, or callers that take turns under a lock of their
// own), whose waiting call any other thread can cut short: stopping a
// program or a worker never waits out a time-out.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "bizmq.h"

namespace Vt::Korvex::BizMQ {

template <class Client>
class CallClient {
public:
    using Factory = std::function<std::unique_ptr<Client>()>;

    explicit CallClient(Factory factory) : m_factory(std::move(factory)) {}
    // By the caller, or once no call can come any more.
    ~CallClient() { reset(); }
    CallClient(const CallClient&) = delete;
    CallClient& operator=(const CallClient&) = delete;

    // The caller: f(client), the client made first when there is none.
    // After abort() every call throws VtException CALLS_ABORTED.
    template <class F>
    auto call(F&& f) -> decltype(f(std::declval<Client&>())) {
        Client* client = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_aborted) throw VtException(BizMQ::CALLS_ABORTED);
            if (!m_client) m_client = m_factory();
            client = m_client.get();
        }
        return f(*client);
    }

    // The caller: the next call makes a new client.
    void reset() {
        std::unique_ptr<Client> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old = std::move(m_client);
        }
    }

    // Any thread: the running call ends at once, later ones fail at once.
    void abort() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
        if (m_client) m_client->abortCalls();
    }

private:
    Factory m_factory;
    std::mutex m_mutex;  // the pointer and the flag; never held across a call
    bool m_aborted = false;
    std::unique_ptr<Client> m_client;
};

}  // namespace Vt::Korvex::BizMQ
