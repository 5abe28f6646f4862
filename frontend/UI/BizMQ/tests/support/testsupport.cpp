/*
 * Gives tests in-process ZeroMQ peers, a scoped log capture and a way to wait without blocking Qt.
 * waitFor() pumps the event loop on the calling thread, so objects living there make progress
 * while a condition is polled. The router peer runs on its own thread and passes requests to the
 * test's handler, whereas the publisher sends from its caller's thread. Captured messages go to
 * one list shared by the whole process.
 */
#include "testsupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include "zmq/zmq_kv8.h"

namespace bizmqtest {

namespace {
QMutex g_logMutex;
QList<QPair<QtMsgType, QString>> g_log;
}  // namespace

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// bound of 0.
bool waitFor(const std::function<bool()>& pred, int boundMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Captures share one list: a nested one empties what the outer has gathered, and they must end in
// reverse order to restore the right handler.
LogCapture::LogCapture() {
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

// Stores the message without passing it on to the previous handler.
void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    QMutexLocker lock(&g_logMutex);
    g_log.append({type, msg});
}

QStringList LogCapture::critical() const {
    QMutexLocker lock(&g_logMutex);
    QStringList out;
    for (const auto& e : g_log)
        if (e.first == QtCriticalMsg) out << e.second;
    return out;
}

QStringList LogCapture::warnings() const {
    QMutexLocker lock(&g_logMutex);
    QStringList out;
    for (const auto& e : g_log)
        if (e.first == QtWarningMsg) out << e.second;
    return out;
}

QStringList LogCapture::all() const {
    QMutexLocker lock(&g_logMutex);
    QStringList out;
    for (const auto& e : g_log) out << e.second;
    return out;
}

AppProperty::AppProperty(const char* name, const QVariant& value)
    : name_(name), old_(QCoreApplication::instance()->property(name)) {
    QCoreApplication::instance()->setProperty(name, value);
}

// A property that was unset before reads as an invalid QVariant, and setting that removes it
// again.
AppProperty::~AppProperty() { QCoreApplication::instance()->setProperty(name_, old_); }

FakeDaemon::FakeDaemon(Handler handler) : router_(ctx_, zmq::socket_type::router), handler_(std::move(handler)) {
    router_.set(zmq::sockopt::linger, 0);
    router_.bind("tcp://127.0.0.1:*");
    endpoint_ = kv8zmq::getEndpointFromSocket(router_);
    // Started last, when the socket is bound and endpoint_ is filled; from here until the join
    // only this thread may use router_.
    thread_ = std::thread([this] { loop(); });
}

FakeDaemon::~FakeDaemon() {
    stop_ = true;
    thread_.join();
}

std::vector<Request> FakeDaemon::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeDaemon::reply(const Request& request, const Frames& frames) {
    std::vector<std::string> all = request.envelope;
    all.insert(all.end(), frames.begin(), frames.end());
    for (size_t i = 0; i < all.size(); ++i) {
        // With an envelope of three frames and the reply {"Pong", ""}, the first four carry
        // sndmore and the fifth ends the message.
        const auto flags = i + 1 < all.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
        router_.send(zmq::buffer(all[i]), flags | zmq::send_flags::dontwait);
    }
}

void FakeDaemon::loop() {
    while (!stop_) {
        zmq_pollitem_t item{router_.handle(), 0, ZMQ_POLLIN, 0};
        // The 20 ms limit lets an idle loop notice stop_, so the destructor's join returns soon.
        if (zmq_poll(&item, 1, 20) <= 0) continue;
        Frames all;
        zmq::message_t frame;
        bool more = true;
        while (more && router_.recv(frame, zmq::recv_flags::dontwait)) {
            all.push_back(frame.to_string());
            more = frame.more();
        }
        // Envelope: everything up to and including the empty delimiter.
        Request req;
        size_t i = 0;
        // {id, correlation, "", "Ping", ""} splits into three envelope frames and {"Ping", ""};
        // later empty frames stay content. With no empty frame, everything lands in the envelope.
        for (; i < all.size(); ++i) {
            req.envelope.push_back(all[i]);
            if (all[i].empty()) {
                ++i;
                break;
            }
        }
        req.frames.assign(all.begin() + static_cast<long>(std::min(i, all.size())), all.end());
        {
            // Recorded before the handler runs, and unlocked again so that the handler may call
            // requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        if (auto out = handler_(*this, req)) reply(req, *out);
    }
}

FakePublisher::FakePublisher() : pub_(ctx_, zmq::socket_type::pub) {
    pub_.set(zmq::sockopt::linger, 0);
    pub_.bind("tcp://127.0.0.1:*");
    endpoint_ = kv8zmq::getEndpointFromSocket(pub_);
}

void FakePublisher::publish(const Frames& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto flags = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
        pub_.send(zmq::buffer(frames[i]), flags);
    }
}

bool publishUntil(FakePublisher& pub, const Frames& frames, const std::function<bool()>& received) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        // A PUB socket drops messages until a subscription arrives, hence the repeats; the
        // subscriber may receive the frames more than once.
        pub.publish(frames);
        if (waitFor(received, 50)) return true;
    }
    return false;
}

}  // namespace bizmqtest
