#pragma once
// A private "system" bus (dbus-daemon with sim/dbus/system-bus.conf on a
// socket in a temporary folder) with the connman and wpa_supplicant
// stand-ins of sim/dbus on it. DBUS_SYSTEM_BUS_ADDRESS points at it while
// the object lives; every process is stopped in the destructor. The host's
// buses are never touched.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "mock_process.h"

namespace hubdtest {

class ConnmanMock {
 public:
  // `simDir`: sim/dbus of the source tree; `params`: the connman
  // template's JSON parameters.
  explicit ConnmanMock(const std::string& simDir, const std::string& params = "{}") {
    char tmpl[] = "/tmp/hubd-connman-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    address = "unix:path=" + dir + "/bus";
    // An empty earlier value is treated like an unset one: Stop then removes the variable.
    const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) oldAddress = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    try {
      Start(simDir, params);
    } catch (...) {
      // No destructor runs for a half-built mock.
      Stop();
      throw;
    }
  }
  ~ConnmanMock() { Stop(); }

  // Clearing the pid keeps the later Stop from signalling a number that the system may have given
  // to another process.
  void StopWpaSupplicant() {
    StopChild(wpaPid);
    wpaPid = -1;
  }
  std::string AddWifi(const std::string& name, const std::string& state, uint8_t strength, bool favorite) {
    sdbus::ObjectPath p;
    mock->callMethod("AddWifiService").onInterface(kMock).withArguments(name, state, strength, favorite).storeResultsTo(p);
    return p;
  }
  // The path is wrapped in ObjectPath so that it travels as D-Bus type o; a bare std::string would
  // go out as s and change the call's signature.
  void AddService(const std::string& path, const std::map<std::string, sdbus::Variant>& props) {
    mock->callMethod("AddService").onInterface(kMock).withArguments(sdbus::ObjectPath(path), props);
  }
  void Set(const std::string& path, const std::string& name, const sdbus::Variant& v) {
    mock->callMethod("SetServiceProperty").onInterface(kMock).withArguments(sdbus::ObjectPath(path), name, v);
  }
  void Remove(const std::string& path) {
    mock->callMethod("RemoveService").onInterface(kMock).withArguments(sdbus::ObjectPath(path));
  }
  void ConnectGoesTo(const std::string& path, const std::string& state) {
    mock->callMethod("SetConnectResult").onInterface(kMock).withArguments(sdbus::ObjectPath(path), state);
  }
  // (method, object path or property) of every call hubd made.
  std::vector<sdbus::Struct<std::string, std::string>> Calls() {
    std::vector<sdbus::Struct<std::string, std::string>> c;
    mock->callMethod("GetCalls").onInterface(kMock).storeResultsTo(c);
    return c;
  }
  // Fetches the whole log each time. An empty arg matches any second field: with (Connect, /a) and
  // (Connect, /b) logged, Count("Connect") gives 2 and Count("Connect", "/a") gives 1.
  int Count(const std::string& method, const std::string& arg = "") {
    int n = 0;
    for (const auto& c : Calls())
      if (c.get<0>() == method && (arg.empty() || c.get<1>() == arg)) ++n;
    return n;
  }
  // Emits `count` strength changes of the service (returns when all are sent).
  void Storm(const std::string& path, uint32_t count) {
    auto p = sdbus::createProxy(*conn, "net.connman", "/");
    // The reply comes after the last signal, so a large count could outlast the library's default
    // call timeout; 120 s replaces it.
    p->callMethod("Storm").onInterface(kMock).withTimeout(std::chrono::seconds(120)).withArguments(
        sdbus::ObjectPath(path), count);
  }
  void SetRssi(int32_t rssi) {
    auto p = sdbus::createProxy(*conn, "fi.w1.wpa_supplicant1", "/fi/w1/wpa_supplicant1");
    p->callMethod("SetRssi").onInterface("fi.w1.wpa_supplicant1.Mock").withArguments(rssi);
  }

  template <typename F>
  static bool Eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Catches a condition that became true during the final sleep.
    return f();
  }

  std::string address;

 private:
  static constexpr const char* kMock = "net.connman.Mock";

  void Start(const std::string& simDir, const std::string& params) {
    busPid = Spawn({"dbus-daemon", "--config-file=" + simDir + "/system-bus.conf", "--nofork", "--address=" + address});
    conn = ConnectWhenUp(address, "ConnmanMock: no bus");
    connmanPid = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", simDir + "/connman.py", "-p", params,
                        "-l", dir + "/connman.log"});
    wpaPid = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", simDir + "/wpa_supplicant.py", "-l",
                    dir + "/wpa.log"});
    WaitFor([&] { return HasOwner("net.connman") && HasOwner("fi.w1.wpa_supplicant1"); }, "stand-ins on the bus");
    mock = sdbus::createProxy(*conn, "net.connman", "/");
  }
  // Children stop before the address is restored and the folder with their socket and logs is
  // removed. The error_code form of remove_all keeps filesystem errors from throwing out of the
  // destructor.
  void Stop() {
    mock.reset();
    conn.reset();
    StopChild(wpaPid);
    StopChild(connmanPid);
    StopChild(busPid);
    if (oldAddress.empty())
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  bool HasOwner(const std::string& name) {
    bool has = false;
    auto dbus = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    dbus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(has);
    return has;
  }
  // The child takes over the test's environment, bus address included, and its stdout and stderr.
  // A failed exec ends it with status 127, which Start notices only when a wait times out.
  static pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  template <typename F>
  static void WaitFor(F&& f, const char* what) {
    WaitOnBus(std::forward<F>(f), std::string("ConnmanMock: no ") + what);
  }

  std::string dir;
  std::string oldAddress;
  // In all three pids, -1 means there is no child to stop.
  pid_t busPid = -1;
  pid_t connmanPid = -1;
  pid_t wpaPid = -1;
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IProxy> mock;
};

}  // namespace hubdtest
