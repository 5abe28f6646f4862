#include "bluez/lairdvsp_server.h"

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
  emitInterfacesRemovedSignal({kServiceInterface});
  unregisterAdaptor();
}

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

RxGattCharacteristicsAdaptor::RxGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service, Channel& ch)
    : CharacteristicAdaptor(c, service + "/charRx", service, kRxUuid, {"encrypt-authenticated-write"}), channel(ch) {}

void RxGattCharacteristicsAdaptor::WriteValue(const std::vector<uint8_t>& value,
                                              const std::map<std::string, sdbus::Variant>& /*options*/) {
  channel.CentralWrote(value);
}

ModemOutGattCharacteristicsAdaptor::ModemOutGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service)
    : CharacteristicAdaptor(c, service + "/charModemOut", service, kModemOutUuid, {"notify", "read"}) {}

ModemInGattCharacteristicsAdaptor::ModemInGattCharacteristicsAdaptor(sdbus::IConnection& c, std::string service)
    : CharacteristicAdaptor(c, service + "/charModemIn", service, kModemInUuid, {"encrypt-authenticated-write"}) {}

Server::Server(sdbus::IConnection& c, zmq::context_t& ctx, const std::string& basePath)
    : channel(ctx, basePath), servicePath(basePath + "/serviceVSP") {
  gattService = std::make_unique<GattServiceAdaptor>(c, servicePath);
  charTx = std::make_unique<TxGattCharacteristicsAdaptor>(c, servicePath, channel);
  charRx = std::make_unique<RxGattCharacteristicsAdaptor>(c, servicePath, channel);
  charMdmOut = std::make_unique<ModemOutGattCharacteristicsAdaptor>(c, servicePath);
  charMdmIn = std::make_unique<ModemInGattCharacteristicsAdaptor>(c, servicePath);
  kv8::log(LOG_DEBUG, "BT: Setup lairdVSP GATT service on %s\n", servicePath.c_str());
  gattService->characteristics = {servicePath + "/charTx", servicePath + "/charRx", servicePath + "/charModemOut",
                                  servicePath + "/charModemIn"};
}

Server::~Server() {
  charMdmIn.reset();
  charMdmOut.reset();
  charRx.reset();
  charTx.reset();
  gattService.reset();
}

void Server::AddPollingItems(CallbackPoller& poller) {
  poller.AddZmqSocket(channel.TxSocket(), ZMQ_POLLIN, nullptr, [this](int, void*) { charTx->NotifyNewData(); });
}

}  // namespace lairdVSP
