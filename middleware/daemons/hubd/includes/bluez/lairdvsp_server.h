#pragma once
// The virtual serial port GATT service: four characteristics over the
// socket half in lairdvsp_channel.h. The central's writes to charRx become
// messages; every message pushed in becomes one charTx notification.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>
#include <zmq.hpp>

#include "bluez/lairdvsp_channel.h"
#include "org.bluez.GattCharacteristic1_adaptor.h"
#include "org.bluez.GattService1_adaptor.h"
#include "zmq/callback_poller.h"

namespace lairdVSP {

constexpr char kServiceUuid[] = "569a1101-b87f-490c-92cb-11ba5ea5167c";
constexpr char kTxUuid[] = "569a2000-b87f-490c-92cb-11ba5ea5167c";
constexpr char kRxUuid[] = "569a2001-b87f-490c-92cb-11ba5ea5167c";
constexpr char kModemOutUuid[] = "569a2002-b87f-490c-92cb-11ba5ea5167c";
constexpr char kModemInUuid[] = "569a2003-b87f-490c-92cb-11ba5ea5167c";
constexpr char kCharacteristicInterface[] = "org.bluez.GattCharacteristic1";

class GattServiceAdaptor final
    : public sdbus::AdaptorInterfaces<org::bluez::GattService1_adaptor, sdbus::ManagedObject_adaptor,
                                      sdbus::Properties_adaptor> {
 public:
  GattServiceAdaptor(sdbus::IConnection& connection, std::string path);
  ~GattServiceAdaptor();
  std::vector<sdbus::ObjectPath> characteristics;

 private:
  std::string UUID() override { return kServiceUuid; }
  bool Primary() override { return true; }
  std::vector<sdbus::ObjectPath> Characteristics() override { return characteristics; }
};

// What every characteristic shares; the defaults are those of a
// characteristic that does nothing.
class CharacteristicAdaptor
    : public sdbus::AdaptorInterfaces<org::bluez::GattCharacteristic1_adaptor, sdbus::ManagedObject_adaptor,
                                      sdbus::Properties_adaptor> {
 public:
  CharacteristicAdaptor(sdbus::IConnection& connection, std::string path, std::string servicePath, std::string uuid,
                        std::vector<std::string> flags);
  ~CharacteristicAdaptor();

 protected:
  std::vector<uint8_t> ReadValue(const std::map<std::string, sdbus::Variant>& /*options*/) override { return {}; }
  void WriteValue(sdbus::Result<>&& result, std::vector<uint8_t> /*value*/,
                  std::map<std::string, sdbus::Variant> /*options*/) override {
    result.returnResults();
  }
  void StartNotify() override {}
  void StopNotify() override {}
  std::string UUID() override { return uuid; }
  sdbus::ObjectPath Service() override { return servicePath; }
  std::vector<uint8_t> Value() override { return {}; }
  bool Notifying() override { return false; }
  std::vector<std::string> Flags() override { return flags; }

  std::string servicePath;
  std::string uuid;
  std::vector<std::string> flags;
};

class TxGattCharacteristicsAdaptor final : public CharacteristicAdaptor {
 public:
  TxGattCharacteristicsAdaptor(sdbus::IConnection& connection, std::string servicePath, Channel& channel);
  // Poll callback: one waiting message becomes the new value and one
  // notification.
  void NotifyNewData();

 private:
  void StartNotify() override;
  void StopNotify() override { notifying = false; }
  bool Notifying() override { return notifying; }
  // The last value sent; reading it takes nothing from the queue.
  std::vector<uint8_t> Value() override { return lastValue; }

  Channel& channel;
  bool notifying = false;
  std::vector<uint8_t> lastValue;
};

class RxGattCharacteristicsAdaptor final : public CharacteristicAdaptor {
 public:
  // `kept` is called when a write waits for room.
  RxGattCharacteristicsAdaptor(sdbus::IConnection& connection, std::string servicePath, Channel& channel,
                               std::function<void()> kept);

 private:
  // Answered once the port took the bytes, or refused.
  void WriteValue(sdbus::Result<>&& result, std::vector<uint8_t> value,
                  std::map<std::string, sdbus::Variant> options) override;
  Channel& channel;
  std::function<void()> kept;
};

class ModemOutGattCharacteristicsAdaptor final : public CharacteristicAdaptor {
 public:
  ModemOutGattCharacteristicsAdaptor(sdbus::IConnection& connection, std::string servicePath);

 private:
  std::vector<uint8_t> ReadValue(const std::map<std::string, sdbus::Variant>&) override { return {0x01}; }
  std::vector<uint8_t> Value() override { return {0x01}; }
  void StartNotify() override { notifying = true; }
  void StopNotify() override { notifying = false; }
  bool Notifying() override { return notifying; }
  bool notifying = false;
};

class ModemInGattCharacteristicsAdaptor final : public CharacteristicAdaptor {
 public:
  ModemInGattCharacteristicsAdaptor(sdbus::IConnection& connection, std::string servicePath);
};

class Server {
 public:
  static constexpr unsigned DEFAULT_MTU = Channel::DEFAULT_MTU;
  // How often writes that wait for room are offered again.
  static constexpr int RETRY_MS = 10;

  Server(sdbus::IConnection& connection, zmq::context_t& ctx, const std::string& basePath,
         std::chrono::milliseconds writeWait = Channel::DEFAULT_WRITE_WAIT, std::shared_ptr<Intake> intake = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // txSocket readable → NotifyNewData, replacing an earlier entry; the
  // timer of writes that wait for room → Channel::Retry.
  void AddPollingItems(CallbackPoller& poller);

  // Writes kept while the intake was shut are offered again.
  void OfferAgain();
  Channel& GetChannel() { return channel; }
  const std::string& RxEndpoint() const { return channel.RxEndpoint(); }
  const std::string& TxEndpoint() const { return channel.TxEndpoint(); }
  unsigned Mtu() const { return channel.Mtu(); }
  const std::string& ServicePath() const { return servicePath; }

 private:
  void ArmRetry(bool on);
  void RetryWrites();

  Channel channel;
  int retryFd = -1;
  std::string servicePath;
  std::unique_ptr<GattServiceAdaptor> gattService;
  std::unique_ptr<TxGattCharacteristicsAdaptor> charTx;
  std::unique_ptr<RxGattCharacteristicsAdaptor> charRx;
  std::unique_ptr<ModemOutGattCharacteristicsAdaptor> charMdmOut;
  std::unique_ptr<ModemInGattCharacteristicsAdaptor> charMdmIn;
};

}  // namespace lairdVSP
