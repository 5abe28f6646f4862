/*
 * Publishes the serial port as a GATT service on D-Bus, with data and modem characteristics. A
 * central's write enters through the Rx characteristic into the Channel, and its D-Bus answer is
 * held back until the channel takes or refuses the bytes. Outgoing bytes wake the poller on the
 * channel's socket and leave as a change of the Tx characteristic's value. Server owns all of
 * this, plus a timer that runs while writes wait for room. AddPollingItems must be called for
 * either direction to keep moving.
 */
#include "bluez/lairdvsp_server.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include "kv8exceptions.h"
#include "kv8log.h"

namespace lairdVSP {

namespace {
constexpr char kServiceInterface[] = "org.bluez.GattService1";
}

GattServiceAdaptor::GattServiceAdaptor(sdbus::IConnection& c, std::string path)
    : AdaptorInterfaces(c, std::move(path)) {
  registerAdaptor();
  emitInterfacesAddedSignal({kServiceInterface});
}

GattServiceAdaptor::~GattServiceAdaptor() {
  // Reverse of the constructor: the removal is announced while the object is still registered.
  emitInterfacesRemovedSignal({kServiceInterface});
  unregisterAdaptor();
}

// The fields are set before registerAdaptor, so the object is not on the bus before its service,
// UUID and flags are in place.
CharacteristicAdaptor::CharacteristicAdaptor(sdbus::IConnection& c, std::string path, std::string service,
                                             std::string id, std::vector<std::string> fl)
    : AdaptorInterfaces(c, std::move(path)), servicePath(std::move(service)), uuid(std::move(id)), flags(std::move(fl)) {
  registerAdaptor();
  emitInterfacesAddedSignal({kCharacteristicInterface});
}

CharacteristicAdaptor::~CharacteristicAdaptor() {
  emitInterfacesRemovedSignal({kCharacteristicInterface});
  unregisterAdaptor();
}

TxGattCharacteristicsAdaptor::TxGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service, Channel& ch)
    : CharacteristicAdaptor(c, service + "/charTx", service, kTxUuid, {"notify"}), channel(ch) {}

// Sends one piece per call. BlueZ passes a change of Value on as the notification, so lastValue
// must hold the piece before the signal goes. While more is queued the socket stays readable and
// the poller calls again.
void TxGattCharacteristicsAdaptor::NotifyNewData() {
  auto piece = channel.TakeOutgoing();
  if (!piece) return;
  lastValue = std::move(*piece);
  emitPropertiesChangedSignal(kCharacteristicInterface, {"Value"});
}

void TxGattCharacteristicsAdaptor::StartNotify() {
  notifying = true;
  NotifyNewData();
}

// The encrypt-authenticated-write flag makes BlueZ refuse writes over a link that is not encrypted
// with an authenticated pairing.
RxGattCharacteristicsAdaptor::RxGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service, Channel& ch,
                                                           std::function<void()> keptFn)
    : CharacteristicAdaptor(c, service + "/charRx", service, kRxUuid, {"encrypt-authenticated-write"}),
      channel(ch),
      kept(std::move(keptFn)) {}

void RxGattCharacteristicsAdaptor::WriteValue(sdbus::Result<>&& result, std::vector<uint8_t> value,
                                              std::map<std::string, sdbus::Variant> /*options*/) {
  // BlueZ answers the central's request with ours: an error becomes an ATT
  // error, so the central knows these bytes were not taken.
  auto answer = std::make_shared<sdbus::Result<>>(std::move(result));
  // The callback may run much later, from Retry or DropWaiting. Result can only be moved while a
  // std::function must be copyable, hence the shared pointer. Exceptions stay inside, or one
  // failed answer would break off the loop that answers the other writes.
  channel.CentralWrote(value, [answer](bool taken) {
    try {
      if (taken)
        answer->returnResults();
      else
        answer->returnError(sdbus::Error("org.bluez.Error.Failed", "The serial port takes no data now"));
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "[LairdVSP-Server] Answering a write: %s\n", e.what());
    }
  });
  // A write that had to wait needs the retry timer, because nothing else offers it again.
  if (channel.Waiting() && kept) kept();
}

ModemOutGattCharacteristicsAdaptor::ModemOutGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service)
    : CharacteristicAdaptor(c, service + "/charModemOut", service, kModemOutUuid, {"notify", "read"}) {}

ModemInGattCharacteristicsAdaptor::ModemInGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service)
    : CharacteristicAdaptor(c, service + "/charModemIn", service, kModemInUuid, {"encrypt-authenticated-write"}) {}

Server::Server(sdbus::IConnection& c, zmq::context_t& ctx, const std::string& basePath,
               std::chrono::milliseconds writeWait, std::shared_ptr<Intake> intake)
    : channel(ctx, basePath, writeWait, std::move(intake)), servicePath(basePath + "/serviceVSP") {
  gattService = std::make_unique<GattServiceAdaptor>(c, servicePath);
  charTx = std::make_unique<TxGattCharacteristicsAdaptor>(c, servicePath, channel);
  charRx = std::make_unique<RxGattCharacteristicsAdaptor>(c, servicePath, channel, [this] { ArmRetry(true); });
  charMdmOut = std::make_unique<ModemOutGattCharacteristicsAdaptor>(c, servicePath);
  charMdmIn = std::make_unique<ModemInGattCharacteristicsAdaptor>(c, servicePath);
  kv8::log(LOG_DEBUG, "BT: Setup lairdVSP GATT service on %s\n", servicePath.c_str());
  // These paths must match the suffixes under which the characteristics register themselves.
  gattService->characteristics = {servicePath + "/charTx", servicePath + "/charRx", servicePath + "/charModemOut",
                                  servicePath + "/charModemIn"};
  retryFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (retryFd < 0) throw kv8::SysException("Error creating timerfd");
}

Server::~Server() {
  // Writes still waiting are refused while their characteristic is there.
  channel.DropWaiting("hubd stops");
  // The characteristics go before their service; the two data ones refer to the channel, which as
  // a member outlives them all.
  charMdmIn.reset();
  charMdmOut.reset();
  charRx.reset();
  charTx.reset();
  gattService.reset();
  ::close(retryFd);
}

// The callbacks keep this, so the poller must not run any more once the server is gone.
void Server::AddPollingItems(CallbackPoller& poller) {
  poller.AddZmqSocket(channel.TxSocket(), ZMQ_POLLIN, nullptr, [this](int, void*) { charTx->NotifyNewData(); });
  poller.AddFd(retryFd, ZMQ_POLLIN, nullptr, [this](int, void*) { RetryWrites(); });
}

// To be called when the intake opens again: writes that came while it was shut are then tried
// after one timer period.
void Server::OfferAgain() {
  if (channel.Waiting()) ArmRetry(true);
}

// A zeroed itimerspec stops the timer; otherwise it repeats. RETRY_MS must stay below 1000,
// because tv_nsec has to be less than a full second: 20 ms would be 20000000.
void Server::ArmRetry(bool on) {
  itimerspec its{};
  if (on) {
    its.it_value.tv_nsec = RETRY_MS * 1000000L;
    its.it_interval = its.it_value;
  }
  ::timerfd_settime(retryFd, 0, &its, nullptr);
}

void Server::RetryWrites() {
  // Reading takes the expirations off the descriptor, which would otherwise stay readable and keep
  // the poller spinning.
  uint64_t ticks = 0;
  (void)!::read(retryFd, &ticks, sizeof ticks);
  channel.Retry();
  if (!channel.Waiting()) ArmRetry(false);
}

}  // namespace lairdVSP
