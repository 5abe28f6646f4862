// Any [method, body] request to the updater's request table, with the update
// folder and the configuration partition in a temporary folder: every call
// gets a reply, nothing is written outside that folder, no program is run.
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "updater_rpc.h"

namespace {

std::string& root() {
  static std::string r = [] {
    char tmpl[] = "/tmp/updater-fuzz-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    static const std::string cleanup = dir;
    std::atexit([] {
      const std::string cmd = "rm -rf '" + cleanup + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    });
    ::mkdir((dir + "/update").c_str(), 0755);
    ::mkdir((dir + "/config").c_str(), 0755);
    std::FILE* f = std::fopen((dir + "/mounts").c_str(), "w");
    if (f) std::fclose(f);
    return dir;
  }();
  return r;
}

UpdaterRequests& requests() {
  static std::unique_ptr<UpdaterRequests> r = [] {
    setlogmask(LOG_UPTO(LOG_EMERG));
    UpdaterRequests::Hooks hooks;
    hooks.status = [] { return Updater::RespStatus(); };
    hooks.sysInfo = [] { return SysInfoData(); };
    hooks.startUpdate = [] {};
    hooks.shutdown = [] {};
    hooks.run = [](const std::vector<std::string>&) { return 0; };
    DeviceDataPaths paths;
    paths.configMount = root() + "/config";
    paths.mountsFile = root() + "/mounts";
    paths.macAddress = root() + "/address";
    return std::make_unique<UpdaterRequests>(hooks, std::make_unique<FileStream>(root() + "/update"), paths);
  }();
  return *r;
}

}  // namespace

// Input: the method name, a NUL byte, the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string method = input.substr(0, nul);
  const std::string body = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  const RPCResult r = requests().Execute(RPCRequest(method, body));
  if (r.Method.empty()) abort();
  if (r.Method == "RPCError") {
    Updater::RPCError e;
    if (!e.ParseFromString(r.Data)) abort();
    bool ascii = true;
    for (unsigned char c : method) ascii &= c < 0x80;
    if (ascii && e.reqtype() != method) abort();
  }
  return 0;
}
