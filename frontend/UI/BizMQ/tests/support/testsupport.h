#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

namespace bizmqtest {

using Frames = std::vector<std::string>;

// Runs the event loop until pred() holds or the generous bound passes.
bool waitFor(const std::function<bool()>& pred, int boundMs = 5000);

// Records every message of the program's log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList critical() const;
    QStringList warnings() const;
    QStringList all() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg);
    QtMessageHandler previous_;
};

// Sets an application property for the scope (MQ_TIMEOUT, MQ_ADDRESS).
class AppProperty {
public:
    AppProperty(const char* name, const QVariant& value);
    ~AppProperty();

private:
    const char* name_;
    QVariant old_;
};

struct Request {
    Frames envelope;  // routing id, correlation id, delimiter
    Frames frames;    // what the client sent
};

// A daemon on 127.0.0.1:* that answers on its own thread. The handler
// returns the reply, or nothing to leave the request unanswered; it may
// answer earlier requests late with reply().
class FakeDaemon {
public:
    using Handler = std::function<std::optional<Frames>(FakeDaemon&, const Request&)>;

    explicit FakeDaemon(Handler handler);
    ~FakeDaemon();

    std::string endpoint() const { return endpoint_; }
    std::vector<Request> requests() const;
    // Only from inside the handler (the server's thread).
    void reply(const Request& request, const Frames& frames);

private:
    void loop();

    zmq::context_t ctx_{1};
    zmq::socket_t router_;
    std::string endpoint_;
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A publisher on 127.0.0.1:*, used from the test's thread.
class FakePublisher {
public:
    FakePublisher();
    std::string endpoint() const { return endpoint_; }
    void publish(const Frames& frames);

private:
    zmq::context_t ctx_{1};
    zmq::socket_t pub_;
    std::string endpoint_;
};

// Publishes `frames` until received() holds (a subscriber joins late).
bool publishUntil(FakePublisher& pub, const Frames& frames, const std::function<bool()>& received);

}  // namespace bizmqtest
