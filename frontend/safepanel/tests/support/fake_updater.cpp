/*
 * Stands in for the updater in the panel's tests: replies are serialized from two protobuf
 * messages held as fields, and events leave through a separate publisher. The reply handler and
 * the setters share those messages under one mutex, so a test can change the answers between
 * requests without a reply seeing half a change. Request names are read back from what the daemon
 * recorded. The free functions add a voltd simulator and join both sets of endpoints into a
 * Platform.
 */
#include "fake_updater.h"

namespace safepaneltest {

FakeUpdater::FakeUpdater() {
    info_.set_serialno(1234);
    info_.set_app_ver_major(2);
    info_.set_app_ver_minor(7);
    info_.set_app_ver_revision(1);
    info_.set_tu_ver_major(3);
    info_.set_tu_ver_minor(1);
    info_.set_tu_ver_revision(4);
    info_.set_updater_ver_major(1);
    info_.set_updater_ver_minor(5);
    info_.set_updater_ver_revision(4);
    info_.set_os_build_date(1737387000);  // 2025-01-20 15:30 UTC
    // The fields above are filled without the lock because no handler exists before this point.
    // The handler captures this; server is the last member declared, so it is destroyed first,
    // while the mutex and messages still exist.
    server = std::make_unique<bizmqtest::FakeDaemon>(
        [this](bizmqtest::FakeDaemon&, const bizmqtest::Request& req) -> std::optional<bizmqtest::Frames> {
            const std::string name = req.frames.empty() ? std::string() : req.frames.front();
            std::lock_guard<std::mutex> lock(mutex_);
            if (name == "GetInfoHwSw") return bizmqtest::Frames{"RespInfoHwSw", info_.SerializeAsString()};
            if (name == "GetStatus") return bizmqtest::Frames{"RespStatus", status_.SerializeAsString()};
            // Any other name, the empty one included, is acknowledged as a success with the name
            // echoed in reqtype.
            Updater::RPCSuccess ok;
            ok.set_reqtype(name);
            return bizmqtest::Frames{"RPCSuccess", ok.SerializeAsString()};
        });
}

void FakeUpdater::setStatus(bool msc, bool ready, bool low) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.set_msc_connected(msc);
    status_.set_update_ready(ready);
    status_.set_low_battery(low);
}

void FakeUpdater::setInfo(const Updater::RespInfoHwSw& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = info;
}

std::vector<std::string> FakeUpdater::requestNames() const {
    std::vector<std::string> names;
    for (const auto& r : server->requests()) names.push_back(r.frames.empty() ? std::string() : r.frames.front());
    return names;
}

size_t FakeUpdater::count(const std::string& name) const {
    size_t n = 0;
    for (const auto& r : requestNames()) n += r == name;
    return n;
}

bool FakeUpdater::publish(const std::string& topic, const google::protobuf::Message& msg,
                          const std::function<bool()>& seen) {
    return bizmqtest::publishUntil(pub, {topic, msg.SerializeAsString()}, seen);
}

void FakeUpdater::publishOnce(const std::string& topic, const google::protobuf::Message& msg) {
    pub.publish({topic, msg.SerializeAsString()});
}

std::unique_ptr<voltdsim::VoltdSim> makeVoltd(int percent, bool supply) {
    // The * asks for a free port, so the real endpoints must be read back from the simulator, as
    // platform() does.
    auto voltd = std::make_unique<voltdsim::VoltdSim>("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
    voltd->setValue("battPerc", percent);
    voltd->setValue("extSupplyValid", supply ? 1 : 0);
    return voltd;
}

Vt::Lumora::safepanel::Application::Platform platform(const FakeUpdater& updater, const voltdsim::VoltdSim& voltd,
                                                      const QString& settings) {
    return {updater.address(), kv8zmq::Address{voltd.rpcEndpoint(), voltd.pubEndpoint()}, settings};
}

}  // namespace safepaneltest
