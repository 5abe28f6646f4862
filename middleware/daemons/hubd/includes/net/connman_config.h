#pragma once
// The address configuration of one adapter, and its Wi-Fi network, kept as a
// connman service configuration file (one section per adapter).

#include <memory>
#include <string>

// Values are bytes as read; nothing is converted.
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>

namespace hubd::net {

struct IPConfig {
  std::string IP;
  std::string Netmask;
  std::string Gateway;
  bool operator==(const IPConfig& o) const { return IP == o.IP && Netmask == o.Netmask && Gateway == o.Gateway; }
};

struct WifiConfig {
  std::string SSID;
  std::string Passphrase;
};

struct InterfaceConfig {
  enum Mode { DISABLED = 0, STATIC = 1, DHCP = 2 };
  enum Type { TYPE_WIRED_PLATFORM = 0, TYPE_WIRED_USB = 1, TYPE_WIFI_PLATFORM = 2, TYPE_UNKNOWN = 3 };

  InterfaceConfig() = default;
  InterfaceConfig(const InterfaceConfig& o) { *this = o; }
  InterfaceConfig& operator=(const InterfaceConfig& o) {
    if (this != &o) {
      Mode = o.Mode;
      IntfType = o.IntfType;
      IPCfg = o.IPCfg;
      WifiCfg = o.WifiCfg ? std::make_unique<WifiConfig>(*o.WifiCfg) : nullptr;
    }
    return *this;
  }

  int Mode = DHCP;
  Type IntfType = TYPE_UNKNOWN;
  IPConfig IPCfg;
  std::unique_ptr<WifiConfig> WifiCfg;
};

class ConnmanConfig {
 public:
  // Loads the file when it can be read; otherwise the document starts empty.
  explicit ConnmanConfig(std::string path);

  // Replaces the file as a whole (temporary file, fsync, rename) with mode
  // 0600: a failed save leaves the previous file. Throws kv8::SysException.
  void Save();
  bool ServiceExists(const std::string& section) const;
  std::string GetServiceValue(const std::string& section, const std::string& key) const;
  void SetServiceValue(const std::string& section, const std::string& key, const std::string& value);
  void RemoveService(const std::string& section);
  // First section, in the document's order, whose key equals the value.
  std::string FindSection(const std::string& key, const std::string& value) const;
  std::string Text() const;

  static void ParseIPEntry(const std::string& value, std::string& ip, std::string& netmask, std::string& gateway);

 private:
  CSimpleIniA ini{false, false, false};
  std::string filepath;
};

// A value as connman's key-file reader must find it, and back.
std::string KeyFileEscape(const std::string& value);
std::string KeyFileUnescape(const std::string& text);

// The address value written to a file: IP[/Netmask[/Gateway]].
std::string AddressValue(const IPConfig& c);
// "service_" and the MAC without colons.
std::string ServiceSection(const std::string& mac);

// The stored configuration of the adapter with this MAC; defaults when the
// file has no matching section. Read errors are logged.
InterfaceConfig ReadStoredConfig(const std::string& file, const std::string& mac);
// Refuses (kv8::GenericException, nothing written) values that could change
// the file's structure or that connman could not take: control characters,
// an SSID over 32 bytes, a passphrase over 64, addresses that are no dotted
// quads.
void CheckConfigValues(const InterfaceConfig& config);
// Writes the adapter's section; other sections stay. Throws on a failed save.
void WriteStoredConfig(const std::string& file, const std::string& mac, InterfaceConfig::Type kind,
                       const InterfaceConfig& config);

// Replaces `path` with `data` (mode 0600) through a temporary file in the
// same folder: a failure leaves the previous file. Throws kv8::SysException
// with `what` and the path.
void ReplaceFile(const std::string& path, const std::string& data, const std::string& what);

}  // namespace hubd::net
