// Debian's SimpleIni keeps its template bodies behind SI_IMPLEMENTATION: the
// one instance hubd uses is made here.
#define SI_IMPLEMENTATION
#include "net/connman_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <list>
#include <sstream>

#include "kv8exceptions.h"
#include "kv8log.h"

// SI_NoCase makes lookups of section and key names ignore letter case; values keep theirs. So
// ReadStoredConfig can find a section whose MAC is written in another case and still refuse it,
// since it compares the MAC value exactly.
template class CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>;

namespace hubd::net {

namespace {

// False means that the file could not be opened, and out is then left as it was. An empty file
// gives true and an empty string.
bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream os;
  os << f.rdbuf();
  out = os.str();
  return true;
}

// The loop variable is unsigned so that the bytes of UTF-8 text, 0x80 and above, do not turn
// negative and count as below 0x20.
bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool IsDottedQuad(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1 && s.size() <= 15;
}

}  // namespace

// connman reads its files with GLib's key-file parser, which strips a value's
// leading blanks and takes '\' as the start of an escape ("\s", "\n", "\t",
// "\r", "\\"; any other fails the whole value). SimpleIni strips the
// trailing blanks as well. Values are written so that both read them back
// unchanged: backslashes doubled, blanks at either end as "\s".
std::string KeyFileEscape(const std::string& value) {
  // For " a b " first is 1 and last is 3: the blanks at 0 and 4 become "\s", the one at 2 stays. A
  // value of blanks alone gives npos for both, and the test in the loop then escapes all of them.
  const size_t first = value.find_first_not_of(' ');
  const size_t last = value.find_last_not_of(' ');
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ' && (first == std::string::npos || i < first || i > last))
      out += "\\s";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Undoes KeyFileEscape. A backslash that ends the text has nothing to pair with and is kept.
std::string KeyFileUnescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[i + 1]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        // Not an escape GLib knows (a file of an older writer): kept as it is.
        out += text[i];
        // Passes by the ++i below, so the character after the backslash is looked at in its own
        // round: "\q" comes out as "\q".
        continue;
    }
    ++i;
  }
  return out;
}

// A file that cannot be opened leaves the ini empty instead of failing, so the first Save creates
// it.
ConnmanConfig::ConnmanConfig(std::string path) : filepath(std::move(path)) {
  ini.SetSpaces(true);
  std::string text;
  if (ReadWhole(filepath, text)) ini.LoadData(text);
}

std::string ConnmanConfig::Text() const {
  std::string out;
  ini.Save(out);
  return out;
}

void ConnmanConfig::Save() { ReplaceFile(filepath, Text(), "Error saving connman config "); }

// SimpleIni gives -1 for a section that is not there and 0 for one without keys, so an empty
// section exists.
bool ConnmanConfig::ServiceExists(const std::string& section) const {
  return ini.GetSectionSize(section.c_str()) >= 0;
}

// A missing key and an empty value both come back as "". ReadStoredConfig builds on that when it
// takes a section without "IPv4" as DHCP.
std::string ConnmanConfig::GetServiceValue(const std::string& section, const std::string& key) const {
  const char* v = ini.GetValue(section.c_str(), key.c_str(), nullptr);
  return v ? KeyFileUnescape(v) : "";
}

// The last argument replaces what the key held before, repeated entries included. The section is
// made if it is not there.
void ConnmanConfig::SetServiceValue(const std::string& section, const std::string& key, const std::string& value) {
  ini.SetValue(section.c_str(), key.c_str(), KeyFileEscape(value).c_str(), nullptr, true);
}

void ConnmanConfig::RemoveService(const std::string& section) { ini.Delete(section.c_str(), nullptr, true); }

std::string ConnmanConfig::FindSection(const std::string& key, const std::string& value) const {
  CSimpleIniA::TNamesDepend sections;
  ini.GetAllSections(sections);
  // SimpleIni lists sections by name order. Sorting by load order makes the first match in the
  // file win when several sections hold the same value.
  sections.sort(CSimpleIniA::Entry::LoadOrder());
  for (const auto& s : sections) {
    const char* v = ini.GetValue(s.pItem, key.c_str(), nullptr);
    if (v && value == KeyFileUnescape(v)) return s.pItem;
  }
  return "";
}

// Splits "ip/netmask/gateway" and sets all three outputs in any case: "a/b" gives ip "a", netmask
// "b" and an empty gateway, and an empty value clears all three. What follows a third slash is
// dropped.
void ConnmanConfig::ParseIPEntry(const std::string& value, std::string& ip, std::string& netmask,
                                 std::string& gateway) {
  std::string* parts[] = {&ip, &netmask, &gateway};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t slash = value.find('/', start);
    *parts[i] = value.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      for (int j = i + 1; j < 3; ++j) parts[j]->clear();
      return;
    }
    start = slash + 1;
  }
}

// The fields are told apart by their place alone, so a gateway is written only behind a netmask:
// ParseIPEntry would read "ip/gateway" as an address with a netmask.
std::string AddressValue(const IPConfig& c) {
  std::string v = c.IP;
  if (!c.Netmask.empty()) {
    v += "/" + c.Netmask;
    if (!c.Gateway.empty()) v += "/" + c.Gateway;
  }
  return v;
}

// "aa:bb:cc" gives "service_aabbcc". Reader and writer must both build the name here, or stored
// settings are not found again.
std::string ServiceSection(const std::string& mac) {
  std::string s = "service_";
  for (char c : mac)
    if (c != ':') s += c;
  return s;
}

InterfaceConfig ReadStoredConfig(const std::string& file, const std::string& mac) {
  InterfaceConfig cfg;
  try {
    ConnmanConfig ini(file);
    const std::string section = ServiceSection(mac);
    // The section name has lost the colons, so the stored MAC is compared as well. On a mismatch
    // the caller gets a default InterfaceConfig, the same as for an adapter without settings.
    if (!ini.ServiceExists(section) || ini.GetServiceValue(section, "MAC") != mac) return cfg;
    const std::string v4 = ini.GetServiceValue(section, "IPv4");
    std::string value;
    // With DHCP or a disabled interface "IPv4" holds the mode word, and the address last set is
    // kept under "_IPv4", so it is still known when the mode goes back to static.
    if (v4 == "dhcp" || v4.empty()) {
      cfg.Mode = InterfaceConfig::DHCP;
      value = ini.GetServiceValue(section, "_IPv4");
    } else if (v4 == "off") {
      cfg.Mode = InterfaceConfig::DISABLED;
      value = ini.GetServiceValue(section, "_IPv4");
    } else {
      cfg.Mode = InterfaceConfig::STATIC;
      value = v4;
    }
    ConnmanConfig::ParseIPEntry(value, cfg.IPCfg.IP, cfg.IPCfg.Netmask, cfg.IPCfg.Gateway);
    // A Wi-Fi section without a network name holds no network (after a clear,
    // or an address change before any network was set).
    if (ini.GetServiceValue(section, "Type") == "wifi" && !ini.GetServiceValue(section, "Name").empty()) {
      cfg.WifiCfg = std::make_unique<WifiConfig>();
      cfg.WifiCfg->SSID = ini.GetServiceValue(section, "Name");
      cfg.WifiCfg->Passphrase = ini.GetServiceValue(section, "Passphrase");
    }
  } catch (const kv8::SysException& e) {
    kv8::log(LOG_ERR, "Failed reading connman config for network adapter %s: %s\n", mac.c_str(), e.what());
  }
  return cfg;
}

// Throws at the first bad value. Empty address parts pass, as DHCP may be stored without them.
// Lengths count bytes, not characters: an SSID of 17 two-byte letters makes 34 and is refused.
void CheckConfigValues(const InterfaceConfig& c) {
  const std::pair<const char*, const std::string*> addrs[] = {
      {"IP address", &c.IPCfg.IP}, {"Netmask", &c.IPCfg.Netmask}, {"Gateway", &c.IPCfg.Gateway}};
  for (const auto& [what, v] : addrs)
    if (!v->empty() && !IsDottedQuad(*v)) throw kv8::GenericException(std::string(what) + " is not a dotted quad");
  // An empty address reads back as dhcp: a static mode without one would
  // not stay what was asked for.
  if (c.Mode == InterfaceConfig::STATIC && c.IPCfg.IP.empty())
    throw kv8::GenericException("Static mode needs an IP address");
  if (c.WifiCfg) {
    if (HasControl(c.WifiCfg->SSID)) throw kv8::GenericException("SSID contains control characters");
    if (c.WifiCfg->SSID.size() > 32) throw kv8::GenericException("SSID is longer than 32 bytes");
    if (HasControl(c.WifiCfg->Passphrase)) throw kv8::GenericException("Passphrase contains control characters");
    if (c.WifiCfg->Passphrase.size() > 64) throw kv8::GenericException("Passphrase is longer than 64 bytes");
  }
}

void WriteStoredConfig(const std::string& file, const std::string& mac, InterfaceConfig::Type kind,
                       const InterfaceConfig& config) {
  // Runs before the file is opened, so a refused config leaves the stored one as it was.
  CheckConfigValues(config);
  const std::string section = ServiceSection(mac);
  const std::string value = AddressValue(config.IPCfg);
  kv8::log(LOG_DEBUG, "Writing network config, type %i, mac %s, mode %i, IP %s\n", static_cast<int>(kind),
           mac.c_str(), config.Mode, value.c_str());
  ConnmanConfig ini(file);
  // The whole section is built anew. Otherwise the old "Name" and "Passphrase" would outlive a
  // cleared network, and an old "_IPv4" a change to static. Other sections stay.
  ini.RemoveService(section);
  ini.SetServiceValue(section, "MAC", mac);
  if (kind == InterfaceConfig::TYPE_WIFI_PLATFORM) {
    ini.SetServiceValue(section, "Type", "wifi");
    if (config.WifiCfg) {
      ini.SetServiceValue(section, "Name", config.WifiCfg->SSID);
      ini.SetServiceValue(section, "Passphrase", config.WifiCfg->Passphrase);
    }
  } else {
    ini.SetServiceValue(section, "Type", "ethernet");
  }
  switch (config.Mode) {
    case InterfaceConfig::STATIC:
      ini.SetServiceValue(section, "IPv4", value);
      break;
    case InterfaceConfig::DHCP:
      ini.SetServiceValue(section, "IPv4", "dhcp");
      ini.SetServiceValue(section, "_IPv4", value);
      break;
    case InterfaceConfig::DISABLED:
      ini.SetServiceValue(section, "IPv4", "off");
      ini.SetServiceValue(section, "_IPv4", value);
      break;
    // An unknown mode stores no address: it reads back as DHCP with empty fields.
    default:
      kv8::log(LOG_ERR, "Unknown IP mode %i, defaults to dhcp\n", config.Mode);
      ini.SetServiceValue(section, "IPv4", "dhcp");
  }
  try {
    ini.Save();
  } catch (const kv8::SysException& e) {
    kv8::log(LOG_ERR, "Failed writing connman config for network adapter %s: %s\n", mac.c_str(), e.what());
    throw;
  }
}

// Writes a temporary file and renames it over path, so a reader finds the old content or the new,
// not a part. Any failure up to the rename removes the temporary file, leaves the old one in place
// and throws.
void ReplaceFile(const std::string& path, const std::string& data, const std::string& what) {
  const size_t slash = path.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // The temporary file lies beside its target because rename cannot cross file systems.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw kv8::SysException(what + path);
  // Takes the error number as an argument because close and unlink may overwrite errno before the
  // throw.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw kv8::SysException(what + path, err);
  };
  if (::fchmod(fd, 0600) != 0) fail(errno);
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno and would repeat for ever, so it is turned into EIO.
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename does; after a power cut the name could
  // otherwise stand for an empty file.
  if (::fsync(fd) != 0) fail(errno);
  // Does not go through fail: Linux frees the descriptor even when close reports an error, and a
  // second close could hit one that another thread has just opened.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw kv8::SysException(what + path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw kv8::SysException(what + path, err);
  }
  // Syncing the directory makes the rename itself last. Errors are ignored here since the new file
  // is already in place.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace hubd::net
