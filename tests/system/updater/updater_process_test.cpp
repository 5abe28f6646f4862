// The updater binary in private namespaces: options, one instance, the way
// out by signal, restart and power-off, the battery rule, the sources.
// The test runs as PID 1 of nsrun's namespaces; each updater runs as PID 1 of
// a pid namespace of its own, so its reboot(2) only ends that namespace
// (restart: killed by SIGHUP, power-off: by SIGINT).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "../private_tmp.h"
#include "file_utils.h"
#include "serial_protocol.h"
#include "silent_crowd.h"
#include "updater.pb.h"
#include "usbgadget_host.h"
#include "voltdsim.h"
#include "zmq_file_stream.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

namespace {

using namespace std::chrono_literals;

const std::string STATE = "/tmp/systools";
const std::string DRIVE = STATE + "/parts/mmcblk0p3";

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }
// Waits until `done`; false when it is not within `limit`, a bound with
// room for a machine many times slower than a quiet one.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
bool partitionMounted() { return readFile("/proc/mounts").find("/dev/mmcblk0p3 ") != std::string::npos; }
void mountTmpfs(const std::string& source, const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  ASSERT_EQ(::mount(source.c_str(), dir.c_str(), "tmpfs", 0, "size=256m"), 0) << dir;
}

// The device's file system, private to this namespace: every fixed path
// the updater touches lies on a tmpfs; "/dev/mmcblk2" is a plain file.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(::getpid(), 1) << "run inside tests/system/nsrun";
    ASSERT_TRUE(MountPrivateTmp("tmpfs", "size=256m"));
    for (const char* dir : {"/run", "/mnt", "/home", "/var/log"}) mountTmpfs("tmpfs", dir);
    mountTmpfs("tmpfs", "/tmp/dev");
    for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
      const std::string to = std::string("/tmp/dev/") + node;
      writeFile(to, "");
      ASSERT_EQ(::mount((std::string("/dev/") + node).c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << node;
    }
    // Pseudo-terminals, for the serial bridge's port.
    ::mkdir("/tmp/dev/pts", 0755);
    ASSERT_EQ(::mount("/dev/pts", "/tmp/dev/pts", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::symlink("pts/ptmx", "/tmp/dev/ptmx"), 0);
    ASSERT_EQ(::mount("/tmp/dev", "/dev", nullptr, MS_MOVE, nullptr), 0);
    // The USB controller's files, plain files at the board's paths.
    ASSERT_EQ(::mount("sys", "/sys", "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(sh("busybox syslogd -O /var/log/messages"), 0);
  }
  void TearDown() override { sh("busybox killall syslogd 2>/dev/null"); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

struct Exit {
  bool exited = false;
  int code = -1;
  int signal = 0;
};

class UpdaterProcess {
 public:
  explicit UpdaterProcess(std::vector<std::string> args = {}, const std::string& tag = "updater") {
    args.insert(args.begin(), UPDATER_BIN);
    out = "/tmp/" + tag + ".out";
    err = "/tmp/" + tag + ".err";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"PATH=" + std::string(SYSTOOLS_DIR) + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                     "SYSTOOLS_STATE=" + STATE, "SYSTOOLS_PRIVATE_MOUNTS=1"};
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A new pid namespace with the updater as its init; only exec follows.
    pid = static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (pid == 0) {
      ::dup2(o, 1);
      ::dup2(e, 2);
      // A group of its own, as a service manager or a shell's job gives it.
      ::setpgid(0, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(o);
    ::close(e);
  }
  ~UpdaterProcess() {
    if (pid > 0 && !ended) {
      ::kill(pid, SIGKILL);
      wait(60s);
    }
  }

  // Waits for the end; nothing when it is still running after `limit`.
  std::optional<Exit> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ended = true;
        Exit x;
        x.exited = WIFEXITED(status);
        x.code = x.exited ? WEXITSTATUS(status) : -1;
        x.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return x;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void signal(int sig) { ::kill(pid, sig); }
  // To its process group, as a terminal or a service manager stops it.
  void signalGroup(int sig) { ::kill(-pid, sig); }
  std::string stdoutText() const { return readFile(out); }
  std::string stderrText() const { return readFile(err); }
  bool waitForLog(const std::string& part, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (stderrText().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  pid_t pid = -1;
  bool ended = false;
  std::string out, err;
};

// Whether the process has a handler for the signal.
bool catches(pid_t pid, int sig) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "SigCgt:") == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// The updater's status events from the moment this is made.
class StatusEvents {
 public:
  StatusEvents() {
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "EvtStatusChanged");
    sub.connect(kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB));
    std::this_thread::sleep_for(300ms);  // the subscription reaches the publisher
  }
  // Waits for a status the predicate accepts; the ones before it are gone.
  bool waitFor(const std::function<bool(const Updater::RespStatus&)>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      sub.set(zmq::sockopt::rcvtimeo, static_cast<int>(left.count()));
      zmq::message_t topic, body;
      if (!sub.recv(topic) || !sub.recv(body)) return false;
      Updater::EvtStatusChanged e;
      if (e.ParseFromString(body.to_string()) && pred(e.status())) return true;
    }
  }

 private:
  zmq::context_t ctx;
  zmq::socket_t sub{ctx, zmq::socket_type::sub};
};

// Chunks published to port 3002 as a computer tool does, at full speed: the
// updater holds it back through TCP. Its queue waits for room instead of
// dropping, as a tool that relies on TCP does.
class StreamSender {
 public:
  // `source`: the address of the loopback net it connects from. A publisher
  // drops what it sends before the updater's subscription has come: the
  // sender waits for it (the updater let it in) unless told not to, as for
  // one the updater may refuse.
  explicit StreamSender(const std::string& source = "127.0.0.1", bool awaitAdmission = true) {
    pub.set(zmq::sockopt::linger, 5000);
    pub.set(zmq::sockopt::sndhwm, 16);
    pub.set(zmq::sockopt::xpub_nodrop, 1);
    pub.set(zmq::sockopt::sndtimeo, 30000);
    pub.connect("tcp://" + source + ":0;" + kv8zmq::localEndpoint(kv8zmq::UPDATER_STREAM_SUB).substr(6));
    if (awaitAdmission) {
      EXPECT_TRUE(subscribed(60s)) << "the updater did not let the sender from " << source << " in";
    }
  }
  // Whether the updater's subscription came within `limit`.
  bool subscribed(std::chrono::milliseconds limit) {
    zmq::pollitem_t item{pub.handle(), 0, ZMQ_POLLIN, 0};
    zmq::message_t subscription;
    return zmq::poll(&item, 1, limit) > 0 && pub.recv(subscription, zmq::recv_flags::dontwait) &&
           subscription.size() > 0 && subscription.data<char>()[0] == 1;
  }
  // The file cut in `count` chunks, sent as NAME: chunks `which` in that
  // order (all in order when empty). Only a whole file ends with a last
  // chunk and its MD5 (`md5` instead when given).
  void send(const std::string& file, const std::string& name, int count, std::vector<int> which = {},
            const std::string& md5 = "") {
    const std::string data = readFile(file);
    const size_t size = (data.size() + count - 1) / count;
    if (which.empty())
      for (int i = 0; i < count; ++i) which.push_back(i);
    const bool whole = static_cast<int>(which.size()) == count;
    for (size_t k = 0; k < which.size(); ++k) {
      const size_t i = static_cast<size_t>(which[k]);
      Updater::SendFile c;
      c.set_filename(name);
      c.set_offset(static_cast<uint32_t>(i * size));
      c.set_data(data.substr(i * size, size));
      c.set_size(static_cast<uint32_t>(c.data().size()));
      c.set_hasmore(!whole || k + 1 < which.size());
      if (!c.hasmore()) c.set_md5(md5.empty() ? MD5Util::FromFile(file) : md5);
      publish("SendFile", c.SerializeAsString());
    }
  }
  void startUpdate() { publish("StartUpdate", Updater::StartUpdate().SerializeAsString()); }
  void publish(const std::string& type, const std::string& body) {
    EXPECT_TRUE(pub.send(zmq::buffer(type), zmq::send_flags::sndmore));
    EXPECT_TRUE(pub.send(zmq::buffer(body)));
  }

 private:
  zmq::context_t ctx;
  zmq::socket_t pub{ctx, zmq::socket_type::xpub};
};

// A computer tool written as the README tells its authors: an XPUB that
// waits when the updater holds it back (XPUB_NODROP and a send time-out),
// whose first chunk goes only once the updater's subscription message has
// come. Each has a context of its own, as a tool run for each file has.
class LetInTool {
 public:
  LetInTool() {
    pub.set(zmq::sockopt::linger, 5000);
    pub.set(zmq::sockopt::xpub_nodrop, 1);
    pub.set(zmq::sockopt::sndtimeo, 30000);
    pub.connect(kv8zmq::localEndpoint(kv8zmq::UPDATER_STREAM_SUB));
  }
  // The subscription: a frame of byte 1 and the prefix (empty: everything).
  bool letIn(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      zmq::pollitem_t item{pub.handle(), 0, ZMQ_POLLIN, 0};
      if (zmq::poll(&item, 1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)) <= 0) continue;
      zmq::message_t m;
      if (pub.recv(m, zmq::recv_flags::dontwait) && m.size() >= 1 && m.data<uint8_t>()[0] == 1) return true;
    }
    return false;
  }
  // A file in one chunk, at once.
  bool sendFile(const std::string& name, const std::string& bytes) {
    Md5Digest d;
    d.Update(bytes.data(), bytes.size());
    Updater::SendFile c;
    c.set_filename(name);
    c.set_offset(0);
    c.set_size(static_cast<uint32_t>(bytes.size()));
    c.set_data(bytes);
    c.set_hasmore(false);
    c.set_md5(d.Hex());
    return pub.send(zmq::buffer(std::string("SendFile")), zmq::send_flags::sndmore) &&
           pub.send(zmq::buffer(c.SerializeAsString()));
  }

 private:
  zmq::context_t ctx;
  zmq::socket_t pub{ctx, zmq::socket_type::xpub};
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sh("rm -rf /tmp/update /tmp/updater-unpack /tmp/streamed /mnt/msc /mnt/config /home/root " + STATE);
    sh("mkdir -p /mnt/msc /mnt/config /home/root " + STATE + "/parts/mmcblk2p2/opt/app/tu " + STATE +
       "/parts/mmcblk2p2/etc " + STATE + "/parts/mmcblk2p3 " + DRIVE + "/update");
    writeFile(STATE + "/parts/mmcblk2p2/opt/app/VERSION", "2.7.1\n");
    writeFile(STATE + "/parts/mmcblk2p3/serialno", "1234\n");
    // No computer on the cable; the updater mounts the drive itself.
    host.Create();
    writeFile("/dev/mmcblk2", std::string(65536, '\0'));
    writeFile("/var/log/messages", "");
    voltd = std::make_unique<voltdsim::VoltdSim>();
    setBattery(80, false);
  }
  void TearDown() override {
    updater.reset();
    voltd.reset();
    while (::umount2("/mnt/msc", MNT_DETACH) == 0) {
    }
    ::umount2(usbgadget::GadgetFiles::Under("").lun.c_str(), MNT_DETACH);
  }

  // The serial port as a pty pair: the bridge's end at "/dev/ttyGS0", the
  // host's at "/tmp/host-tty".
  static void plugSerial() {
    ASSERT_EQ(sh("socat pty,link=/dev/ttyGS0,raw,echo=0 pty,link=/tmp/host-tty,raw,echo=0 & echo $! > /tmp/socat.pid"), 0);
    EXPECT_TRUE(eventually([&] { return exists("/tmp/host-tty"); }));
  }
  // Waits until the bridge answers on its port (it opens it within a second or two).
  static bool serialAnswers() {
    for (int i = 0; i < 10; ++i) {
      if (sh(std::string(UPDCTL_BIN) + " --serial /tmp/host-tty status > /tmp/serial.out 2>&1") == 0) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  void setBattery(int percent, bool supply) {
    voltd->setValue("battPerc", percent);
    voltd->setValue("extSupplyValid", supply ? 1 : 0);
    voltd->setValue("shutdownRequired", 0);
  }

  // Starts the updater and waits until it answers.
  void start(std::vector<std::string> args = {}) {
    updater = std::make_unique<UpdaterProcess>(args);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exists("/var/run/updater.pid") && !readFile("/var/run/updater.pid").empty()) {
        try {
          if (client().ExecuteRPC(RPCRequest("Ping", ""), 500).Method == "Pong") return;
        } catch (const ZmqRPCClientException&) {
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "updater did not come up: " << updater->stderrText();
  }

  static ZmqRPCClient& client() {
    static ZmqRPCClient c(kv8zmq::localEndpoint(kv8zmq::UPDATER_RPC));
    return c;
  }
  // A ping answered: the updater's loop came round after what reached it
  // before, so a restart, power-off or update those asked for is under way.
  static bool answersPing() {
    try {
      return client().ExecuteRPC(RPCRequest("Ping", ""), 30000).Method == "Pong";
    } catch (const ZmqRPCClientException& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  }

  // A package in a folder with its companion.
  static void package(const std::string& dir, const std::string& name, const std::string& content) {
    sh("mkdir -p '" + dir + "'");
    writeFile(dir + "/" + name, content);
    writeFile(dir + "/" + name + ".md5", MD5Util::FromFile(dir + "/" + name) + "\n");
  }
  static void systemPackage(const std::string& dir, const std::string& name, const std::string& scriptBody) {
    sh("rm -rf /tmp/stage && mkdir -p /tmp/stage");
    writeFile("/tmp/stage/update.sh", "#!/bin/sh\n" + scriptBody);
    ::chmod("/tmp/stage/update.sh", 0755);
    sh("mkdir -p '" + dir + "' && tar -cJf '" + dir + "/" + name + "' -C /tmp/stage .");
    writeFile(dir + "/" + name + ".md5", MD5Util::FromFile(dir + "/" + name) + "\n");
  }

  // Subscribes to the events, starts the update, returns its result.
  // `onProgress` sees each progress event as it comes.
  Updater::EvtUpdateResult update(std::vector<Updater::EvtUpdateInProgress>* progress = nullptr,
                                  const std::function<void(const Updater::EvtUpdateInProgress&)>& onProgress = {}) {
    zmq::context_t ctx;
    zmq::socket_t sub(ctx, zmq::socket_type::sub);
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB));
    std::this_thread::sleep_for(300ms);  // the subscription reaches the publisher
    EXPECT_EQ(client().Execute<Updater::RPCSuccess>(Updater::StartUpdate(), 30000).reqtype(), "StartUpdate");
    sub.set(zmq::sockopt::rcvtimeo, 60000);
    for (;;) {
      zmq::message_t topic, body;
      if (!sub.recv(topic) || !sub.recv(body)) {
        ADD_FAILURE() << "no result event";
        return {};
      }
      if (topic.to_string() == "EvtUpdateInProgress") {
        Updater::EvtUpdateInProgress p;
        p.ParseFromString(body.to_string());
        if (progress) progress->push_back(p);
        if (onProgress) onProgress(p);
      }
      if (topic.to_string() == "EvtUpdateResult") {
        Updater::EvtUpdateResult r;
        EXPECT_TRUE(r.ParseFromString(body.to_string()));
        return r;
      }
    }
  }

  std::unique_ptr<voltdsim::VoltdSim> voltd;
  std::unique_ptr<UpdaterProcess> updater;
  usbgadget::Host host{usbgadget::GadgetFiles::Under(""), "/dev/mmcblk0p3", DRIVE};
};

TEST_F(UpdaterTest, HarnessUsesTheFakeTools) {
  // A real remount from here would reach the host's root file system.
  UpdaterProcess probe({"-v"});
  ASSERT_TRUE(probe.wait(60s));
  const std::string cmd = "PATH=" + std::string(SYSTOOLS_DIR) + ":/usr/bin:/bin command -v mount";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512] = {0};
  ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
  ::pclose(p);
  EXPECT_EQ(std::string(buf), std::string(SYSTOOLS_DIR) + "/mount\n");
}

TEST_F(UpdaterTest, Options) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // beginning of standard output
    std::string err;
  };
  const Case cases[] = {
      {{"-v"}, 0, "1.5.4\n", ""},
      {{"-h"}, 0, "KV8 firmware updater\nUsage: " UPDATER_BIN " [options]\n  -h\tUsage (this output)\n", ""},
      {{"-x"}, 1, "KV8 firmware updater\n", "Unknown option '-x'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    UpdaterProcess p(c.args, "options");
    const auto x = p.wait(60s);
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->exited);
    EXPECT_EQ(x->code, c.code);
    EXPECT_EQ(p.stdoutText().substr(0, c.out.size()), c.out);
    EXPECT_EQ(p.stderrText(), c.err);
  }
}

// A second instance leaves the first one's drive and sockets alone; SIGTERM
// ends the first cleanly.
TEST_F(UpdaterTest, SecondInstanceAndSigterm) {
  start();
  const std::string pid = readFile("/var/run/updater.pid");
  EXPECT_EQ(pid, "1");
  const std::string journal = readFile(STATE + "/journal");
  UpdaterProcess second({}, "second");
  const auto x = second.wait(60s);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->code, 1);
  EXPECT_NE(second.stderrText().find("Another updater is running"), std::string::npos) << second.stderrText();
  EXPECT_EQ(readFile(STATE + "/journal"), journal);
  EXPECT_EQ(readFile("/var/run/updater.pid"), pid);
  EXPECT_EQ(client().ExecuteRPC(RPCRequest("Ping", ""), 30000).Method, "Pong");

  updater->signal(SIGTERM);
  const auto end = updater->wait(60s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 0);
  EXPECT_FALSE(exists("/var/run/updater.pid"));
  EXPECT_NE(updater->stderrText().find("Terminating"), std::string::npos);
  // The system log went onto the drive.
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(readFile("/mnt/msc/updater.log").find("updater version 1.5.4"), std::string::npos);
}

TEST_F(UpdaterTest, BatteryRule) {
  struct Case {
    int percent;
    bool supply;
    Updater::UpdateResult result;
    bool lowAtStart;
  };
  const Case cases[] = {
      {24, false, Updater::UPDRES_LOWBATTERY, true},
      {25, false, Updater::UPDRES_SUCCESS, false},
      {10, true, Updater::UPDRES_SUCCESS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    setBattery(c.percent, c.supply);
    package("/tmp/update", "diskimg.gz", "IMAGE");
    start();
    // A battery low at start shows in the status at once.
    EXPECT_EQ(client().Execute<Updater::RespStatus>(Updater::GetStatus(), 30000).low_battery(), c.lowAtStart);
    const Updater::EvtUpdateResult r = update();
    EXPECT_EQ(r.result(), c.result);
    if (c.result == Updater::UPDRES_LOWBATTERY) {
      EXPECT_EQ(r.errmsg(), "[Error:1] Battery level too low");
      EXPECT_TRUE(exists("/tmp/update/diskimg.gz"));
      EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 5), std::string(5, '\0'));
    } else {
      EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 5), "IMAGE");
    }
    updater->signal(SIGTERM);
    ASSERT_TRUE(updater->wait(60s));
    writeFile("/dev/mmcblk2", std::string(65536, '\0'));
  }
}

// Files received into "/tmp/update" come before the drive's; a disk image
// keeps the updater running.
TEST_F(UpdaterTest, ReceivedFilesFirstAndDiskImageStaysUp) {
  package("/tmp/update", "diskimg.gz", "RECEIVED");
  package(DRIVE + "/update", "diskimg.gz", "DRIVE");
  start();
  std::vector<Updater::EvtUpdateInProgress> progress;
  const Updater::EvtUpdateResult r = update(&progress);
  EXPECT_EQ(r.result(), Updater::UPDRES_SUCCESS);
  EXPECT_FALSE(r.reboot());
  EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 8), "RECEIVED");
  EXPECT_TRUE(exists("/mnt/msc/update/diskimg.gz"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().progress(), 100u);
  // Answered after the pause that follows the result, when a restart would
  // have been decided.
  EXPECT_TRUE(answersPing());
  EXPECT_FALSE(updater->wait(0ms));
  EXPECT_EQ(updater->stderrText().find("Terminating"), std::string::npos);
}

TEST_F(UpdaterTest, SystemPackageRestarts) {
  systemPackage("/tmp/update", "fwsystem", "echo '[rootfs:50] half'\necho \"$SERIALNO\" > /tmp/script-ran\n");
  start();
  std::vector<Updater::EvtUpdateInProgress> progress;
  const Updater::EvtUpdateResult r = update(&progress);
  EXPECT_EQ(r.result(), Updater::UPDRES_SUCCESS);
  EXPECT_TRUE(r.reboot());
  const auto x = updater->wait(60s);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->signal, SIGHUP);
  EXPECT_EQ(readFile("/tmp/script-ran"), "1234\n");
  const std::string log = updater->stderrText();
  EXPECT_NE(log.find("Reboot from device: emmc"), std::string::npos);
  EXPECT_NE(log.find("Error setting boot device"), std::string::npos);
  EXPECT_NE(log.find("System restart!"), std::string::npos);
  bool half = false;
  for (const auto& p : progress) half |= p.progress() == 50 && p.type() == "rootfs";
  EXPECT_TRUE(half);
}

// A stop signal while the update script runs, or two, to the updater or to
// its whole process group (a terminal's Ctrl-C, a service manager's stop):
// the script runs to its end and its result is reported. A package that
// asks for a restart still gets it; one that does not (its script fails)
// leaves the updater to act on the stop: "Terminating", exit code 0.
TEST_F(UpdaterTest, StopSignalLetsTheScriptFinish) {
  struct Case {
    int sig;
    bool twice;    // a second signal later in the script
    bool restart;  // the script succeeds, so the package asks for a restart
    bool group;    // sent to the updater's process group (the script runs in one of its own)
  };
  const Case cases[] = {
      {SIGTERM, false, true, false},
      {SIGHUP, false, true, false},
      {SIGINT, true, false, false},
      {SIGTERM, false, true, true},
      {SIGINT, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.twice ? ", twice" : "") + (c.restart ? ", restart" : "") +
                 (c.group ? ", to the group" : ""));
    ::unlink("/tmp/script-marker");
    systemPackage("/tmp/update", "fwsystem",
                  "echo '[step:1] started'\n"
                  "i=0; while [ $i -lt 20 ]; do echo \"line $i\"; [ $i = 10 ] && echo '[step:2] later';"
                  " sleep 0.1; i=$((i+1)); done\n"
                  "echo finished > /tmp/script-marker\n" +
                      std::string(c.restart ? "exit 0\n" : "exit 1\n"));
    start();
    int sent = 0;
    const Updater::EvtUpdateResult r = update(nullptr, [&](const Updater::EvtUpdateInProgress& p) {
      if ((p.type() == "step" && p.progress() == 1 && sent == 0) ||
          (p.type() == "step" && p.progress() == 2 && sent == 1 && c.twice)) {
        if (c.group)
          updater->signalGroup(c.sig);
        else
          updater->signal(c.sig);
        ++sent;
      }
    });
    EXPECT_EQ(sent, c.twice ? 2 : 1);
    // Still caught after the signals: the updater is the first process of
    // its namespace here, which a signal it does not catch never reaches,
    // so a handler gone after the first signal would not show by its death.
    EXPECT_TRUE(catches(updater->pid, c.sig));
    EXPECT_EQ(readFile("/tmp/script-marker"), "finished\n");
    const auto x = updater->wait(60s);
    ASSERT_TRUE(x);
    const std::string log = updater->stderrText();
    EXPECT_NE(log.find("[update-script] line 19"), std::string::npos) << log;
    EXPECT_NE(log.find("Terminating"), std::string::npos);
    if (c.restart) {
      EXPECT_EQ(r.result(), Updater::UPDRES_SUCCESS) << r.errmsg();
      EXPECT_TRUE(r.reboot());
      EXPECT_EQ(x->signal, SIGHUP);  // the restart
    } else {
      EXPECT_EQ(r.errmsg(), "[Error:5] update script failed with code 256");
      EXPECT_FALSE(r.reboot());
      EXPECT_TRUE(x->exited);
      EXPECT_EQ(x->code, 0);
      EXPECT_EQ(log.find("System restart!"), std::string::npos);
    }
  }
}

TEST_F(UpdaterTest, ShutdownRequestPowersOff) {
  start();
  EXPECT_EQ(client().ExecuteRPC(RPCRequest("ShutdownReq", "garbage"), 30000).Method, "RPCSuccess");
  const auto x = updater->wait(60s);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->signal, SIGINT);
  EXPECT_NE(updater->stderrText().find("System shutting down!"), std::string::npos);
}

TEST_F(UpdaterTest, ConsoleClient) {
  start();
  writeFile("/tmp/image", "FROM THE CONSOLE");
  const std::string ctl = UPDCTL_BIN;
  ASSERT_EQ(sh(ctl + " send /tmp/image diskimg.gz > /tmp/ctl.out 2>&1"), 0) << readFile("/tmp/ctl.out");
  // A file takes its name once its check is done, after its last chunk was
  // answered.
  EXPECT_TRUE(eventually([] { return exists("/tmp/update/diskimg.gz.md5"); }));
  EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), "FROM THE CONSOLE");
  ASSERT_EQ(sh(ctl + " status > /tmp/ctl.out"), 0);
  EXPECT_NE(readFile("/tmp/ctl.out").find("low_battery=0"), std::string::npos);
  ASSERT_EQ(sh(ctl + " info > /tmp/ctl.out"), 0);
  EXPECT_NE(readFile("/tmp/ctl.out").find("cadrix-001234"), std::string::npos) << readFile("/tmp/ctl.out");
  ASSERT_EQ(sh("(" + ctl + " watch 30 > /tmp/watch.out &) ; sleep 1; " + ctl + " start"), 0);
  EXPECT_TRUE(eventually([&] { return readFile("/tmp/watch.out").find("EvtUpdateResult") != std::string::npos; }));
  EXPECT_NE(readFile("/tmp/watch.out").find("EvtUpdateResult result=0"), std::string::npos) << readFile("/tmp/watch.out");
  EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 16), "FROM THE CONSOLE");
  EXPECT_NE(sh(ctl + " send /tmp/image ../escape > /dev/null 2>&1"), 0);
}

// The other two ways in: chunks published to port 3002, and requests framed
// over the serial port (a pty pair: the bridge's end at "/dev/ttyGS0").
TEST_F(UpdaterTest, StreamAndSerialPort) {
  plugSerial();
  start();
  const std::string ctl = UPDCTL_BIN;
  std::string data;
  for (int i = 0; i < 20000; ++i) data += std::to_string(i);
  writeFile("/tmp/image", data);
  ASSERT_EQ(sh(ctl + " -c 16384 -p 20 stream /tmp/image diskimg.gz > /tmp/ctl.out 2>&1"), 0) << readFile("/tmp/ctl.out");
  EXPECT_TRUE(eventually([&] { return exists("/tmp/update/diskimg.gz.md5"); }));
  EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), data);

  EXPECT_TRUE(serialAnswers()) << readFile("/tmp/serial.out");
  // Type names from the open port and the serial port reach the log escaped:
  // no line of their making.
  StreamSender().publish("Get\nupdater[1]: forged\x1b[2J", "");
  const std::string frameOfMine = SerialProtocol::createFrame("Get\rupdater[1]: forged", "");
  {
    const int fd = ::open("/tmp/host-tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, frameOfMine.data(), frameOfMine.size()), static_cast<ssize_t>(frameOfMine.size()));
    // Its answer, taken off the port.
    SerialProtocol parser;
    std::string type;
    for (int i = 0; i < 50 && type.empty(); ++i) {
      struct pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      for (ssize_t k = 0; k < n; ++k)
        if (parser.parse(buf[k])) type = parser.getFrame().protoBufTypeName;
    }
    EXPECT_EQ(type, "RPCError");
    ::close(fd);
  }
  EXPECT_TRUE(updater->waitForLog("Message 'Get?updater[1]: forged?[2J' cannot be handled", 60s)) << updater->stderrText();
  EXPECT_TRUE(updater->waitForLog("Unknown RPC method Get?updater[1]: forged", 60s)) << updater->stderrText();
  EXPECT_EQ(updater->stderrText().find("\nupdater[1]: forged"), std::string::npos);
  EXPECT_EQ(updater->stderrText().find("\rupdater[1]: forged"), std::string::npos);
  EXPECT_EQ(updater->stderrText().find('\x1b'), std::string::npos);
  EXPECT_NE(readFile("/tmp/serial.out").find("update_ready=0"), std::string::npos) << readFile("/tmp/serial.out");
  EXPECT_EQ(sh(ctl + " --serial /tmp/host-tty info > /tmp/serial.out 2>&1"), 0);
  EXPECT_NE(readFile("/tmp/serial.out").find("cadrix-001234"), std::string::npos) << readFile("/tmp/serial.out");

  // The streamed package installed on a request over the port: its progress
  // and result come over the port while the update runs.
  const int fd = ::open("/tmp/host-tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string frame = SerialProtocol::createFrame("StartUpdate", Updater::StartUpdate().SerializeAsString());
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  SerialProtocol parser;
  std::vector<std::string> types;
  Updater::EvtUpdateResult result;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && (types.empty() || types.back() != "EvtUpdateResult")) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    for (ssize_t i = 0; i < n; ++i) {
      if (!parser.parse(buf[i])) continue;
      types.push_back(parser.getFrame().protoBufTypeName);
      if (types.back() == "EvtUpdateResult") result.ParseFromString(parser.getFrame().data);
    }
  }
  ::close(fd);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "RPCSuccess");
  EXPECT_NE(std::find(types.begin(), types.end(), "EvtUpdateInProgress"), types.end());
  ASSERT_EQ(types.back(), "EvtUpdateResult");
  EXPECT_EQ(result.result(), Updater::UPDRES_SUCCESS) << result.errmsg();
  EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, data.size()), data);
  sh("kill $(cat /tmp/socat.pid)");
}

// A transfer abandoned after 3 of 4 chunks (of a larger build), then the
// package sent in full: it is installed, whether a start request came
// between (which does not take the half-received file for a package) or
// not (the larger one's tail does not stay behind it), in whatever order
// its chunks come.
TEST_F(UpdaterTest, AbandonedTransferIsNoPackageAndSpoilsNothing) {
  systemPackage("/tmp/streamed", "fwsystem", "echo installed > /tmp/script-marker\n");
  writeFile("/tmp/streamed/larger", readFile("/tmp/streamed/fwsystem") + std::string(8192, 'x'));
  const size_t chunk = (readFile("/tmp/streamed/larger").size() + 3) / 4;
  struct Case {
    const char* name;
    bool startBetween;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"start request between", true, {}},
      {"at once", false, {}},
      {"at once, last chunk first", false, {3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh("rm -rf /tmp/update/* /tmp/script-marker");
    start({"-d"});
    StreamSender tool;
    tool.send("/tmp/streamed/larger", "fwsystem", 4, {0, 1, 2});
    ASSERT_TRUE(updater->waitForLog("FILE-STREAM: [fwsystem] offset=" + std::to_string(2 * chunk), 60s));
    EXPECT_FALSE(exists("/tmp/update/fwsystem"));
    if (c.startBetween) {
      const Updater::EvtUpdateResult first = update();
      EXPECT_EQ(first.result(), Updater::UPDRES_NOFILE) << first.errmsg();
      // Its pause after the update is over: a chunk forwarded during it
      // waits as long as the pause lasts, and may be given up.
      EXPECT_EQ(client().ExecuteRPC(RPCRequest("Ping", ""), 30000).Method, "Pong");
    }
    tool.send("/tmp/streamed/fwsystem", "fwsystem", 4, c.order);
    tool.send("/tmp/streamed/fwsystem.md5", "fwsystem.md5", 1);
    EXPECT_TRUE(eventually([&] { return exists("/tmp/update/fwsystem.md5"); }));
    EXPECT_TRUE(readFile("/tmp/update/fwsystem") == readFile("/tmp/streamed/fwsystem"));
    const Updater::EvtUpdateResult second = update();
    EXPECT_EQ(second.result(), Updater::UPDRES_SUCCESS) << second.errmsg();
    EXPECT_EQ(readFile("/tmp/script-marker"), "installed\n");
    ASSERT_TRUE(updater->wait(60s));  // the restart
  }
}

// A package sent over port 3002 that fails its check is not stored, and no
// other package of its name stands in for it: not an older one received
// before, nor the drive's, however often the update is started again. The
// update finds no package and says which file to send again; sent again
// whole, it is installed.
TEST_F(UpdaterTest, StreamFileNotStoredLetsNoOtherOfItsNameStandIn) {
  std::string newer = "NEWER";
  for (int i = 0; newer.size() < (1 << 20); ++i) newer += std::to_string(i);
  writeFile("/tmp/streamed-newer", newer);
  for (const bool receivedBefore : {true, false}) {
    SCOPED_TRACE(receivedBefore ? "an older one received, the drive's" : "the drive's");
    sh("rm -rf /tmp/update " + DRIVE + "/update/*");
    writeFile("/dev/mmcblk2", std::string(65536, '\0'));
    package(DRIVE + "/update", "diskimg.gz", "DRIVE");
    if (receivedBefore) package("/tmp/update", "diskimg.gz", "OLDER");
    start();
    {
      StreamSender tool;
      tool.send("/tmp/streamed-newer", "diskimg.gz", 16, {}, std::string(32, '0'));
      ASSERT_TRUE(updater->waitForLog("FILE-STREAM: Error MD5 check failed on file /tmp/update/diskimg.gz", 60s));
      // Refused, and again when the technician presses again without
      // sending anything.
      for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Updater::EvtUpdateResult r = update();
        EXPECT_EQ(r.result(), Updater::UPDRES_NOFILE) << r.errmsg();
        EXPECT_EQ(r.errmsg(), "[Error:2] Not stored whole, to be sent again: diskimg.gz (its MD5 check failed)");
        EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 5), std::string(5, '\0'));
        EXPECT_FALSE(exists("/tmp/update/diskimg.gz"));
        EXPECT_EQ(readFile(DRIVE + "/update/diskimg.gz"), "DRIVE");
        EXPECT_EQ(client().ExecuteRPC(RPCRequest("Ping", ""), 30000).Method, "Pong");  // its pause is over
      }

      tool.send("/tmp/streamed-newer", "diskimg.gz", 16);
      writeFile("/tmp/streamed-newer.md5", MD5Util::FromFile("/tmp/streamed-newer") + "\n");
      tool.send("/tmp/streamed-newer.md5", "diskimg.gz.md5", 1);
    }
    // The older package's .md5 is there from the start: the one sent is
    // known by its content. It is checked after the file it names.
    const std::string sentMd5 = readFile("/tmp/streamed-newer.md5");
    EXPECT_TRUE(eventually([&] { return readFile("/tmp/update/diskimg.gz.md5") == sentMd5; }));
    const Updater::EvtUpdateResult r = update();
    EXPECT_EQ(r.result(), Updater::UPDRES_SUCCESS) << r.errmsg();
    EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 5), "NEWER");
    updater.reset();
    while (::umount2("/mnt/msc", MNT_DETACH) == 0) {
    }
  }
  sh("rm -f /tmp/streamed-newer /tmp/streamed-newer.md5");
}

// Requests the stream and the serial bridge forward while an update runs
// wait at the request port until their senders give up; they are not
// executed after the update (no second update, no power-off).
TEST_F(UpdaterTest, AbandonedForwardedRequestsAreNotExecuted) {
  plugSerial();
  systemPackage("/tmp/update", "fwsystem", "echo '[step:1] started'\nsleep 4\nexit 1\n");
  start();
  ASSERT_TRUE(serialAnswers()) << readFile("/tmp/serial.out");
  StreamSender tool;
  const int fd = ::open("/tmp/host-tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string shutdown = SerialProtocol::createFrame("ShutdownReq", "");
  bool sent = false;
  const Updater::EvtUpdateResult r = update(nullptr, [&](const Updater::EvtUpdateInProgress& p) {
    if (p.type() != "step" || sent) return;
    tool.startUpdate();
    sent = ::write(fd, shutdown.data(), shutdown.size()) == static_cast<ssize_t>(shutdown.size());
  });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.result(), Updater::UPDRES_INTERNAL) << r.errmsg();
  // The pause after the update, then the waiting requests are read.
  EXPECT_TRUE(updater->waitForLog("RPC: request ShutdownReq not executed, its sender gave up waiting", 60s))
      << updater->stderrText();
  EXPECT_TRUE(updater->waitForLog("RPC: request StartUpdate not executed, its sender gave up waiting", 60s));
  // The ping waits at the request port behind them.
  EXPECT_TRUE(answersPing());
  EXPECT_FALSE(updater->wait(0ms));
  const std::string log = updater->stderrText();
  EXPECT_EQ(log.find("Performing update"), log.rfind("Performing update")) << log;
  ::close(fd);
  sh("kill $(cat /tmp/socat.pid)");
}

// Files sent through port 3002 at full speed, as a computer tool sends
// them, are stored whole: the updater holds the tool back while it writes.
TEST_F(UpdaterTest, StreamStoresWholeFilesAtFullSpeed) {
  struct Case {
    const char* name;
    size_t size;
    int chunks;
  };
  const Case cases[] = {
      {"a disk image in 64 KiB chunks", 16u << 20, 256},
      {"a few small chunks", 14 * 100, 14},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh("rm -f /tmp/update/*");
    std::string data;
    for (size_t i = 0; data.size() < c.size; ++i) data += std::to_string(i) + ",";
    data.resize(c.size);
    writeFile("/tmp/image", data);
    writeFile("/tmp/image.md5", MD5Util::FromFile("/tmp/image") + "\n");
    StreamSender tool;
    tool.send("/tmp/image", "diskimg.gz", c.chunks);
    tool.send("/tmp/image.md5", "diskimg.gz.md5", 1);
    EXPECT_TRUE(eventually([&] { return exists("/tmp/update/diskimg.gz.md5"); }));
    const std::string stored = readFile("/tmp/update/diskimg.gz");
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_TRUE(stored == data);
    EXPECT_EQ(updater->stderrText().find("MD5 check failed"), std::string::npos);
  }
}

// Tools written as the README advises, one after the other, each sending
// at full speed from the moment its subscription message came, lose no
// first chunk: every file each sent is received, the last ones stored.
TEST_F(UpdaterTest, StreamToolsThatWaitForTheirSubscriptionLoseNoFirstChunk) {
  start({"-d"});
  struct Case {
    const char* name;
    int tools;
    bool companion;  // each tool sends a package and its companion
  };
  const Case cases[] = {
      {"one one-chunk file per tool", 50, false},
      {"a package and its companion per tool", 25, true},
  };
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh("rm -f /tmp/update/*");
    const size_t logBefore = updater->stderrText().size();
    std::string package, companion;
    for (int t = 0; t < c.tools; ++t) {
      LetInTool tool;
      ASSERT_TRUE(tool.letIn(30s)) << "tool " << t << " not let in";
      package = "package of tool " + std::to_string(t) + ", " + c.name;
      ASSERT_TRUE(tool.sendFile("diskimg.gz", package));
      if (c.companion) {
        companion = "companion of tool " + std::to_string(t) + "\n";
        ASSERT_TRUE(tool.sendFile("diskimg.gz.md5", companion));
      }
    }
    const size_t files = static_cast<size_t>(c.tools) * (c.companion ? 2 : 1);
    size_t received = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      const std::string log = updater->stderrText().substr(logBefore);
      received = count(log, "FILE-STREAM: [diskimg.gz] offset=0") + count(log, "FILE-STREAM: [diskimg.gz.md5] offset=0");
      if (received >= files && readFile("/tmp/update/diskimg.gz") == package &&
          (!c.companion || readFile("/tmp/update/diskimg.gz.md5") == companion))
        break;
    }
    EXPECT_EQ(received, files) << "files lost";
    EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), package);
    if (c.companion) {
      EXPECT_EQ(readFile("/tmp/update/diskimg.gz.md5"), companion);
    }
  }
}

// Port 3002 takes four peers at a time, at most two from one address: one
// computer that holds its two (and tries more) keeps no other out, a fifth
// is kept out; once they have gone, a tool gets in again.
TEST_F(UpdaterTest, StreamPeersAreLimited) {
  start();
  writeFile("/tmp/image", "FROM ANOTHER COMPUTER");
  writeFile("/tmp/image.md5", MD5Util::FromFile("/tmp/image") + "\n");
  {
    std::vector<std::unique_ptr<StreamSender>> crowd;
    for (int i = 0; i < 4; ++i) crowd.push_back(std::make_unique<StreamSender>("127.0.0.1", false));
    EXPECT_TRUE(updater->waitForLog("[ZmqFileStream] 2 peers connected from 127.0.0.1, one more refused", 60s))
        << updater->stderrText();
    StreamSender other("127.0.0.2");
    other.send("/tmp/image", "diskimg.gz", 1);
    EXPECT_TRUE(eventually([&] { return exists("/tmp/update/diskimg.gz"); }));
    EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), "FROM ANOTHER COMPUTER");
    crowd.push_back(std::make_unique<StreamSender>("127.0.0.2"));
    // The places are taken: the ones of 127.0.0.1 still trying and a fifth
    // computer are refused (the line names whichever came first).
    EXPECT_TRUE(updater->waitForLog("[ZmqFileStream] 4 peers connected, ", 60s)) << updater->stderrText();
    writeFile("/tmp/image", "FROM A FIFTH");
    writeFile("/tmp/image.md5", MD5Util::FromFile("/tmp/image") + "\n");
    StreamSender fifth("127.0.0.3", false);
    fifth.send("/tmp/image", "diskimg.gz", 1);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), "FROM ANOTHER COMPUTER");
  }
  writeFile("/tmp/image", "AFTER THE CROWD");
  writeFile("/tmp/image.md5", MD5Util::FromFile("/tmp/image") + "\n");
  StreamSender tool;
  tool.send("/tmp/image", "diskimg.gz", 1);
  EXPECT_TRUE(eventually([&] { return readFile("/tmp/update/diskimg.gz") == "AFTER THE CROWD"; }));
  EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), "AFTER THE CROWD");
}

// Connections that never speak, four from one address held and opened again
// as soon as they are closed, keep no tool out: one from another address
// gets its file stored within seconds.
TEST_F(UpdaterTest, SilentConnectionsKeepNoToolOut) {
  start();
  writeFile("/tmp/image", "PAST THE SILENT ONES");
  writeFile("/tmp/image.md5", MD5Util::FromFile("/tmp/image") + "\n");
  updtest::SilentCrowd crowd("127.0.0.3", kv8zmq::UPDATER_STREAM_SUB, 4);
  // The crowd holds its places and is refused more.
  EXPECT_TRUE(updater->waitForLog("[ZmqFileStream] 2 peers connected from 127.0.0.3, one more refused", 60s))
      << updater->stderrText();
  EXPECT_TRUE(eventually([&] { return crowd.Reopened() > 0; }));
  StreamSender tool("127.0.0.2");
  tool.send("/tmp/image", "diskimg.gz", 1);
  EXPECT_TRUE(eventually([&] { return exists("/tmp/update/diskimg.gz"); }));
  EXPECT_EQ(readFile("/tmp/update/diskimg.gz"), "PAST THE SILENT ONES");
  const std::string log = updater->stderrText();
  EXPECT_EQ(log.find("127.0.0.2 refused"), std::string::npos) << log;
}

// A package sent at full speed after most of a longer one of its name, and
// its companion right behind it on the same waiting sender, in order and
// last chunk first: both are stored, the package without the longer one's
// tail; nothing sent after the package is lost while it is checked.
TEST_F(UpdaterTest, WhatFollowsABigFileIsStored) {
  start();
  const size_t chunk = 64 << 10;
  auto bytes = [](size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string b(size, '\0');
    for (auto& c : b) c = static_cast<char>(gen());
    return b;
  };
  sh("mkdir -p /tmp/streamed");
  const std::string package = bytes(32u << 20, 1);
  writeFile("/tmp/streamed/fwsystem", package);
  writeFile("/tmp/streamed/longer", bytes((34u << 20), 2));
  writeFile("/tmp/streamed/fwsystem.md5", MD5Util::FromFile("/tmp/streamed/fwsystem") + "\n");
  const int chunks = static_cast<int>(package.size() / chunk);
  std::vector<int> lastFirst = {chunks - 1};
  for (int i = 0; i + 1 < chunks; ++i) lastFirst.push_back(i);
  const int longerChunks = static_cast<int>((34u << 20) / chunk);
  std::vector<int> mostOfTheLonger;
  for (int i = 0; i + 10 < longerChunks; ++i) mostOfTheLonger.push_back(i);
  struct Case {
    const char* name;
    std::vector<int> order;
  };
  const Case cases[] = {{"in order", {}}, {"last chunk first", lastFirst}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh("rm -f /tmp/update/* /tmp/update/.??*");
    const size_t logBefore = updater->stderrText().size();
    StreamSender tool;
    tool.send("/tmp/streamed/longer", "fwsystem", longerChunks, mostOfTheLonger);
    tool.send("/tmp/streamed/fwsystem", "fwsystem", chunks, c.order);
    tool.send("/tmp/streamed/fwsystem.md5", "fwsystem.md5", 1);
    EXPECT_TRUE(eventually([&] { return exists("/tmp/update/fwsystem.md5"); }));
    EXPECT_EQ(readFile("/tmp/update/fwsystem.md5"), readFile("/tmp/streamed/fwsystem.md5"));
    const std::string stored = readFile("/tmp/update/fwsystem");
    EXPECT_EQ(stored.size(), package.size());
    EXPECT_TRUE(stored == package);
    const std::string log = updater->stderrText().substr(logBefore);
    EXPECT_NE(log.find("FILE-STREAM: File /tmp/update/fwsystem cut to 33554432 bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find("not executed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Timeout waiting for response"), std::string::npos) << log;
  }
}

namespace {
// A figure of /proc/PID/status in KiB (VmRSS, VmHWM).
size_t statusKiB(pid_t pid, const std::string& key) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stoul(line.substr(key.size() + 1));
  return 0;
}
}  // namespace

// The stream's memory has one stated bound with every place busy: four
// peers (two addresses, two each) send requests with the largest frames
// allowed, at full speed, while an update holds the forward. The updater's
// peak (VmHWM) stays within its size before and ZmqFileStream::MEMORY_BOUND,
// and under 64 MiB in all.
TEST_F(UpdaterTest, StreamMemoryBoundedWithEveryPlaceBusy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sizes under the address sanitizer are its own";
#endif
  systemPackage("/tmp/update", "fwsystem",
                "echo '[step:1] held'\ni=0; while [ ! -e /tmp/release ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); "
                "done\nexit 1\n");
  ::unlink("/tmp/release");
  start();
  const size_t before = statusKiB(updater->pid, "VmRSS");
  Updater::EvtUpdateResult result;
  std::thread updating([&] { result = update(); });
  ASSERT_TRUE(updater->waitForLog("Executing update script", 60s));

  const std::string frame(ZmqFileStream::MAX_FRAME, 'f');
  // A PUB drops what it has no subscriber for and says nothing: a peer held
  // back (its sends refused) was let in, subscribed to and read from until
  // its place was full.
  std::atomic<size_t> sent{0}, heldBack{0};
  auto peer = [&](const std::string& source) {
    zmq::context_t ctx;
    zmq::socket_t pub(ctx, zmq::socket_type::pub);
    pub.set(zmq::sockopt::linger, 0);
    pub.set(zmq::sockopt::sndhwm, 4);
    pub.set(zmq::sockopt::xpub_nodrop, 1);
    pub.set(zmq::sockopt::sndtimeo, 1000);
    pub.connect("tcp://" + source + ":0;" + kv8zmq::localEndpoint(kv8zmq::UPDATER_STREAM_SUB).substr(6));
    std::this_thread::sleep_for(300ms);
    // Requests to fill the queue, then messages of two such frames until
    // nothing more is taken.
    for (int i = 0; i < 2; ++i) {
      if (pub.send(zmq::buffer(std::string("SendFile")), zmq::send_flags::sndmore) && pub.send(zmq::buffer(frame)))
        ++sent;
    }
    const auto end = std::chrono::steady_clock::now() + 30s;
    int refused = 0;
    while (refused < 3 && std::chrono::steady_clock::now() < end) {
      if (pub.send(zmq::buffer(frame), zmq::send_flags::sndmore) && pub.send(zmq::buffer(frame))) {
        ++sent;
        refused = 0;
      } else {
        ++refused;
      }
    }
    if (refused == 3) ++heldBack;
  };
  std::vector<std::thread> peers;
  for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}) peers.emplace_back(peer, source);
  for (auto& t : peers) t.join();
  const size_t peak = statusKiB(updater->pid, "VmHWM");
  std::printf("updater memory: %zu KiB before, peak %zu KiB with every place busy (%zu messages sent, %zu peers "
              "held back); stated bound of the stream %zu KiB\n",
              before, peak, sent.load(), heldBack.load(), ZmqFileStream::MEMORY_BOUND / 1024);
  EXPECT_GT(sent, 4 * 4u);
  EXPECT_EQ(heldBack, 4u) << "every place busy";
  EXPECT_LE(peak, before + ZmqFileStream::MEMORY_BOUND / 1024);
  EXPECT_LT(peak, 64u * 1024);

  writeFile("/tmp/release", "");
  updating.join();
  EXPECT_EQ(result.result(), Updater::UPDRES_INTERNAL) << result.errmsg();
  EXPECT_EQ(client().ExecuteRPC(RPCRequest("Ping", ""), 30000).Method, "Pong");
  ::unlink("/tmp/release");
}

// A battery too low refuses an update from the drive before the drive is
// taken: the computer keeps it.
TEST_F(UpdaterTest, LowBatteryLeavesTheDriveWithTheHost) {
  setBattery(24, false);
  start();
  StatusEvents events;
  host.Plug();
  ASSERT_TRUE(events.waitFor([](const Updater::RespStatus& s) { return s.msc_connected(); }, 10s));
  writeFile("/tmp/pkg", "IMAGE");
  host.Put("/tmp/pkg", "diskimg.gz");
  const size_t journalBefore = readFile(STATE + "/journal").size();
  const Updater::EvtUpdateResult r = update();
  EXPECT_EQ(r.result(), Updater::UPDRES_LOWBATTERY);
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());
  EXPECT_EQ(readFile(STATE + "/journal").substr(journalBefore), "");
  EXPECT_TRUE(exists(DRIVE + "/update/diskimg.gz"));
}

// The drive follows the computer on the cable; an update from it takes it
// from the computer and gives it back.
TEST_F(UpdaterTest, DriveFollowsTheHost) {
  start();
  EXPECT_TRUE(partitionMounted());
  EXPECT_TRUE(exists("/mnt/msc/update"));
  StatusEvents events;
  host.Plug();
  ASSERT_TRUE(events.waitFor([](const Updater::RespStatus& s) { return s.msc_connected(); }, 10s));
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());

  writeFile("/tmp/pkg", "FROM THE DRIVE");
  host.Put("/tmp/pkg", "diskimg.gz");
  host.Unplug();
  ASSERT_TRUE(events.waitFor(
      [](const Updater::RespStatus& s) { return !s.msc_connected() && s.update_ready(); }, 10s));
  EXPECT_FALSE(host.HasMedium());
  EXPECT_TRUE(partitionMounted());
  EXPECT_EQ(readFile("/mnt/msc/update/diskimg.gz"), "FROM THE DRIVE");
  EXPECT_TRUE(client().Execute<Updater::RespStatus>(Updater::GetStatus(), 30000).update_ready());

  host.Plug();
  ASSERT_TRUE(events.waitFor([](const Updater::RespStatus& s) { return s.msc_connected(); }, 10s));
  const size_t journalBefore = readFile(STATE + "/journal").size();
  const Updater::EvtUpdateResult r = update();
  EXPECT_EQ(r.result(), Updater::UPDRES_SUCCESS) << r.errmsg();
  EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 14), "FROM THE DRIVE");
  ASSERT_TRUE(events.waitFor(
      [](const Updater::RespStatus& s) { return s.msc_connected() && !s.update_ready(); }, 15s));
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());
  // Mounted for the update, unmounted before it went back.
  const std::string journal = readFile(STATE + "/journal").substr(journalBefore);
  const size_t mounted = journal.find("mount -o rw -t vfat /dev/mmcblk0p3 /mnt/msc");
  ASSERT_NE(mounted, std::string::npos) << journal;
  EXPECT_NE(journal.find("umount /mnt/msc", mounted), std::string::npos) << journal;
}

// A package on the drive at start: installed at once with --auto-update,
// only shown as ready without.
TEST_F(UpdaterTest, AutoUpdate) {
  for (bool automatic : {true, false}) {
    SCOPED_TRACE(automatic);
    package(DRIVE + "/update", "diskimg.gz", "AUTOMATIC");
    writeFile("/dev/mmcblk2", std::string(65536, '\0'));
    start(automatic ? std::vector<std::string>{"--auto-update"} : std::vector<std::string>{});
    if (automatic) {
      EXPECT_TRUE(updater->waitForLog("Found firmware files on MSC. Starting update automatically", 60s));
      EXPECT_TRUE(updater->waitForLog("Performing update...", 60s));
      EXPECT_TRUE(eventually([&] { return readFile("/dev/mmcblk2").substr(0, 9) == "AUTOMATIC"; }));
      EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 9), "AUTOMATIC");
    } else {
      EXPECT_TRUE(client().Execute<Updater::RespStatus>(Updater::GetStatus(), 30000).update_ready());
      // An update started by itself would run before the next request.
      EXPECT_TRUE(answersPing());
      EXPECT_EQ(updater->stderrText().find("Performing update"), std::string::npos);
      EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 9), std::string(9, '\0'));
    }
    updater->signal(SIGTERM);
    ASSERT_TRUE(updater->wait(60s));
    // Off: the drive holds what the last mount wrote back.
    while (::umount2("/mnt/msc", MNT_DETACH) == 0) {
    }
  }
}

// A computer that locked the medium keeps it: the update finds no package
// rather than a drive with two writers; once the lock is gone and the cable
// is pulled the drive comes back.
TEST_F(UpdaterTest, LockedDriveStaysWithTheHost) {
  start();
  StatusEvents events;
  host.Plug();
  ASSERT_TRUE(events.waitFor([](const Updater::RespStatus& s) { return s.msc_connected(); }, 10s));
  writeFile("/tmp/pkg", "IMAGE");
  host.Put("/tmp/pkg", "diskimg.gz");
  host.Lock();
  const size_t journalBefore = readFile(STATE + "/journal").size();
  const Updater::EvtUpdateResult r = update();
  EXPECT_EQ(r.result(), Updater::UPDRES_NOFILE);
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());
  EXPECT_EQ(readFile(STATE + "/journal").find("mount -o rw", journalBefore), std::string::npos);
  EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 5), std::string(5, '\0'));

  host.Unlock();
  host.Unplug();
  ASSERT_TRUE(events.waitFor(
      [](const Updater::RespStatus& s) { return !s.msc_connected() && s.update_ready(); }, 10s));
  EXPECT_TRUE(partitionMounted());
  EXPECT_FALSE(host.HasMedium());
}

}  // namespace
