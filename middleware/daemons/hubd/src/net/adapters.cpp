/*
 * Finds the network adapters in sysfs, reads their current state from the route table and socket
 * ioctls, and keeps a stored configuration for each that is copied to connman's directory. The
 * device path behind a name decides the adapter's kind, and the list leaves out unknown kinds.
 * GetConfig and SetConfig reach the stored file through the same name lookup, so both work on one
 * file. Nothing is cached: an adapter can go between two steps, and the later step then throws or
 * gives an empty value.
 */
#include "net/adapters.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/sysfs.h"

namespace hubd::net {

namespace {

// Changes out only on success. An empty file counts as read: inserting no characters sets the fail
// bit of os, while only f is tested.
bool ReadText(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream os;
  os << f.rdbuf();
  if (f.bad()) return false;
  out = os.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

std::string Quad(const sockaddr& sa) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

Adapters::Adapters(NetPaths p) : paths(std::move(p)) {}

// Names become parts of paths, so one that would lead out of the class directory is refused before
// lstat sees it. The limit of 15 is IFNAMSIZ less the closing null.
void Adapters::CheckName(const std::string& name) const {
  struct stat st{};
  if (name.empty() || name.size() > 15 || name == "." || name == ".." || name.find('/') != std::string::npos ||
      ::lstat((paths.sysClassNet + "/" + name).c_str(), &st) != 0)
    throw kv8::GenericException("Interface " + name + " does not exist");
}

std::string Adapters::GetMacAddress(const std::string& name) const {
  CheckName(name);
  std::string mac;
  if (!sysfs::read(paths.sysClassNet + "/" + name + "/address", mac))
    throw kv8::GenericException("Interface " + name + " does not exist");
  return mac;
}

// Empty for an interface with no device behind it, such as lo, which GetInterfaceType then reports
// as unknown.
std::string Adapters::GetDevicePath(const std::string& name) const {
  char buf[PATH_MAX];
  if (!::realpath((paths.sysClassNet + "/" + name + "/device").c_str(), buf)) return "";
  return buf;
}

InterfaceConfig::Type Adapters::GetInterfaceType(const std::string& name) const {
  static const std::pair<const char*, InterfaceConfig::Type> kinds[] = {
      {"/sys/devices/soc0/soc/30800000.aips-bus/30be0000.ethernet", InterfaceConfig::TYPE_WIRED_PLATFORM},
      {"/sys/devices/soc0/soc/30800000.aips-bus/30b20000.usb", InterfaceConfig::TYPE_WIRED_USB},
      {"/sys/devices/soc0/soc/30800000.aips-bus/30b50000.usdhc", InterfaceConfig::TYPE_WIFI_PLATFORM},
  };
  const std::string dev = GetDevicePath(name);
  if (dev.empty()) return InterfaceConfig::TYPE_UNKNOWN;
  // Matches part of the path, not the whole: a USB adapter lies some levels below its controller's
  // node.
  for (const auto& [part, kind] : kinds)
    if (dev.find(part) != std::string::npos) return kind;
  return InterfaceConfig::TYPE_UNKNOWN;
}

std::string Adapters::GetAdapterDescription(const std::string& name) const {
  switch (GetInterfaceType(name)) {
    case InterfaceConfig::TYPE_WIRED_USB: {
      const std::string dev = GetDevicePath(name);
      std::string devpath, maker, product;
      // The resolved path is that of the USB interface; its parent is the USB device, which holds
      // these three files. One that cannot be read leaves its text empty. With devpath 1.2 the
      // result is "USB2: " followed by maker and product.
      ReadText(dev + "/../devpath", devpath);
      ReadText(dev + "/../manufacturer", maker);
      ReadText(dev + "/../product", product);
      std::string d = "USB";
      if (devpath == "1.1") d += "1: ";
      else if (devpath == "1.2") d += "2: ";
      return d + maker + " " + product;
    }
    case InterfaceConfig::TYPE_WIFI_PLATFORM:
      return "WLAN";
    default:
      return "";
  }
}

// Wired files are named by MAC address without its colons, 12 digits out of 17 characters, so the
// settings follow the adapter if its name changes. For wlan0 the name is fixed and sysfs is not
// asked.
std::string Adapters::GetConfigFilename(const std::string& name) const {
  if (name == "wlan0") return paths.configDir + "/wifi.config";
  std::string mac = GetMacAddress(name);
  std::string plain;
  for (char c : mac)
    if (c != ':') plain += c;
  return paths.configDir + "/ethernet_" + plain + ".config";
}

InterfaceConfig Adapters::GetConfig(const std::string& name) const {
  const std::string mac = GetMacAddress(name);
  InterfaceConfig cfg = ReadStoredConfig(GetConfigFilename(name), mac);
  // The kind comes from the hardware as found now, whatever the stored file gave.
  cfg.IntfType = GetInterfaceType(name);
  return cfg;
}

void Adapters::SetConfig(const std::string& name, const InterfaceConfig& config,
                         const std::function<void()>& disconnectAll) const {
  const std::string mac = GetMacAddress(name);
  const std::string file = GetConfigFilename(name);
  // Name and values are checked before a connection is dropped or a file written, so a throw up to
  // here leaves both as they were.
  CheckConfigValues(config);
  if (config.IntfType == InterfaceConfig::TYPE_WIFI_PLATFORM && config.WifiCfg) {
    const InterfaceConfig stored = ReadStoredConfig(file, mac);
    // Must come before the write below, which replaces the values compared here. Connections are
    // dropped only for a new SSID or passphrase, or when no wifi was stored; a change of the IP
    // settings alone keeps them.
    if (!stored.WifiCfg || stored.WifiCfg->SSID != config.WifiCfg->SSID ||
        stored.WifiCfg->Passphrase != config.WifiCfg->Passphrase) {
      kv8::log(LOG_INFO, "Configuring wifi network: %s\n", config.WifiCfg->SSID.c_str());
      if (disconnectAll) disconnectAll();
    }
  }
  WriteStoredConfig(file, mac, config.IntfType, config);
  CopyConfigToConnman(file);
}

std::string Adapters::GetConfiguredWifiSSID() const {
  ConnmanConfig ini(paths.configDir + "/wifi.config");
  const std::string section = ini.FindSection("Type", "wifi");
  return section.empty() ? "" : ini.GetServiceValue(section, "Name");
}

void Adapters::CopyConfigToConnman(const std::string& path) const {
  const size_t slash = path.rfind('/');
  const std::string dest = paths.connmanDir + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  try {
    std::string data;
    std::ifstream f(path, std::ios::binary);
    // The source is read whole before the destination is touched, so an unreadable one leaves
    // connman's copy as it was.
    if (!f) throw kv8::SysException("Error opening file " + path);
    std::ostringstream os;
    os << f.rdbuf();
    if (f.bad()) throw kv8::SysException("Error opening file " + path);
    ReplaceFile(dest, os.str(), "Error writing to file ");
  } catch (const kv8::SysException& e) {
    kv8::log(LOG_ERR, "Error copying config file from %s to %s: %s\n", path.c_str(), dest.c_str(), e.what());
    throw;
  }
}

void Adapters::CopyConfigDirectoryToConnman() const {
  DIR* d = ::opendir(paths.configDir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    const size_t dot = n.rfind('.');
    // Only the last suffix counts: "wifi.config.tmp" ends in ".tmp" and is skipped.
    if (dot == std::string::npos || n.substr(dot) != ".config") continue;
    const std::string path = paths.configDir + "/" + n;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    kv8::log(LOG_DEBUG, "Copy existing connman network config %s\n", path.c_str());
    try {
      CopyConfigToConnman(path);
    } catch (const kv8::SysException&) {
      // Logged; connman keeps its previous copy.
    }
  }
  ::closedir(d);
}

std::string Adapters::Gateway(const std::string& name) const {
  FILE* f = std::fopen(paths.procNetRoute.c_str(), "re");
  if (!f) return "";
  std::string gw;
  char line[100];
  while (std::fgets(line, sizeof line, f)) {
    char* save = nullptr;
    const char* iface = strtok_r(line, " \t\n", &save);
    const char* dest = iface ? strtok_r(nullptr, " \t\n", &save) : nullptr;
    const char* gate = dest ? strtok_r(nullptr, " \t\n", &save) : nullptr;
    // A destination of all zeros marks the default route; the heading row fails this test too. The
    // first such row ends the search, so the result is empty if that route belongs to another
    // interface.
    if (!dest || std::strcmp(dest, "00000000") != 0) continue;
    if (gate && name == iface) {
      in_addr a{};
      // The kernel prints the address as it lies in memory, so the number goes in without a byte
      // swap. On a little-endian machine the last two digits come first: a value ending in 0A
      // gives an address beginning with 10.
      a.s_addr = static_cast<in_addr_t>(std::strtoul(gate, nullptr, 16));
      char buf[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &a, buf, sizeof buf);
      gw = buf;
    }
    break;
  }
  std::fclose(f);
  return gw;
}

std::vector<InterfaceInfo> Adapters::GetInterfaces() const {
  std::vector<InterfaceInfo> list;
  DIR* d = ::opendir(paths.sysClassNet.c_str());
  if (!d) return list;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    struct stat st{};
    // Adapters are symbolic links here; plain files that drivers put beside them, such as
    // bonding_masters, are not.
    if (n == "." || n == ".." || ::lstat((paths.sysClassNet + "/" + n).c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      continue;
    names.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps the list the same from call to call.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (GetInterfaceType(n) == InterfaceConfig::TYPE_UNKNOWN) continue;
    InterfaceInfo info;
    info.Name = n;
    const std::string addrPath = paths.sysClassNet + "/" + n + "/address";
    if (!ReadText(addrPath, info.MAC)) {
      kv8::log(LOG_WARNING, "Unable to read %s\n", addrPath.c_str());
      continue;
    }
    info.AdapterDesc = GetAdapterDescription(n);
    list.push_back(std::move(info));
  }
  // Closed on every way out: an adapter that went away since it was listed
  // makes GetConfig throw.
  struct Socket {
    int fd;
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  } sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  const int s = sock.fd;
  for (auto& info : list) {
    info.Config = GetConfig(info.Name);
    if (s >= 0) {
      ifreq r{};
      // r is zeroed and at most 15 characters are copied, so the name stays terminated. The
      // answers below share one union: each is taken out before the next request overwrites it,
      // while the name remains.
      std::strncpy(r.ifr_name, info.Name.c_str(), IFNAMSIZ - 1);
      if (::ioctl(s, SIOCGIFADDR, &r) == 0) info.CurrentIPCfg.IP = Quad(r.ifr_addr);
      if (::ioctl(s, SIOCGIFNETMASK, &r) == 0) info.CurrentIPCfg.Netmask = Quad(r.ifr_netmask);
      // Both flags are needed: an adapter switched on with its cable out is up but not running.
      if (::ioctl(s, SIOCGIFFLAGS, &r) == 0) info.LinkIsUp = (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING);
    }
    info.CurrentIPCfg.Gateway = Gateway(info.Name);
  }
  return list;
}

}  // namespace hubd::net
