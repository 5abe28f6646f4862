#pragma once
// The device's network adapters (kind, MAC, description, link, address) and
// their stored connman configuration files.

#include <functional>
#include <string>
#include <vector>

#include "net/connman_config.h"

namespace hubd::net {

struct NetPaths {
  std::string sysClassNet = "/sys/class/net";
  std::string procNetRoute = "/proc/net/route";
  std::string configDir = "/mnt/config/network";
  std::string connmanDir = "/var/lib/connman";
};

struct InterfaceInfo {
  std::string Name;
  std::string MAC;
  std::string AdapterDesc;
  bool LinkIsUp = false;
  IPConfig CurrentIPCfg;
  InterfaceConfig Config;
};

class Adapters {
 public:
  explicit Adapters(NetPaths paths = {});

  const NetPaths& Paths() const { return paths; }
  std::vector<InterfaceInfo> GetInterfaces() const;
  InterfaceConfig::Type GetInterfaceType(const std::string& name) const;
  std::string GetDevicePath(const std::string& name) const;
  std::string GetAdapterDescription(const std::string& name) const;
  // Throws "Interface <name> does not exist" for a name not listed.
  std::string GetMacAddress(const std::string& name) const;
  std::string GetConfigFilename(const std::string& name) const;
  InterfaceConfig GetConfig(const std::string& name) const;
  // Stores the configuration and copies it to connman. A changed Wi-Fi
  // network first calls disconnectAll. Refused values and failed writes throw.
  void SetConfig(const std::string& name, const InterfaceConfig& config,
                 const std::function<void()>& disconnectAll) const;
  std::string GetConfiguredWifiSSID() const;
  // Throws kv8::SysException; connman's previous file stays on failure.
  void CopyConfigToConnman(const std::string& path) const;
  void CopyConfigDirectoryToConnman() const;

 private:
  void CheckName(const std::string& name) const;
  std::string Gateway(const std::string& name) const;

  NetPaths paths;
};

}  // namespace hubd::net
