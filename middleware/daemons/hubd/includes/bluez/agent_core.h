#pragma once
// The pairing agent's behaviour, without D-Bus: BlueZ's calls come in as
// plain arguments, answers go out through PendingPasskey, refusals are
// AgentError values the adaptor turns into D-Bus errors.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "observer.h"

namespace hubd::bluez {

struct AgentError {
  std::string name;
  std::string message;
  bool operator==(const AgentError& o) const { return name == o.name && message == o.message; }
};

constexpr char kErrorRejected[] = "org.bluez.Error.Rejected";
constexpr char kErrorCanceled[] = "org.bluez.Error.Canceled";

// The stored answer of one RequestPasskey call.
class PendingPasskey {
 public:
  virtual ~PendingPasskey() = default;
  virtual void Return(uint32_t passkey) = 0;
  virtual void Fail(const AgentError& error) = 0;
};

class AgentCore {
 public:
  static constexpr const char* Capability = "DisplayOnly";

  // Device lookups by object path: the address ("" when it cannot be read)
  // and whether BlueZ counts the device as paired.
  using AddressOf = std::function<std::string(const std::string& path)>;
  using IsPaired = std::function<bool(const std::string& path)>;

  AgentCore(AddressOf addressOf, IsPaired isPaired) : addressOf(std::move(addressOf)), isPaired(std::move(isPaired)) {}
  ~AgentCore();

  Notifier<std::string> PasskeyRequested;
  Notifier<std::string, uint32_t> PasskeyDisplay;
  Notifier<bool> PasskeyRequestCanceled;

  // BlueZ's calls; a returned error is the call's answer.
  std::optional<AgentError> RequestPinCode(const std::string& device);
  void RequestPasskey(std::unique_ptr<PendingPasskey> answer, const std::string& device);
  void DisplayPasskey(const std::string& device, uint32_t passkey, uint16_t entered);
  std::optional<AgentError> RequestConfirmation(const std::string& device);
  std::optional<AgentError> RequestAuthorization(const std::string& device);
  std::optional<AgentError> AuthorizeService(const std::string& device, const std::string& uuid);
  void Cancel();

  // The device's side.
  void SetPasskey(uint32_t passkey);
  void CancelPasskeyRequest();
  bool Pending() const { return pending != nullptr; }

 private:
  AddressOf addressOf;
  IsPaired isPaired;
  std::unique_ptr<PendingPasskey> pending;
};

}  // namespace hubd::bluez
