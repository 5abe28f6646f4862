/*
 * Exports two D-Bus objects for BlueZ to call. Pairing calls reach the agent adaptor, which hands
 * them to its AgentCore; SetPasskey and CancelPasskeyRequest bring the user's side to the same
 * core, where a passkey request may still be pending. The advertisement holds no such state and
 * answers property reads with constants and a name.
 */
#pragma once
// The pairing agent "/agent" and the LE advertisement "/adv" that the
// peripheral role publishes for BlueZ.

#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "bluez/agent_core.h"
#include "org.bluez.Agent1_adaptor.h"
#include "org.bluez.LEAdvertisement1_adaptor.h"

namespace hubd::bluez {

class MyBluezAgentAdaptor final : public sdbus::AdaptorInterfaces<org::bluez::Agent1_adaptor> {
 public:
  MyBluezAgentAdaptor(sdbus::IConnection& connection, std::string path);
  ~MyBluezAgentAdaptor();

  // Gives access to the core's notifiers for subscribing; the reference is valid only while this
  // adaptor lives.
  AgentCore& Core() { return core; }
  void SetPasskey(uint32_t passkey) { core.SetPasskey(passkey); }
  void CancelPasskeyRequest() { core.CancelPasskeyRequest(); }

 private:
  void Release() override {}
  std::string RequestPinCode(const sdbus::ObjectPath& device) override;
  void DisplayPinCode(const sdbus::ObjectPath& /*device*/, const std::string& /*pincode*/) override {}
  // The result object is moved in, so the D-Bus reply can be sent after this method returns, once
  // a passkey or a cancel arrives. The string and void calls answer by returning or throwing.
  void RequestPasskey(sdbus::Result<uint32_t>&& result, sdbus::ObjectPath device) override;
  void DisplayPasskey(const sdbus::ObjectPath& device, const uint32_t& passkey, const uint16_t& entered) override;
  // The core's RequestConfirmation takes only the device, so the passkey has no part in its
  // decision.
  void RequestConfirmation(const sdbus::ObjectPath& device, const uint32_t& passkey) override;
  void RequestAuthorization(const sdbus::ObjectPath& device) override;
  void AuthorizeService(const sdbus::ObjectPath& device, const std::string& uuid) override;
  void Cancel() override { core.Cancel(); }

  std::string AddressOf(const std::string& path);
  bool IsPaired(const std::string& path);

  // Not owned: the connection must outlive this adaptor.
  sdbus::IConnection& connection;
  AgentCore core;
};

class LEAdvertisementAdaptor final : public sdbus::AdaptorInterfaces<org::bluez::LEAdvertisement1_adaptor> {
 public:
  // Same string as lairdVSP::kServiceUuid; change both together, or the advertisement names a
  // service the GATT server does not offer.
  static constexpr const char* SERVICE_UUID = "569a1101-b87f-490c-92cb-11ba5ea5167c";

  LEAdvertisementAdaptor(sdbus::IConnection& connection, std::string path, std::string localName);
  ~LEAdvertisementAdaptor();

 private:
  void Release() override {}
  std::string Type() override { return "peripheral"; }
  std::vector<std::string> ServiceUUIDs() override { return {SERVICE_UUID}; }
  std::map<uint16_t, sdbus::Variant> ManufacturerData() override { return {}; }
  std::vector<std::string> SolicitUUIDs() override { return {}; }
  std::vector<std::string> Includes() override { return {}; }
  std::map<std::string, sdbus::Variant> ServiceData() override { return {}; }
  bool IncludeTxPower() override { return false; }
  std::string LocalName() override { return localName; }
  uint16_t Appearance() override { return 256; }
  uint16_t Duration() override { return 2; }
  // The largest uint16_t; BlueZ counts it in seconds, so 65535 / 3600 is about 18.2 hours.
  uint16_t Timeout() override { return 65535; }

  std::string localName;
};

}  // namespace hubd::bluez
