#pragma once
// A /sys tree of network adapters under a temporary root, laid out as the
// device's kernel has it: net links under the controllers, address files,
// the USB adapter's devpath, manufacturer and product.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/adapters.h"

namespace hubdtest {

class NetTree {
 public:
  NetTree() {
    char tmpl[] = "/tmp/hubd-nettree-XXXXXX";
    root = ::mkdtemp(tmpl);
    paths.sysClassNet = root + "/sys/class/net";
    paths.procNetRoute = root + "/proc/net/route";
    paths.configDir = root + "/config/network";
    paths.connmanDir = root + "/connman";
    Mkdirs(paths.sysClassNet);
    Mkdirs(root + "/proc/net");
    Mkdirs(paths.configDir);
    Mkdirs(paths.connmanDir);
  }
  // In the process, not through a shell: a test makes many trees, and a
  // shell per folder is most of its time on a busy machine.
  ~NetTree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static void Mkdirs(const std::string& p) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
  }
  static void Write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Adds an adapter whose device is `devDir` (below root/sys/devices);
  // empty: a virtual one without a device link.
  void Add(const std::string& name, const std::string& devDir, const std::string& mac) {
    const std::string dev = root + "/sys/devices/" + (devDir.empty() ? "virtual" : devDir);
    const std::string netDir = dev + "/net/" + name;
    Mkdirs(netDir);
    if (!mac.empty()) Write(netDir + "/address", mac + "\n");
    if (!devDir.empty()) (void)!::symlink(dev.c_str(), (netDir + "/device").c_str());
    (void)!::symlink(netDir.c_str(), (paths.sysClassNet + "/" + name).c_str());
  }
  static constexpr const char* kEth = "soc0/soc/30800000.aips-bus/30be0000.ethernet";
  static constexpr const char* kWlan = "soc0/soc/30800000.aips-bus/30b50000.usdhc/mmc_host/mmc0/mmc0:0001/mmc0:0001:1";
  static constexpr const char* kUsbHub = "soc0/soc/30800000.aips-bus/30b20000.usb/ci_hdrc.1/usb1/1-1";

  // A USB adapter behind hub port `port` (devpath "1.<port>").
  void AddUsb(const std::string& name, int port, const std::string& mac, const std::string& maker,
              const std::string& product) {
    const std::string usbDev = std::string(kUsbHub) + "/1-1." + std::to_string(port);
    const std::string intfDir = usbDev + "/1-1." + std::to_string(port) + ":1.0";
    Add(name, intfDir, mac);
    const std::string d = root + "/sys/devices/" + usbDev;
    Write(d + "/devpath", "1." + std::to_string(port) + "\n");
    if (!maker.empty()) Write(d + "/manufacturer", maker + "\n");
    if (!product.empty()) Write(d + "/product", product + "\n");
  }
  // The standard three: eth0, wlan0 and eth1 on hub port 1.
  void AddStandard() {
    Add("eth0", kEth, "00:11:22:33:44:55");
    Add("wlan0", kWlan, "66:77:88:99:aa:bb");
    AddUsb("eth1", 1, "00:0e:c6:01:02:03", "ASIX", "AX88179");
    Add("lo", "", "00:00:00:00:00:00");
  }

  std::string root;
  hubd::net::NetPaths paths;
};

}  // namespace hubdtest
