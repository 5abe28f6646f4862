// Any [method, body] request to the updater's request table, with the update
// folder and the configuration partition in a temporary folder: every call
// gets a reply, no program is run, and nothing is written outside that
// folder: after each call the folder (two levels below a top of its own, so a
// name that climbs out lands where it is seen) holds only what the table may
// write, and a path a "SendFile" names, taken as it is, was not created.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "file_stream.h"
#include "updater_rpc.h"

namespace {

std::string& top() {
  static std::string t = [] {
    char tmpl[] = "/tmp/updater-fuzz-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    static const std::string cleanup = dir;
    std::atexit([] {
      const std::string cmd = "rm -rf '" + cleanup + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    });
    for (const char* sub : {"/a", "/a/b", "/a/b/update", "/a/b/config"}) ::mkdir((dir + sub).c_str(), 0755);
    std::FILE* f = std::fopen((dir + "/a/b/mounts").c_str(), "w");
    if (f) std::fclose(f);
    return dir;
  }();
  return t;
}
std::string root() { return top() + "/a/b"; }

UpdaterRequests& requests() {
  static std::unique_ptr<UpdaterRequests> r = [] {
    setlogmask(LOG_UPTO(LOG_EMERG));
    UpdaterRequests::Hooks hooks;
    hooks.status = [] { return Updater::RespStatus(); };
    hooks.sysInfo = [] { return SysInfoData(); };
    hooks.startUpdate = [] {};
    hooks.shutdown = [] {};
    hooks.run = [](const std::vector<std::string>& args) {
      // Only the configuration partition's mount and unmount.
      if (args.size() < 2 || (args[0] != "mount" && args[0] != "umount")) abort();
      return 0;
    };
    DeviceDataPaths paths;
    paths.configMount = root() + "/config";
    paths.mountsFile = root() + "/mounts";
    paths.macAddress = root() + "/address";
    return std::make_unique<UpdaterRequests>(hooks, std::make_unique<FileStream>(root() + "/update"), paths);
  }();
  return *r;
}

// Every path below `dir`, relative to `base`.
void walk(const std::string& base, const std::string& rel, std::set<std::string>& out) {
  DIR* d = ::opendir((base + rel).c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel + "/" + name;
    out.insert(path);
    struct stat st;
    if (::lstat((base + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(base, path, out);
  }
  ::closedir(d);
}

bool allowed(const std::string& path) {
  static const std::set<std::string> fixed = {"/a",          "/a/b",          "/a/b/update",         "/a/b/config",
                                              "/a/b/mounts", "/a/b/config/serialno", "/a/b/config/hwcsd",
                                              "/a/b/config/hostname"};
  if (fixed.count(path)) return true;
  const std::string folder = "/a/b/update/";
  if (path.compare(0, folder.size(), folder) != 0) return false;
  const std::string name = path.substr(folder.size());
  for (const std::string& base : {"diskimg.gz", "fwsystem", "fwupdater"})
    for (const std::string& n : {base, base + ".md5"})
      if (name == n || name == FileStream::PartName(n)) return true;
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Input: the method name, a NUL byte, the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string method = input.substr(0, nul);
  const std::string body = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  // The path a chunk names, as it is and from the update folder.
  std::string named[2];
  bool existed[2] = {true, true};
  Updater::SendFile chunk;
  if (method == "SendFile" && chunk.ParseFromString(body) && !chunk.filename().empty() &&
      chunk.filename().find('\0') == std::string::npos) {
    named[0] = chunk.filename();
    named[1] = root() + "/update/" + chunk.filename();
    for (int i = 0; i < 2; ++i) existed[i] = exists(named[i]);
  }

  const RPCResult r = requests().Execute(RPCRequest(method, body));
  if (r.Method.empty()) abort();
  // A finished file is checked on the stream's own thread.
  if (!requests().Stream().Settle(std::chrono::seconds(60))) abort();
  if (r.Method == "RPCError") {
    Updater::RPCError e;
    if (!e.ParseFromString(r.Data)) abort();
    bool ascii = true;
    for (unsigned char c : method) ascii &= c < 0x80;
    if (ascii && e.reqtype() != method) abort();
  }

  std::set<std::string> paths;
  walk(top(), "", paths);
  for (const auto& p : paths)
    if (!allowed(p)) abort();
  for (int i = 0; i < 2; ++i)
    if (!existed[i] && !allowed(named[i].substr(0, top().size()) == top() ? named[i].substr(top().size()) : "-") &&
        exists(named[i]))
      abort();
  return 0;
}
