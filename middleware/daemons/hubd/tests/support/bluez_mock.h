#pragma once
// A private D-Bus (dbus-daemon --session on a socket in a temporary folder)
// with the BlueZ stand-in of sim/dbus on it. Both processes are started
// here and stopped in the destructor; the host's buses are never touched.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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

#ifndef KV8_BLUEZ_TEMPLATE
#error "KV8_BLUEZ_TEMPLATE must name sim/dbus/bluez_peripheral.py"
#endif

namespace hubdtest {

class BluezMock {
 public:
  BluezMock() {
    char tmpl[] = "/tmp/bluez_mock_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    try {
      Start();
    } catch (...) {
      // No destructor runs for a half-built mock.
      Stop();
      throw;
    }
  }

  ~BluezMock() { Stop(); }

  const std::string& Address() const { return address; }
  const std::string& Dir() const { return dir; }
  sdbus::IConnection& Connection() { return *conn; }

  template <typename... Args>
  void Call(const std::string& method, const Args&... args) {
    mock->callMethod(method).onInterface("org.bluez.Mock").withArguments(args...);
  }
  template <typename R, typename... Args>
  R Get(const std::string& method, const Args&... args) {
    R r;
    mock->callMethod(method).onInterface("org.bluez.Mock").withArguments(args...).storeResultsTo(r);
    return r;
  }

  std::string AddAdapter(const std::string& name = "hci0") { return Get<std::string>("AddAdapter", name, std::string("mock")); }
  std::string AddDevice(const std::string& address, const std::string& alias, const std::string& adapter = "hci0") {
    return Get<std::string>("AddDevice", adapter, address, alias);
  }
  // Connect, Disconnect and Pair name hci0 themselves, so a device added under another adapter is
  // out of their reach.
  void Connect(const std::string& address) { Call("ConnectDevice", std::string("hci0"), address); }
  void Disconnect(const std::string& address) { Call("DisconnectDevice", std::string("hci0"), address); }
  void Pair(const std::string& address) { Call("PairDevice", std::string("hci0"), address, int32_t(5898764)); }

  // The adapter's or a device's property, set as BlueZ would (with signal).
  void SetProperty(const std::string& path, const std::string& iface, const std::string& name,
                   const sdbus::Variant& value) {
    auto p = sdbus::createProxy(*conn, "org.bluez", path);
    p->callMethod("Set").onInterface("org.freedesktop.DBus.Properties").withArguments(iface, name, value);
  }
  sdbus::Variant GetProperty(const std::string& path, const std::string& iface, const std::string& name) {
    auto p = sdbus::createProxy(*conn, "org.bluez", path);
    sdbus::Variant v;
    p->callMethod("Get").onInterface("org.freedesktop.DBus.Properties").withArguments(iface, name).storeResultsTo(v);
    return v;
  }

  template <typename F>
  static bool Eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline, so f runs at least once even with a zero limit.
    return f();
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& output) {
    // Taken before the fork: if the parent dies before prctl takes effect, no death signal comes,
    // and a changed getppid is the only sign. The signal is tied to the forking thread, so build
    // the mock on a thread that outlives it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      // Gone with the test, even when it crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      // The descriptor itself closes on exec, but its dup2 copies on 1 and 2 stay open and carry
      // the program's output into the file.
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  void Start() {
    address = "unix:path=" + dir + "/bus";
    // With --nofork the daemon stays our direct child, so busPid is the process that Stop signals
    // and reaps. A failed exec shows up here only as a timeout in ConnectWhenUp.
    busPid = Spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address}, {}, dir + "/bus.log");
    conn = ConnectWhenUp(address, "BluezMock: no bus");
    mockPid = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", KV8_BLUEZ_TEMPLATE, "-l", dir + "/mock.log"},
                    {"DBUS_SESSION_BUS_ADDRESS=" + address}, dir + "/mock.out");
    WaitFor(
        [&] {
          bool has = false;
          auto dbus = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
          dbus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string("org.bluez"))
              .storeResultsTo(has);
          return has;
        },
        "org.bluez on the bus");
    mock = sdbus::createProxy(*conn, "org.bluez", "/");
  }

  void Stop() {
    mock.reset();
    conn.reset();
    StopChild(mockPid);
    StopChild(busPid);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  template <typename F>
  static void WaitFor(F&& f, const char* what) {
    WaitOnBus(std::forward<F>(f), std::string("BluezMock: no ") + what);
  }

  std::string dir;
  std::string address;
  pid_t busPid = -1;
  pid_t mockPid = -1;
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IProxy> mock;
};

}  // namespace hubdtest
