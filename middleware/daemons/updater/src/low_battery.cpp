/*
 * Holds battery charge, external supply and shutdown request, and calls back on changes that
 * matter. LowBatteryMonitor fills the values in two ways: Start queries them once by RPC, and
 * published messages pass through HandleEvent. Callbacks come from HandleEvent alone; the values
 * Start stores raise none.
 */
#include "low_battery.h"

#include "kv8log.h"
#include "voltd.pb.h"
#include "zmq/zmq_rpc.h"

void BatteryState::HandleEvent(const std::string& topic, const std::string& body) {
  // Taken before a field changes, so the end of this method can tell a changed verdict from a
  // value that is merely new.
  const bool before = IsBatteryOK();
  PowerMessages::RespBatteryValue value;
  const std::string prefix = "RespBatteryValue.";
  if (topic.compare(0, prefix.size(), prefix) != 0) return;
  const std::string name = topic.substr(prefix.size());
  if (name != "battPerc" && name != "extSupplyValid" && name != "shutdownRequired") return;
  if (!value.ParseFromString(body)) return;
  if (name == "battPerc") {
    batt_perc = value.value_int();
  } else if (name == "extSupplyValid") {
    ext_supply = value.value_int() == 1;
  } else {
    shutdownReq = value.value_int() == 1;
    // Called for each message that carries 1, not just the first, and before IsBatteryOKChanged.
    if (shutdownReq && ShutdownRequested) ShutdownRequested();
  }
  const bool after = IsBatteryOK();
  if (after != before && IsBatteryOKChanged) IsBatteryOKChanged(after);
}

LowBatteryMonitor::LowBatteryMonitor(std::string rpc, std::string pub, int timeoutMs)
    : rpcEndpoint(std::move(rpc)),
      queryTimeoutMs(timeoutMs),
      subscriber(std::make_unique<ZmqSubscriber>(pub, "RespBatteryValue", ZmqSubscriber::THREADED)) {
  subscriber->NewMessage += [this](NotifierSource, const NewMessageItem& item) {
    HandleEvent(item.Subscription, item.Data);
  };
}

LowBatteryMonitor::~LowBatteryMonitor() { Stop(); }

void LowBatteryMonitor::Start() {
  subscriber->Start();
  try {
    ZmqRPCClient client(rpcEndpoint);
    int values[3];
    const char* names[3] = {"battPerc", "extSupplyValid", "shutdownRequired"};
    for (int i = 0; i < 3; ++i) {
      PowerMessages::GetBatteryValue req;
      req.set_name(names[i]);
      values[i] = client.Execute<PowerMessages::RespBatteryValue>(req, queryTimeoutMs).value_int();
    }
    // Stored only after all three queries have answered: if the third throws, the first two
    // answers are dropped as well.
    batt_perc = values[0];
    ext_supply = values[1] == 1;
    shutdownReq = values[2] == 1;
    kv8::log(LOG_DEBUG, "Battery: %i %% %s\n", batt_perc.load(), ext_supply ? ", ext. supply" : "");
  } catch (const ZmqRPCClientException& e) {
    kv8::log(LOG_ERR, "RPC error querying voltd: %s\n", e.what());
  }
}

void LowBatteryMonitor::Stop() { subscriber->Stop(); }
