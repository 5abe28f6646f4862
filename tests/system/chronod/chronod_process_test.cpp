// chronod as a process, inside private namespaces (nsrun): the simulated
// timing unit's pty, attributes and tick file over the device's fixed paths,
// CAP_SYS_TIME dropped and /dev/rtc a plain file, so the host's clocks are
// out of reach.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

#include "process_util.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

using namespace std::chrono_literals;

namespace {

const std::string kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";

// Puts setpriv in front of the daemon's own arguments. setpriv replaces itself with chronod, so
// the pid, the signals and the exit status a test handles are the daemon's.
std::vector<std::string> Chronod(std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--bounding-set", "-sys_time", CHRONOD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The expected text holds CHRONOD_BIN because the daemon prints the path it was started with.
std::string Usage() {
  return std::string("KV8 timing unit communication\nUsage: ") + CHRONOD_BIN +
         " [options]\n  -h\tUsage (this output)\n  -v\tVersion\n  -d\tEnable debug output\n";
}

// Each call makes its own client, so an attempt that failed leaves no half-finished exchange
// behind for the next one. StartChronod depends on this when it retries.
RPCResult Call(const std::string& method, const std::string& data) {
  ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
  return rpc.ExecuteRPC(RPCRequest(method, data), 5000);
}
// The method name is the message's type name without its package, such as "SetTickTime".
RPCResult Call(const google::protobuf::Message& m) { return Call(m.GetDescriptor()->name(), m.SerializeAsString()); }

// The environment script runs once for the suite, while the processes belong to one test each. A
// test calls StartDevice before StartChronod, and TearDown goes the other way round: chronod is
// killed first, then the simulator is asked to quit and killed only if it has not ended after 60
// s.
class ChronodProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0); }

  void SetUp() override { dir = "/mnt/data"; }
  void TearDown() override {
    chronod.Kill();
    // Tests that start no simulator, such as CommandLine, still have pid -1 here and skip the
    // wait.
    if (device.pid > 0) {
      device.Send("quit\n");
      int status;
      if (!device.Wait(status, 60s)) device.Kill();
    }
  }

  // Appends the extra options to the fixed ones and returns when the simulator reports its mounts.
  // A fatal assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // end the test as well.
  void StartDevice(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {TUDEVICE_BIN, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    device.Start(argv, dir, "tudevice", true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 60s)) << device.Err();
  }
  // Starts chronod and waits until its loop answers a ping.
  void StartChronod(std::vector<std::string> args = {}) {
    chronod.Start(Chronod(args), dir, "chronod");
    const auto end = std::chrono::steady_clock::now() + 20s;
    // While chronod is still starting, a call may throw; that counts as "not yet" and the loop
    // tries again, as it does after an answer other than Pong.
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (Call("Ping", "").Method == "Pong") return;
      } catch (const std::exception&) {
      }
    }
    FAIL() << "chronod does not answer: " << chronod.Err();
  }

  std::string dir;
  Proc device, chronod;
};

// Runs the daemon without a simulator: each of these command lines has to end by itself. Both
// output streams are compared in full, so an extra line in either one fails the case.
TEST_F(ChronodProcess, CommandLine) {
  // The last case shows how the option is named: a dash plus the first option character. For "-x"
  // that gives '-x', and for "--long", whose first character is itself a dash, '--'. The -d before
  // it is accepted.
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string out, err;
  } cases[] = {
      {{"-v"}, 0, "1.5.2\n", ""},
      {{"-h"}, 0, Usage(), ""},
      {{"-x"}, 1, Usage(), "Unknown option '-x'\n"},
      {{"-d", "--long"}, 1, Usage(), "Unknown option '--'\n"},
  };
  for (const auto& c : cases) {
    Proc p;
    p.Start(Chronod(c.args), dir, "cmdline");
    int status = -1;
    ASSERT_TRUE(p.Wait(status, 60s)) << c.args[0];
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.rc) << c.args[0];
    EXPECT_EQ(p.Out(), c.out) << c.args[0];
    EXPECT_EQ(p.Err(), c.err) << c.args[0];  // -v and -h open no log
  }
}

TEST_F(ChronodProcess, DevenvRefusesToMountOverTheHost) {
  // A stand-in /proc describes the host; the real one (this private
  // namespace) is what the suite's own set-up ran against.
  struct Case {
    // Serves as the failure message of each case.
    const char* what;
    const char* pid1Pid;  // link texts; nullptr: unreadable
    const char* pid1Mnt;
    const char* selfMnt;
  } cases[] = {
      {"PID 1 of the host shares the mount namespace", "pid:[4026531836]", "mnt:[4026531832]", "mnt:[4026531832]"},
      {"PID 1 cannot be looked at", nullptr, nullptr, "mnt:[4026531832]"},
  };
  // mountinfo has one line per mount, so an equal count before and after the script shows that a
  // refused run left no mount behind.
  auto mountCount = [] {
    std::string all = Proc::Read("/proc/self/mountinfo");
    return std::count(all.begin(), all.end(), '\n');
  };
  for (const auto& c : cases) {
    const std::string fake = dir + "/fakeproc";
    // The tree is built anew for each case: symlink fails if the name exists, and a link left from
    // the first case would make PID 1 readable in the second.
    std::system(("rm -rf " + fake).c_str());
    std::system(("mkdir -p " + fake + "/1/ns " + fake + "/self/ns").c_str());
    if (c.pid1Pid) {
      // The targets need not exist. As with the real entries under /proc, the information is the
      // link's text.
      ASSERT_EQ(symlink(c.pid1Pid, (fake + "/1/ns/pid").c_str()), 0);
    }
    if (c.pid1Mnt) {
      ASSERT_EQ(symlink(c.pid1Mnt, (fake + "/1/ns/mnt").c_str()), 0);
    }
    ASSERT_EQ(symlink(c.selfMnt, (fake + "/self/ns/mnt").c_str()), 0);
    const auto before = mountCount();
    const std::string out = dir + "/devenv.err";
    const int rc = std::system(("DEVENV_PROC=" + fake + " sh " DEVENV_SCRIPT " 2>" + out).c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << c.what;
    EXPECT_NE(Proc::Read(out).find("devenv: not in a private mount namespace"), std::string::npos) << c.what;
    EXPECT_EQ(mountCount(), before) << c.what;
  }
}

// Sends SIGSEGV from outside and checks both what the log holds and how the process ended.
TEST_F(ChronodProcess, CrashLeavesItsBackTraceInTheLog) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  // No core file: the crash handler re-raises the signal.
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\""};
  // The shell takes the first word after its script as $0 and the rest as $@, so exec runs the
  // full setpriv command. Both exec steps keep the pid.
  for (const auto& a : Chronod({})) argv.push_back(a);
  chronod.Start(argv, dir, "chronod");
  // Once the version line is there, the process is chronod itself and no longer the shell or
  // setpriv, so the signal reaches the right program.
  ASSERT_TRUE(Proc::WaitFor(chronod.errPath, "chronod version 1.5.2", 60s)) << chronod.Err();
  chronod.Signal(SIGSEGV);
  int status = -1;
  ASSERT_TRUE(chronod.Wait(status, 60s));
  // Death by the signal, not an ordinary exit, shows that the handler passed the crash on after
  // logging.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  const std::string log = chronod.Err();
  EXPECT_NE(log.find("Crash: Segmentation fault"), std::string::npos) << log;
  // Frames of the daemon itself, as the crash handler prints them.
  EXPECT_NE(log.find(std::string(CHRONOD_BIN) + "("), std::string::npos) << log;
}

TEST_F(ChronodProcess, StoppedTimingUnitEndsStartUp) {
  ASSERT_NO_FATAL_FAILURE(StartDevice({"--ready", "0"}));
  // Started directly and not through StartChronod, which would wait for a ping that never gets an
  // answer here.
  chronod.Start(Chronod({}), dir, "chronod");
  int status = -1;
  ASSERT_TRUE(chronod.Wait(status, 60s)) << "chronod must end, not wait";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(chronod.Err().find("Timing unit has not been started"), std::string::npos) << chronod.Err();
}

// Two runs share one simulator. Wait sets pid back to -1 after the first, and the second Start
// empties the log, so the later searches see the second run's text alone.
TEST_F(ChronodProcess, StopSignalWhileStartingAndWhileWaiting) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  chronod.Start(Chronod({}), dir, "chronod");
  ASSERT_TRUE(Proc::WaitFor(chronod.errPath, "chronod version 1.5.2", 60s));
  chronod.Signal(SIGTERM);  // during the start-up's one-second wait
  int status = -1;
  ASSERT_TRUE(chronod.Wait(status, 60s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << chronod.Err();
  EXPECT_NE(chronod.Err().find("Terminating"), std::string::npos);
  EXPECT_EQ(Proc::Read(kAttrDir + "/config/evt_mask_redg"), "3\n");  // the defaults were still applied

  ASSERT_NO_FATAL_FAILURE(StartChronod());
  chronod.Signal(SIGTERM);
  ASSERT_TRUE(chronod.Wait(status, 60s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << chronod.Err();
  EXPECT_NE(chronod.Err().find("Terminating"), std::string::npos);
  // The signal interrupts the daemon's wait for messages; this must count as a normal stop and not
  // be logged as a socket error.
  EXPECT_EQ(chronod.Err().find("ZMQ error"), std::string::npos) << chronod.Err();
}

TEST_F(ChronodProcess, AppliesDefaultsAndSurvivesRefusedClock) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_NO_FATAL_FAILURE(StartChronod());
  // No request but Ping has been sent so far, so these values were written during chronod's
  // start-up.
  EXPECT_EQ(Proc::Read(kAttrDir + "/config/evt_mask_fedg"), "3\n");
  EXPECT_EQ(Proc::Read(kAttrDir + "/config/inp_i0_limit_high_mV"), "1243\n");
  EXPECT_EQ(Proc::Read(kAttrDir + "/config/inp_i1_limit_low_mV"), "922\n");
  EXPECT_EQ(Proc::Read("/sys/bus/iio/devices/iio:device0/out_voltage0_raw"), "36000");

  // The tick counter is set; the clock call is refused (no CAP_SYS_TIME),
  // reported, and the daemon goes on.
  TuMessages::SetTickTime t;
  t.set_use_absolute(true);
  // At 50,000 ticks per second this is 1,800,000,000 seconds.
  t.set_absolute_ticks(90000000000000);
  RPCResult r = Call(t);
  ASSERT_EQ(r.Method, "RPCError");
  TuMessages::RPCError e;
  ASSERT_TRUE(e.ParseFromString(r.Data));
  EXPECT_EQ(e.message(), "Error setting system clock, Operation not permitted (1)");
  EXPECT_EQ(Call("Ping", "").Method, "Pong");
  TuMessages::RPCSimpleReq q;
  q.set_reqtype(TuMessages::GET_TICK);
  TuMessages::RespGetTick tick;
  ASSERT_TRUE(tick.ParseFromString(Call(q).Data));
  // The counter has reached the requested value, which proves that it was set although the call as
  // a whole reported an error.
  EXPECT_GE(tick.ticks(), 90000000000000);
  // Allows 60 seconds, or 3,000,000 ticks, for the counter to run on between the two calls.
  EXPECT_LT(tick.ticks(), 90000000000000 + 50000 * 60);
}

TEST_F(ChronodProcess, DebugSignalOpensTheLogMask) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_NO_FATAL_FAILURE(StartChronod());
  TuMessages::SetEvtMask m;
  m.set_mask_pos_edge(5);
  ASSERT_EQ(Call(m).Method, "RPCSimpleResp");
  // The same request is made before and after the signal, so the difference in the log comes from
  // the signal alone. The mask 5 appears as eight hex digits.
  EXPECT_EQ(chronod.Err().find("SetEvtMask: pos=00000005"), std::string::npos);
  chronod.Signal(SIGUSR2);
  // The signal is handled at some later moment. Without this wait the second request could be
  // served before debug output is on, and its line would be missing.
  ASSERT_TRUE(Proc::WaitFor(chronod.errPath, "Debug output enabled", 60s));
  ASSERT_EQ(Call(m).Method, "RPCSimpleResp");
  EXPECT_TRUE(Proc::WaitFor(chronod.errPath, "SetEvtMask: pos=00000005", 60s));
}

// A frame of the simulated timing unit reaches a registered client; its
// confirmation lets the next event follow.
TEST_F(ChronodProcess, EventsReachAConfirmingClient) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_NO_FATAL_FAILURE(StartChronod());
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::rcvtimeo, 10000);
  // The dot ends the id, so handlers whose ids merely begin with "ui" are not received.
  sub.set(zmq::sockopt::subscribe, "ui.");
  sub.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
  TuMessages::RegisterEventHandler reg;
  reg.set_id("ui");
  ASSERT_EQ(Call(reg).Method, "RPCSimpleResp");

  // Gives false on a timeout or unreadable data. It uses EXPECT for the topic because ASSERT would
  // need a function without a return value.
  auto next = [&](TuMessages::EventInput& ev) {
    zmq::message_t topic, data;
    if (!sub.recv(topic) || !sub.recv(data)) return false;
    EXPECT_EQ(topic.to_string(), "ui.EventInput");
    return ev.ParseFromArray(data.data(), static_cast<int>(data.size()));
  };
  auto confirm = [&](uint32_t id) {
    TuMessages::ConfirmEvent c;
    c.set_id("ui");
    c.set_eventid(id);
    c.set_ack(true);
    return Call(c).Method;
  };

  ASSERT_TRUE(device.Send("start\n"));
  TuMessages::EventInput first;
  ASSERT_TRUE(next(first));  // resent every second until confirmed: a late subscriber still gets it
  EXPECT_EQ(first.type(), TuMessages::EVTTYPE_START_LINE);
  EXPECT_EQ(first.edge(), TuMessages::EDGE_RISING);
  // Fired before the first event is confirmed, so the lap event has to wait behind it; the
  // confirmation on the next line is what releases it.
  ASSERT_TRUE(device.Send("lap falling\n"));
  ASSERT_EQ(confirm(first.eventid()), "RPCSimpleResp");
  TuMessages::EventInput second;
  do {
    // A timeout ends the test here, so the loop goes on only while resends of the first event keep
    // arriving.
    ASSERT_TRUE(next(second));
  } while (second.eventid() == first.eventid());  // a resend that crossed the confirmation
  EXPECT_EQ(second.eventid(), first.eventid() + 1);
  EXPECT_EQ(second.type(), TuMessages::EVTTYPE_LAP_LINE);
  EXPECT_EQ(second.edge(), TuMessages::EDGE_FALLING);
  EXPECT_GE(second.ticks(), first.ticks());
  EXPECT_EQ(confirm(second.eventid()), "RPCSimpleResp");
}

}  // namespace
