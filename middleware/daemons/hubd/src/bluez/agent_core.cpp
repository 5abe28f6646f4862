/*
 * Decides pairing requests: passkey entry is the one method offered, while PIN codes,
 * confirmations and authorizations are refused. At most one passkey request waits in pending. It
 * leaves through SetPasskey, a cancel, a newer request or destruction, and each of these answers
 * it. Observers follow along through the notifications.
 */
#include "bluez/agent_core.h"

#include "kv8log.h"

namespace hubd::bluez {

namespace {
const AgentError kCanceled{kErrorCanceled, "Request cancelled"};
}

AgentCore::~AgentCore() {
  // A call BlueZ still waits for gets an answer before the agent goes.
  if (pending) pending->Fail(kCanceled);
}

std::optional<AgentError> AgentCore::RequestPinCode(const std::string& device) {
  // Legacy PIN pairing is not offered; an unanswered call would hold BlueZ
  // until its own time-out.
  kv8::log(LOG_DEBUG, "[bluez::Agent] PIN code request from %s refused\n", device.c_str());
  return AgentError{kErrorRejected, "PIN code pairing not supported"};
}

void AgentCore::RequestPasskey(std::unique_ptr<PendingPasskey> answer, const std::string& device) {
  kv8::log(LOG_DEBUG, "[bluez::Agent] Passkey request from %s\n", device.c_str());
  const std::string address = addressOf(device);
  // The older request is answered, never left hanging.
  if (pending) pending->Fail(kCanceled);
  pending = std::move(answer);
  // Notified after the request is stored, so an observer that calls SetPasskey at once finds it
  // pending.
  PasskeyRequested.Notify(address);
}

void AgentCore::DisplayPasskey(const std::string& device, uint32_t passkey, uint16_t entered) {
  kv8::log(LOG_DEBUG, "[bluez::Agent] Display passkey for %s, %u digits entered\n", device.c_str(),
           static_cast<unsigned>(entered));
  // The count of entered digits is only logged; observers get the address and the passkey on each
  // call.
  PasskeyDisplay.Notify(addressOf(device), passkey);
}

std::optional<AgentError> AgentCore::RequestConfirmation(const std::string& device) {
  // Accepting would be Just Works pairing for any central in range.
  kv8::log(LOG_DEBUG, "[bluez::Agent] Confirmation request from %s refused\n", device.c_str());
  return AgentError{kErrorRejected, "Confirmation not supported"};
}

std::optional<AgentError> AgentCore::RequestAuthorization(const std::string& device) {
  kv8::log(LOG_DEBUG, "[bluez::Agent] Authorization request from %s refused\n", device.c_str());
  return AgentError{kErrorRejected, "Authorization not supported"};
}

std::optional<AgentError> AgentCore::AuthorizeService(const std::string& device, const std::string& uuid) {
  // Pairing alone decides; the service's uuid serves only the log.
  if (isPaired(device)) return std::nullopt;
  kv8::log(LOG_DEBUG, "[bluez::Agent] Service %s for unpaired %s refused\n", uuid.c_str(), device.c_str());
  return AgentError{kErrorRejected, "Device not paired"};
}

void AgentCore::Cancel() {
  kv8::log(LOG_DEBUG, "[bluez::Agent] Passkey request cancelled\n");
  if (pending) {
    pending->Fail(kCanceled);
    pending.reset();
  }
  // Sent even when nothing was pending. The false tells this cancel from the user's own, for which
  // CancelPasskeyRequest sends true.
  PasskeyRequestCanceled.Notify(false);
}

void AgentCore::SetPasskey(uint32_t passkey) {
  // A passkey that comes too late, for example after Cancel, is dropped.
  if (!pending) return;
  kv8::log(LOG_DEBUG, "[bluez::Agent] Confirming passkey\n");
  // Taking the request out first leaves pending empty before the answer goes out, so no later call
  // can answer it twice.
  auto answer = std::move(pending);
  answer->Return(passkey);
}

void AgentCore::CancelPasskeyRequest() {
  // Unlike Cancel, this stays silent when nothing is pending.
  if (!pending) return;
  kv8::log(LOG_DEBUG, "[bluez::Agent] Cancel passkey request by user\n");
  auto answer = std::move(pending);
  answer->Fail(kCanceled);
  PasskeyRequestCanceled.Notify(true);
}

}  // namespace hubd::bluez
