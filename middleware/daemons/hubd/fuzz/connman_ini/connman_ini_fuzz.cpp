// Any bytes as a stored configuration file: read as the adapter's
// configuration, written back, read again. Both reads must agree, and the
// written section holds only its own keys, none with a line break. The
// first byte picks the adapter's kind.
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/connman_config.h"

using hubd::net::InterfaceConfig;

namespace {

const std::string kMac = "00:11:22:33:44:55";

// The run's scratch folder, gone when the run exits.
struct ScratchDir {
  ScratchDir() {
    char t[] = "/tmp/hubd-ini-fuzz-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string path;
};

std::string Dir() {
  static const ScratchDir d;
  return d.path;
}

bool Same(const InterfaceConfig& a, const InterfaceConfig& b) {
  if (a.Mode != b.Mode || !(a.IPCfg == b.IPCfg) || !a.WifiCfg != !b.WifiCfg) return false;
  return !a.WifiCfg || (a.WifiCfg->SSID == b.WifiCfg->SSID && a.WifiCfg->Passphrase == b.WifiCfg->Passphrase);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<InterfaceConfig::Type>(data[0] % 4);
  const std::string file = Dir() + "/wifi.config";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                static_cast<std::streamsize>(size - 1));
  const InterfaceConfig first = hubd::net::ReadStoredConfig(file, kMac);
  try {
    hubd::net::WriteStoredConfig(file, kMac, kind, first);
  } catch (const std::exception&) {
    // Refused values: nothing is written.
    return 0;
  }
  InterfaceConfig expect = first;
  // Only a Wi-Fi adapter keeps a Wi-Fi setting.
  if (kind != InterfaceConfig::TYPE_WIFI_PLATFORM) expect.WifiCfg.reset();
  // A gateway is written only after a netmask ("ip//gw" is not an address).
  if (expect.IPCfg.Netmask.empty()) expect.IPCfg.Gateway.clear();
  const InterfaceConfig second = hubd::net::ReadStoredConfig(file, kMac);
  if (!Same(expect, second)) abort();
  hubd::net::ConnmanConfig ini(file);
  const std::string section = hubd::net::ServiceSection(kMac);
  for (const char* key : {"MAC", "Type", "Name", "Passphrase", "IPv4", "_IPv4"})
    if (ini.GetServiceValue(section, key).find_first_of("\r\n") != std::string::npos) abort();
  if (ini.GetServiceValue(section, "MAC") != kMac) abort();
  return 0;
}
