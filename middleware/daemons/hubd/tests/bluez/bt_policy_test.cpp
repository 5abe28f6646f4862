// The bus policy shipped with hubd: on a bus whose own configuration allows
// everything, root owns hubd's name and calls its objects; any other user
// can do neither.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include "bluez/bt_handler.h"

namespace fs = std::filesystem;

namespace {
// Runs a command line, returns its exit status and output.
int Shell(const std::string& cmd, std::string& out) {
  // Callers reuse one string, so an AccessDenied left by an earlier command must not satisfy a
  // later search.
  out.clear();
  // dbus-send prints error replies on stderr; without the redirect the AccessDenied checks would
  // find nothing.
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int st = ::pclose(p);
  // A command ended by a signal gives -1, which also counts as "not 0" for callers.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
}  // namespace

TEST(BusPolicy, OnlyRootOwnsHubdsNameAndCallsItsObjects) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  std::string out;
  if (Shell("command -v setpriv dbus-send", out) != 0) GTEST_SKIP() << "setpriv or dbus-send missing";
  char tmpl[] = "/tmp/hubd_policy_XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array, and creates the directory with
  // mode 0700. The chmod lets uid 65534 reach the socket inside.
  const fs::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  const std::string address = "unix:path=" + (dir / "bus").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // fork. The include follows the allow-all rules because later matching rules override earlier
  // ones.
  std::ofstream(dir / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                     "<busconfig>\n"
                                     "  <type>custom</type>\n"
                                     "  <listen>" << address << "</listen>\n"
                                     "  <auth>EXTERNAL</auth>\n"
                                     "  <policy context=\"default\">\n"
                                     "    <allow user=\"*\"/>\n"
                                     "    <allow own=\"*\"/>\n"
                                     "    <allow send_destination=\"*\"/>\n"
                                     "    <allow receive_sender=\"*\"/>\n"
                                     "  </policy>\n"
                                     "  <include>" << HUBD_BUS_POLICY << "</include>\n"
                                     "</busconfig>\n";
  const pid_t bus = ::fork();
  // Cleans up on every return, including a failed ASSERT. It is declared before conn, so the
  // connection closes before the bus is stopped.
  struct Stop {
    pid_t pid;
    fs::path dir;
    ~Stop() {
      // A failed fork leaves -1 here, and kill(-1) as root would signal nearly every process.
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
      fs::remove_all(dir);
    }
  } stop{bus, dir};
  // The child leaves only through exec or _exit, so it never runs Stop's destructor or the rest of
  // the test.
  if (bus == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + (dir / "bus.conf").string()).c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The socket's file comes with its bind, before the bus listens: the bus
  // is up once a connection is taken.
  std::unique_ptr<sdbus::IConnection> conn;
  // Up to 3000 tries 20 ms apart, so at least a minute before giving up.
  for (int i = 0; i < 3000 && !conn; ++i) {
    try {
      if (fs::exists(dir / "bus")) conn = sdbus::createSessionBusConnectionWithAddress(address);
    } catch (const sdbus::Error&) {
    }
    if (!conn) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(conn) << "the bus did not come up";
  {
    // Root's half of the ownership check: a refusal throws and fails the test.
    conn->requestName(hubd::bluez::kBusName);
    auto obj = sdbus::createObject(*conn, "/agent");
    obj->registerMethod("Release").onInterface("org.bluez.Agent1").implementedAs([] {});
    obj->finishRegistration();
    // The calls below block this thread in Shell, so another one must serve the object.
    conn->enterEventLoopAsync();

    // With --print-reply dbus-send waits for the answer and exits non-zero on an error.
    const std::string call = "dbus-send --bus=" + address + " --print-reply --dest=" + hubd::bluez::kBusName +
                             " /agent org.bluez.Agent1.Release";
    EXPECT_EQ(Shell(call, out), 0) << out;
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    EXPECT_NE(Shell(nobody + call, out), 0);
    // A failing setpriv would also exit non-zero; the error name shows that the bus refused.
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
    // The name is already taken, but with flags 0 that alone would only queue the caller and
    // succeed, so an error means the policy.
    const std::string own = "dbus-send --bus=" + address +
                            " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.RequestName string:" + hubd::bluez::kBusName + " uint32:0";
    EXPECT_NE(Shell(nobody + own, out), 0);
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
    // Other names stay free for anyone: the policy is about hubd's only.
    EXPECT_EQ(Shell(nobody + "dbus-send --bus=" + address +
                      " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.RequestName string:org.example.Other uint32:0",
                  out),
              0)
        << out;
    // Stops the loop's thread before obj is destroyed at the end of this scope.
    conn->leaveEventLoop();
  }
}
