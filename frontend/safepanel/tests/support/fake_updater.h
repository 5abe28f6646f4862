// The updater and voltd as the panel's tests need them: a REP daemon that
// answers GetInfoHwSw/GetStatus from fields and records every request, a
// publisher for its events, and the voltd stand-in on free ports.
#pragma once

#include <QString>

#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "Application.h"
#include "testsupport.h"
#include "updater.pb.h"
#include "voltdsim.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace safepaneltest {

class FakeUpdater {
public:
    FakeUpdater();

    void setStatus(bool msc, bool ready, bool low);
    void setInfo(const Updater::RespInfoHwSw& info);
    // Names of the requests received so far, in order.
    std::vector<std::string> requestNames() const;
    size_t count(const std::string& name) const;

    // Publishes until the subscriber saw it (`seen` turns true).
    bool publish(const std::string& topic, const google::protobuf::Message& msg, const std::function<bool()>& seen);
    void publishOnce(const std::string& topic, const google::protobuf::Message& msg);
    void publishFrames(const bizmqtest::Frames& frames) { pub.publish(frames); }

    kv8zmq::Address address() const { return kv8zmq::Address{server->endpoint(), pub.endpoint()}; }

private:
    mutable std::mutex mutex_;
    Updater::RespStatus status_;
    Updater::RespInfoHwSw info_;
    bizmqtest::FakePublisher pub;
    std::unique_ptr<bizmqtest::FakeDaemon> server;
};

// The voltd stand-in on free loopback ports.
std::unique_ptr<voltdsim::VoltdSim> makeVoltd(int percent, bool supply);

// Platform of an Application on the fakes; `settings` is an INI path.
Vt::Lumora::safepanel::Application::Platform platform(const FakeUpdater& updater, const voltdsim::VoltdSim& voltd,
                                                      const QString& settings);

}  // namespace safepaneltest
