// The simulated device driven through its controls with no terminal: the
// console's input fires start and lap (also after chronod was killed and
// after a trip to the recovery system), screen.cmd taps the screen, every
// control answers a bad command in its log and on the terminal with the
// commands the README names, computers on the command port and a tablet on
// the Bluetooth link get their replies, the r key switches to the recovery
// system and a system package back, SIGINT stops it while the recovery
// system runs.
// Afterwards nothing runs, nothing is mounted, and nothing was written
// outside build/simdevice/: the test's /tmp is a fresh tmpfs, and the source
// and build trees and /var/lib are overlays whose upper layers show every
// file the run wrote. The recovery control reads the user's files, with the
// rights of the build folder's owner, from the test's /tmp, which is not the
// device's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kScratch = "/mnt/kv8-simdevice-test";  // the test's own, on a private tmpfs

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A command's standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::set<std::string> MountPoints() {
  std::set<std::string> points;
  std::istringstream in(Read("/proc/self/mountinfo"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string id, parent, dev, root, point;
    f >> id >> parent >> dev >> root >> point;
    points.insert(point);
  }
  return points;
}

std::vector<int> Processes() {
  std::vector<int> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) pids.push_back(std::stoi(name));
  }
  return pids;
}

// A control's answer to a bad command in its log: the line that names it and
// the lines that go on with its list (indented).
std::string BadCommandReply(const std::string& log, const std::string& control) {
  const std::string mark = " " + control + ": ";
  std::istringstream in(log);
  std::string reply;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(mark);
    const std::string message = at == std::string::npos ? std::string() : line.substr(at + mark.size());
    if (reply.empty() ? message.find("command 'bogus") != std::string::npos : message.rfind("  ", 0) == 0)
      reply += message + "\n";
    else if (!reply.empty())
      break;
  }
  return reply;
}

// The commands a bad-command reply lists: the first word of each choice
// after "commands:", up to a ";" (what follows names values or keys), without
// remarks in brackets or descriptions after two spaces.
std::set<std::string> CommandWords(const std::string& reply) {
  std::set<std::string> words;
  const size_t at = reply.find("commands:");
  if (at == std::string::npos) return words;
  std::string list = reply.substr(at + 9);
  list = std::regex_replace(list.substr(0, list.find(';')), std::regex(R"(\([^)]*\))"), "");
  std::istringstream lines(list);
  const std::regex word(R"(^\s*([A-Za-z][A-Za-z0-9_-]*))"), separator("[,|]");
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    line = line.substr(0, line.find("  "));
    std::smatch m;
    for (std::sregex_token_iterator choice(line.begin(), line.end(), separator, -1), end; choice != end;
         ++choice) {
      const std::string c = *choice;
      if (std::regex_search(c, m, word)) words.insert(m[1]);
    }
  }
  return words;
}

// The README's table row of a control.
std::string ReadmeRow(const std::string& readme, const std::string& control) {
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("| ", 0) == 0 && line.find("`" + control + ".cmd`") != std::string::npos) return line;
  return std::string();
}

// What a folder holds: each entry's path and kind (an overlay's whiteout is
// a character device).
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    entries.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : e.is_character_file() ? " (gone)" : ""));
  return entries;
}

bool NamesWord(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9_-])" + word + "([^A-Za-z0-9_-]|$)"));
}

// Share of pixels that differ, left of the tool bar (its clock changes anyway).
double Difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1.0;
  const int width = a.width() - 24;
  long differ = 0, all = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < width; ++x, ++all) differ += a.pixel(x, y) != b.pixel(x, y);
  return static_cast<double>(differ) / static_cast<double>(all);
}

class SimulatedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    source = fs::canonical(SOURCE_DIR);
    build = fs::canonical(BUILD_DIR);
    dir = build + "/simdevice";
    // Scratch space, then overlays over the trees (the build tree only when
    // it lies outside the source tree).
    Shell("mkdir -p /mnt && mount -t tmpfs kv8-simdevice-test /mnt && mkdir -p " + kScratch);
    trees = {source};
    if (build.rfind(source + "/", 0) != 0) trees.push_back(build);
    for (size_t i = 0; i < trees.size(); ++i) {
      const std::string base = kScratch + "/tree" + std::to_string(i);
      Shell("mkdir -p " + base + "/upper " + base + "/work");
      Shell("mount -t overlay kv8-simdevice-tree -o lowerdir=" + trees[i] + ",upperdir=" + base +
          "/upper,workdir=" + base + "/work " + trees[i]);
    }
    // A fresh /tmp; trees under /tmp stay visible in it.
    std::vector<std::string> kept;
    for (size_t i = 0; i < trees.size(); ++i)
      if (trees[i].rfind("/tmp/", 0) == 0) {
        const std::string keep = kScratch + "/keep" + std::to_string(i);
        Shell("mkdir -p " + keep + " && mount --move " + trees[i] + " " + keep);
        kept.push_back(trees[i]);
      }
    Shell("mount -t tmpfs kv8-simdevice-tmp /tmp");
    for (size_t i = 0; i < trees.size(); ++i)
      if (trees[i].rfind("/tmp/", 0) == 0)
        Shell("mkdir -p " + trees[i] + " && mount --move " + kScratch + "/keep" + std::to_string(i) + " " + trees[i]);
    // /var/lib as this computer has it, less the folders of connman and
    // BlueZ: the device brings its own and writes nothing here.
    const std::string varLib = kScratch + "/varlib";
    Shell("mkdir -p " + varLib + "/upper " + varLib + "/work && mount -t overlay kv8-simdevice-varlib -o lowerdir=/var/lib,upperdir=" +
          varLib + "/upper,workdir=" + varLib + "/work /var/lib && rm -rf /var/lib/connman /var/lib/bluetooth");
    varLibBefore = Listing(varLib + "/upper");
    mountsBefore = MountPoints();
  }

  void TearDown() override {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
  }

  // Starts the simulated device in a session of its own, as a terminal would
  // run it, with the console's input on a pipe and no X display.
  void Start() {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    output = kScratch + "/simdevice.out";
    pid = fork();
    if (pid == 0) {
      setsid();
      dup2(fds[0], STDIN_FILENO);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      unsetenv("DISPLAY");
      const std::string script = source + "/scripts/simdevice";
      execl(script.c_str(), script.c_str(), "--fresh", build.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
  }

  std::string Out() const { return Read(output); }
  std::string Log(const std::string& name) const { return Read(dir + "/" + name + ".log"); }
  bool WaitOut(const std::string& text, std::chrono::seconds limit = 120s) {
    return WaitFor([&] { return Out().find(text) != std::string::npos; }, limit);
  }
  void Key(char c) { ASSERT_EQ(write(input, &c, 1), 1); }
  void Control(const std::string& name, const std::string& line) {
    const std::string path = dir + "/" + name + ".cmd";
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    const std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  // Asks for a picture and waits for it: the n-th "written" in screen.log.
  QImage Shot(size_t n) {
    if (n > 1) Control("screen", "shot");
    EXPECT_TRUE(WaitFor([&] { return Count(Log("screen"), "screenshot.png written") >= n; }, 60s))
        << "screen.log: " << Log("screen");
    return QImage(QString::fromStdString(dir + "/screenshot.png"));
  }
  // Pictures one after the other until two in a row are the same and the
  // last shows what `shows` accepts: the page came to rest there. The last
  // picture (after `limit`, whatever it shows).
  QImage Settled(const std::function<bool(const QImage&)>& shows, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    QImage last = Shot(Count(Log("screen"), "screenshot.png written") + 1);
    for (;;) {
      QImage now = Shot(Count(Log("screen"), "screenshot.png written") + 1);
      if ((Difference(last, now) == 0 && shows(now)) || std::chrono::steady_clock::now() > end) return now;
      last = now;
    }
  }

  std::string source, build, dir, output;
  std::vector<std::string> trees;
  std::set<std::string> mountsBefore, varLibBefore;
  pid_t pid = -1;
  int input = -1;
};

TEST_F(SimulatedDevice, DrivenThroughItsControlsAndStoppedCleanly) {
  // The build folder belongs to a user, as after a build by hand: the
  // recovery control reads the user's files with that user's rights.
  Shell("chown 65534:65534 " + build);
  Start();
  ASSERT_TRUE(WaitOut("registered as")) << Out();
  // The USB drive's sample lists are made: the sample's list ends early on
  // purpose, which is no failure.
  EXPECT_EQ(Out().find("no sample starting lists"), std::string::npos) << Out();
  EXPECT_NE(Output(source + "/scripts/simdevice exec " + build + " cat /tmp/media/usbhd-sda1/list.json")
                .find("\"BibNumber\": 4"),
            std::string::npos);

  // The console's keys fire the timing unit's lines.
  Key('s');
  ASSERT_TRUE(WaitOut("start rising", 30s)) << Out();
  Key('l');
  ASSERT_TRUE(WaitOut("lap   rising", 30s)) << Out();
  Key('x');
  EXPECT_TRUE(WaitOut("unknown key 'x'", 30s)) << Out();

  // chronod killed inside the device, as the README shows: the launcher
  // starts it again, which knows no handler of the console's; the console
  // registers again and its keys show again.
  const std::string inside = source + "/scripts/simdevice exec " + build + " ";
  EXPECT_NE(Output(inside + "pgrep -a chronod"), "");
  Shell(inside + "pkill -9 -x chronod");
  ASSERT_TRUE(WaitOut("chronod is back: registered as console again", 60s)) << Out();
  Key('s');
  EXPECT_TRUE(WaitFor([&] { return Count(Out(), "start rising") == 2; }, 30s)) << Out();

  // A fresh device asks whether to reset; a tap on "No" answers it.
  const QImage question = Shot(1);
  ASSERT_FALSE(question.isNull());
  Control("screen", "tap 45 210");
  EXPECT_TRUE(WaitFor([&] { return Read(dir + "/config/Cadrix.ini").find("Version=") != std::string::npos; }, 60s))
      << "the answer was not stored";
  const QImage answered = Shot(2);
  EXPECT_GT(Difference(question, answered), 0.05) << "the tap did not change the screen";
  // A picture is also asked by a file.
  { std::ofstream(dir + "/screenshot.request").put('\n'); }
  EXPECT_TRUE(WaitFor(
      [&] {
        return Count(Log("screen"), "screenshot.png written") >= 3 &&
               !std::filesystem::exists(dir + "/screenshot.request");
      },
      30s))
      << "screen.log: " << Log("screen");
  // English, then the main menu's pages turn with a swipe across the screen
  // and back; each picture once the page has come to rest.
  Control("screen", "tap 100 105");
  const auto differs = [](const QImage& from) {
    return [from](const QImage& p) { return Difference(from, p) > 0.05; };
  };
  const QImage menu = Settled(differs(answered));
  Control("screen", "swipe 100 280 100 40");
  EXPECT_GT(Difference(menu, Settled(differs(menu))), 0.05) << "the swipe did not turn the page";
  Control("screen", "swipe 100 40 100 280");
  EXPECT_LT(Difference(menu, Settled([&](const QImage& p) { return Difference(menu, p) < 0.02; })), 0.02)
      << "the swipe back did not show the first page again";
  // Lumora's GPS set-up asks chronod for continuous synchronisation (the
  // fresh device's choice); chronod's "synced" makes the clock synchronised.
  EXPECT_TRUE(WaitFor([&] { return Read(dir + "/config/Cadrix.ini").find("IsSynchronized=true") != std::string::npos; },
                      60s))
      << Read(dir + "/config/Cadrix.ini") << Log("gps-events");

  // Every control answers a bad command with the commands it accepts, in its
  // log and on the terminal, and the README's table names each of them.
  struct Answer {
    const char* control;
    const char* accepted;
  };
  const std::string readme = Read(source + "/README.md");
  for (const Answer& a : {Answer{"tu", "many N"}, Answer{"navd", "fix on|off"}, Answer{"voltd", "set NAME INT"},
                          Answer{"gps", "calibrate"}, Answer{"sema", "manual|auto|autostart"},
                          Answer{"screen", "tap X Y"}, Answer{"hubctl", "routes CHANNEL"},
                          Answer{"usbhost", "plug, unplug"}, Answer{"btcentral", "send TEXT"},
                          Answer{"recovery", "host put FILE"}}) {
    Control(a.control, "bogus 1");
    std::string reply;
    EXPECT_TRUE(WaitFor(
        [&] {
          reply = BadCommandReply(Log(a.control), a.control);
          return reply.find(a.accepted) != std::string::npos;
        },
        30s))
        << a.control << ".log: " << Log(a.control);
    const std::string first = reply.substr(0, reply.find('\n'));
    EXPECT_TRUE(WaitOut(std::string(a.control) + ": " + first, 30s)) << first << "\nnot on the terminal:\n" << Out();
    const std::string row = ReadmeRow(readme, a.control);
    const std::set<std::string> words = CommandWords(reply);
    EXPECT_GT(words.size(), 1u) << a.control << ": " << reply;
    for (const std::string& w : words)
      EXPECT_TRUE(NamesWord(row, w)) << "the README's row of " << a.control << ".cmd does not name '" << w << "': "
                                     << row;
  }
  // navd's status event, as its help says, written where it can be read.
  Control("navd", "status");
  EXPECT_TRUE(WaitFor([&] { return Log("navd").find("status event published: enabled: true") != std::string::npos; },
                      30s))
      << Log("navd");
  // Lumora's sound card is the stand-in: "Master" set at start, tones followed.
  EXPECT_TRUE(WaitFor([&] { return Read(dir + "/mixer.log").find("Master ") != std::string::npos; }, 60s))
      << "mixer.log: " << Read(dir + "/mixer.log");
  EXPECT_NE(Log("tones").find("tones: watching " + dir + "/tones.raw"), std::string::npos) << Log("tones");

  // hubd's network side through hubctl.cmd: the connman stand-in's networks
  // and eth0 with the address of the device's veth adapter (asked again
  // until hubd answers), answered in hubctl.log and on the terminal; hubd's
  // events in hubd-events.log only.
  const std::string eth0 = "adapter eth0 00:04:9f:05:10:01 up 192.0.2.10/255.255.255.0 gateway 192.0.2.1";
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string log = Log("hubctl");
        if (log.find("network Parking level 30") != std::string::npos && log.find(eth0) != std::string::npos)
          return true;
        Control("hubctl", "wifi scan");
        Control("hubctl", "wifi networks");
        Control("hubctl", "adapters");
        std::this_thread::sleep_for(2s);
        return false;
      },
      90s))
      << Log("hubctl");
  EXPECT_TRUE(WaitOut("hubctl: " + eth0, 30s)) << Out();
  EXPECT_TRUE(WaitFor([&] { return Log("hubd-events").find("event WifiScanResultChanged") != std::string::npos; }, 30s))
      << Log("hubd-events");
  EXPECT_EQ(Out().find("hubd-events: "), std::string::npos) << Out();
  EXPECT_EQ(Out().find("hubctl: event "), std::string::npos) << Out();

#ifdef REMOTECMD_BIN
  // A computer on the command port (Lumora opens it through hubd, the
  // bridge makes it a socket here): a command gets its acknowledgement and
  // its reply, a synchronisation frame its answer.
  ASSERT_TRUE(WaitFor([&] { return Read(dir + "/messages").find("Remote links open") != std::string::npos; }, 90s))
      << Read(dir + "/messages");
  std::string serial;
  EXPECT_TRUE(WaitFor(
      [&] {
        serial = Output(std::string(REMOTECMD_BIN) + " --unix " + dir + "/tcp21967.sock --id 42 --timeout 5000 GetSerialNumber");
        return serial.find("SerialNumber") != std::string::npos;
      },
      60s))
      << serial;
  EXPECT_NE(serial.find("{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Section\":\"\",\"Type\":\"SemaACK\"}}\n"),
            std::string::npos) << serial;
  EXPECT_NE(serial.find("{\"SerialNumber\":\"000042\"}"), std::string::npos) << serial;
  EXPECT_EQ(Output(std::string(REMOTECMD_BIN) + " --unix " + dir + "/tcp21967.sock --timeout 5000 --raw '$001470110000000032\\r'"),
            "!000C7011BD\\x0D\n");

  // A tablet on the Bluetooth link, connected and paired: Lumora routes its
  // link, and an app on it (the socket) gets the acknowledgement and the
  // reply of a command. What the tablet received is what the device sent,
  // without its own command coming back.
  Control("btcentral", "connect");
  Control("btcentral", "pair 012345");
  ASSERT_TRUE(WaitFor([&] { return Log("btcentral").find("paired C4:11:22:33:44:01") != std::string::npos; }, 30s))
      << Log("btcentral");
  EXPECT_NE(Log("btcentral").find("passkey 012345 typed"), std::string::npos) << Log("btcentral");
  std::string bt;
  EXPECT_TRUE(WaitFor(
      [&] {
        bt = Output(std::string(REMOTECMD_BIN) + " --unix " + dir + "/btcentral.sock --id 44 --timeout 5000 GetSerialNumber");
        return bt.find("{\"SerialNumber\":\"000042\"}") != std::string::npos;
      },
      60s))
      << bt << "\nbtcentral.log: " << Log("btcentral");
  EXPECT_NE(bt.find("{\"Data\":[],\"Header\":{\"ID\":\"44\",\"Section\":\"\",\"Type\":\"SemaACK\"}}\n"),
            std::string::npos) << bt;
  const std::string command = R"("ID":"44","Section":"GetSerialNumber")";
  EXPECT_EQ(bt.find(command), std::string::npos) << "the tablet got its command back:\n" << bt;
  const std::string tablet = Log("btcentral");
  EXPECT_NE(tablet.find(R"( bytes: \t{"Data":[],"Header":{"ID":"44","Section":"","Type":"SemaACK"}}\x02)"),
            std::string::npos)
      << tablet;
  EXPECT_EQ(tablet.find(command), std::string::npos) << tablet;
  // The tablet's send takes a command as the README writes it (\t, \x02),
  // and remotecmd --raw prints the reply that follows the acknowledgement
  // notifications later.
  Control("btcentral", R"(send \t{"Data":[],"Header":{"ID":"45","Section":"GetSerialNumber","Type":"Sema"}}\x02)");
  EXPECT_TRUE(WaitFor(
      [&] {
        return Log("btcentral").find(R"( bytes: \t{"Data":[],"Header":{"ID":"45","Section":"","Type":"SemaACK"}}\x02)") !=
               std::string::npos;
      },
      30s))
      << Log("btcentral");
  const std::string raw = Output(std::string(REMOTECMD_BIN) + " --unix " + dir + "/btcentral.sock --timeout 5000 --raw " +
                                 R"('\t{"Data":[],"Header":{"ID":"46","Section":"GetSerialNumber","Type":"Sema"}}\x02')");
  EXPECT_NE(raw.find(R"({"Data":[],"Header":{"ID":"46","Section":"","Type":"SemaACK"}})"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"({"SerialNumber":"000042"})"), std::string::npos) << raw;
  // BlueZ's log is what hubd asked of it: its registrations are there, and
  // it stays still while the tablet writes and gets notifications (the
  // stand-in's own central stays out of it). A command and its reply through
  // the tablet, then a question of this test's own, which the stand-in logs
  // behind whatever it wrote meanwhile: its line comes first.
  EXPECT_NE(Log("bluez").find("RegisterApplication /"), std::string::npos) << Log("bluez");
  const size_t bluezSize = Log("bluez").size();
  const std::string again = Output(std::string(REMOTECMD_BIN) + " --unix " + dir +
                                   "/btcentral.sock --id 48 --timeout 5000 GetSerialNumber");
  EXPECT_NE(again.find("{\"SerialNumber\":\"000042\"}"), std::string::npos) << again;
  const std::string marker = "Get /org/bluez/hci0 org.bluez.Adapter1.Address";
  Shell("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/run/system_bus_socket dbus-send --session --dest=org.bluez " +
        "--print-reply /org/bluez/hci0 org.freedesktop.DBus.Properties.Get string:org.bluez.Adapter1 " +
        "string:Address >/dev/null");
  EXPECT_TRUE(WaitFor([&] { return Log("bluez").find(marker, bluezSize) != std::string::npos; }, 30s)) << Log("bluez");
  const std::string bluez = Log("bluez");
  const std::string written = bluez.substr(std::min(bluezSize, bluez.size()));
  EXPECT_NE(written.substr(0, written.find('\n')).find(marker), std::string::npos) << "written meanwhile:\n" << written;

  // A computer program on the USB cable, as the README writes it.
  Control("usbhost", "plug");
  std::string usb;
  EXPECT_TRUE(WaitFor(
      [&] {
        usb = Output(std::string(REMOTECMD_BIN) + " --unix " + dir + "/usb-serial.sock --id 47 --timeout 3000 GetSerialNumber");
        if (usb.find("{\"SerialNumber\":\"000042\"}") != std::string::npos) return true;
        std::this_thread::sleep_for(500ms);  // the link opens after the plug
        return false;
      },
      60s))
      << usb << Log("usbhost");
  Control("usbhost", "unplug");
  EXPECT_TRUE(WaitFor([&] { return Count(Log("usbhost"), "unplugged") >= 2; }, 30s)) << Log("usbhost");
#endif

  // The recovery system takes over: asked by a computer on the command port
  // (Lumora asks voltd for a restart to the SD card), or by the r key; a disk
  // image lands in mmcblk2.img, a system package restarts into the normal
  // system.
#ifdef REMOTECMD_BIN
  const std::string restart = Output(std::string(REMOTECMD_BIN) + " --unix " + dir +
                                     "/tcp21967.sock --type System --id 43 --timeout 5000 BootToRecoveryMode");
  EXPECT_NE(restart.find(R"("ID":"43","Section":"","Type":"SemaACK")"), std::string::npos) << restart;
  EXPECT_TRUE(WaitFor([&] { return Log("voltd").find("PmSystem PMSYS_RESTART_TO_SDCARD recorded") != std::string::npos; },
                      30s))
      << Log("voltd");
  ASSERT_TRUE(WaitFor([&] { return Log("recovery").find("Lumora asked for a restart to the SD card") != std::string::npos; },
                      30s))
      << Log("recovery");
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("starting the recovery system") != std::string::npos; }, 30s))
      << Log("recovery");
  Key('r');
  ASSERT_TRUE(WaitOut("starting the recovery system", 30s)) << Out();
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("the recovery system is already running") != std::string::npos; },
                      30s))
      << Log("recovery");
#else
  Key('r');
  ASSERT_TRUE(WaitOut("starting the recovery system", 30s)) << Out();
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("starting the recovery system") != std::string::npos; }, 30s))
      << Log("recovery");
#endif
  ASSERT_TRUE(WaitFor(
      [&] {
        if (Log("recovery").find("msc_connected=") != std::string::npos) return true;
        Control("recovery", "status");
        std::this_thread::sleep_for(500ms);
        return false;
      },
      60s))
      << "recovery.log: " << Log("recovery");
  // The recovery system's programs go by their own names (pkill -x, ps).
  EXPECT_NE(Output(inside + "pgrep -x updater"), "") << Output(inside + "ps -e -o pid,comm");
  // The recovery panel on the display, its picture on request.
  EXPECT_TRUE(WaitFor([&] { return Log("safepanel").find("Info text: ") != std::string::npos; }, 60s))
      << "safepanel.log: " << Log("safepanel") << "\nrecovery.log: " << Log("recovery");
  EXPECT_NE(Output(inside + "pgrep -x safepanel"), "") << Output(inside + "ps -e -o pid,comm");
  Control("recovery", "shot");
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("safepanel.png written") != std::string::npos; }, 60s))
      << Log("recovery");
  EXPECT_EQ(QImage(QString::fromStdString(dir + "/safepanel.png")).size(), QSize(240, 320));
  Control("recovery", "install");
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("bad command 'install'") != std::string::npos; }, 30s));
  // What the screen shows in the recovery system is the panel.
  const size_t shots = Count(Log("screen"), "screenshot.png written");
  Control("screen", "shot");
  EXPECT_TRUE(WaitFor([&] { return Count(Log("screen"), "screenshot.png written") > shots; }, 60s)) << Log("screen");
  EXPECT_LT(Difference(QImage(QString::fromStdString(dir + "/screenshot.png")),
                       QImage(QString::fromStdString(dir + "/safepanel.png"))),
            0.02);
  // One build date, the same in the updater's log and in its answer (which
  // the panel shows).
  Control("recovery", "info");
  // The match is taken from a log kept alive beside it.
  std::string infoLog;
  std::smatch date;
  ASSERT_TRUE(WaitFor(
      [&] {
        infoLog = Log("recovery");
        return std::regex_search(infoLog, date, std::regex(R"(os_build_date=(\d+) recovery_os_build_date=(\d+))"));
      },
      60s))
      << Log("recovery");
  EXPECT_EQ(date[1].str(), date[2].str());
  const time_t built = static_cast<time_t>(std::stoll(date[1].str()));
  std::tm tm{};
  gmtime_r(&built, &tm);
  char text[64];
  std::strftime(text, sizeof text, "System build.: %Y-%m-%d %H:%M", &tm);
  EXPECT_NE(Log("recovery").find(text), std::string::npos) << text << "\n" << Log("recovery");
  EXPECT_GT(tm.tm_year, 100) << "no build date";
  // Files of this computer, also under its /tmp, which the device does not
  // share; a file name that could pass for an option is refused.
  const std::string image = "DISK IMAGE FROM THE SIMULATED DEVICE";
  Shell("printf '" + image + "' | gzip > /tmp/test-diskimg.gz");
  Control("recovery", "send /tmp/test-diskimg.gz -r");
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("'-r' is not a package name") != std::string::npos; }, 30s))
      << Log("recovery");
  // Nor is a file its owner may not read sent, though root could.
  Shell("umask 077 && echo secret > /tmp/root-only.gz");
  Control("recovery", "send /tmp/root-only.gz diskimg.gz");
  EXPECT_TRUE(WaitFor(
      [&] {
        return Log("recovery").find("cannot read /tmp/root-only.gz on this computer as the build folder's owner (uid 65534)") !=
               std::string::npos;
      },
      30s))
      << Log("recovery");
  Control("recovery", "send /tmp/test-diskimg.gz diskimg.gz");
  ASSERT_TRUE(WaitFor([&] { return Log("recovery").find("sent diskimg.gz") != std::string::npos; }, 60s))
      << Log("recovery");
  Control("recovery", "start");
  ASSERT_TRUE(WaitFor([&] { return Log("recovery").find("EvtUpdateResult") != std::string::npos; }, 120s))
      << Log("recovery");
  EXPECT_NE(Log("recovery").find("EvtUpdateResult result=0"), std::string::npos) << Log("recovery");
  EXPECT_EQ(Read(dir + "/mmcblk2.img").substr(0, image.size()), image);
  // The drive a computer on the USB cable sees: it gets the drive about a
  // second after the plug, copies a package on, and the updater finds it
  // once the cable is gone.
  const std::string driveImage = "DISK IMAGE FROM THE DRIVE";
  Shell("printf '" + driveImage + "' | gzip > /tmp/drive-diskimg.gz && ln -s /tmp/drive-diskimg.gz /tmp/drive-link.gz");
  Control("recovery", "host plug");
  ASSERT_TRUE(WaitFor(
      [&] {
        if (Log("recovery").find("host: put diskimg.gz") != std::string::npos) return true;
        std::this_thread::sleep_for(1s);
        Control("recovery", "host put /tmp/drive-link.gz diskimg.gz");
        return false;
      },
      60s))
      << Log("recovery");
  Control("recovery", "host unplug");
  ASSERT_TRUE(WaitFor(
      [&] {
        if (Log("recovery").find("update_ready=1") != std::string::npos) return true;
        Control("recovery", "status");
        std::this_thread::sleep_for(1s);
        return false;
      },
      60s))
      << Log("recovery");
  Control("recovery", "start");
  ASSERT_TRUE(WaitFor([&] { return Count(Log("recovery"), "EvtUpdateResult result=0") == 2; }, 120s))
      << Log("recovery");
  EXPECT_EQ(Read(dir + "/mmcblk2.img").substr(0, driveImage.size()), driveImage);
  Shell("rm /tmp/test-diskimg.gz /tmp/root-only.gz /tmp/drive-diskimg.gz /tmp/drive-link.gz");
  // The file stream on port 3002 and the USB serial port. Requests wait
  // while the updater pauses after an update; the stream has no replies, so
  // it is sent only once the updater answers again.
  auto answers = [&] {
    const size_t n = Count(Log("recovery"), "recovery: msc_connected=");
    return WaitFor(
        [&] {
          if (Count(Log("recovery"), "recovery: msc_connected=") > n) return true;
          Control("recovery", "status");
          std::this_thread::sleep_for(2s);
          return false;
        },
        60s);
  };
  ASSERT_TRUE(answers()) << Log("recovery");
  // Large enough to take seconds: its progress shows, and a request sent
  // after it is answered before it has ended.
  const std::string streamed = "DISK IMAGE STREAMED";
  Shell("{ printf '" + streamed + "'; head -c 8000000 /dev/urandom; } | gzip -1 > " + dir + "/stream-diskimg.gz");
  const size_t statusBefore = Count(Log("recovery"), "recovery: msc_connected=");
  Control("recovery", "stream " + dir + "/stream-diskimg.gz diskimg.gz");
  Control("recovery", "status");
  ASSERT_TRUE(WaitFor([&] { return Log("recovery").find("streamed diskimg.gz.md5") != std::string::npos; }, 60s))
      << Log("recovery");
  {
    const std::string log = Log("recovery");
    size_t answered = std::string::npos;
    for (size_t n = 0; n <= statusBefore; ++n) answered = log.find("recovery: msc_connected=", answered + 1);
    EXPECT_LT(answered, log.find("streamed diskimg.gz (")) << "the request waited for the stream:\n" << log;
    EXPECT_NE(log.find("streaming diskimg.gz ("), std::string::npos) << log;
    EXPECT_NE(log.find(" MB received ("), std::string::npos) << "no progress:\n" << log;
  }
  ASSERT_TRUE(answers()) << Log("recovery");
  Control("recovery", "start");
  ASSERT_TRUE(WaitFor([&] { return Count(Log("recovery"), "EvtUpdateResult result=0") == 3; }, 120s))
      << Log("recovery");
  EXPECT_EQ(Read(dir + "/mmcblk2.img").substr(0, streamed.size()), streamed);
  Control("recovery", "serial info");
  EXPECT_TRUE(WaitFor([&] { return Log("recovery").find("hostname=") != std::string::npos; }, 60s))
      << Log("recovery");
  Shell("mkdir -p " + kScratch + "/stage && printf '#!/bin/sh\\necho system installed\\n' > " + kScratch +
        "/stage/update.sh && chmod 755 " + kScratch + "/stage/update.sh && tar -cJf " + dir + "/test-fwsystem -C " +
        kScratch + "/stage .");
  Control("recovery", "send " + dir + "/test-fwsystem fwsystem");
  ASSERT_TRUE(WaitFor([&] { return Log("recovery").find("sent fwsystem") != std::string::npos; }, 60s))
      << Log("recovery");
  Control("recovery", "start");
  ASSERT_TRUE(WaitFor([&] { return Log("recovery").find("starting the normal system") != std::string::npos; }, 120s))
      << Log("recovery");
  EXPECT_NE(Log("recovery").find("restarts (emmc)"), std::string::npos) << Log("recovery");
  // The panel followed each update and waited for the reboot.
  EXPECT_NE(Log("safepanel").find("Info text: Update finished!"), std::string::npos) << Log("safepanel");
  EXPECT_NE(Log("safepanel").find("Info text: Update finished, Lumora reboots...!"), std::string::npos)
      << Log("safepanel");
  EXPECT_TRUE(WaitFor([&] { return Count(Read(dir + "/messages"), ": chronod version") == 3; }, 60s))
      << "chronod did not start again";
  EXPECT_TRUE(WaitFor([&] { return Count(Read(dir + "/messages"), "Message: 'Start-up completed'") == 2; }, 90s))
      << "Lumora did not start again";
  // The console registered again with the new chronod: its keys show again.
  ASSERT_TRUE(WaitFor([&] { return Count(Out(), "chronod is back: registered as console again") == 2; }, 60s)) << Out();
  Key('s');
  EXPECT_TRUE(WaitFor([&] { return Count(Out(), "start rising") == 3; }, 30s)) << Out();

  // Back to the recovery system, and stopped while it runs.
  const size_t booted = Count(Log("recovery"), "starting the recovery system");
  Key('r');
  ASSERT_TRUE(WaitFor([&] { return Count(Log("recovery"), "starting the recovery system") > booted; }, 60s))
      << Log("recovery");
  ASSERT_TRUE(answers()) << Log("recovery");

  // Ctrl-C: SIGINT to the terminal's process group. How long the stop took
  // is reported, not asserted (the machine may be loaded).
  const size_t terminated = Count(Log("recovery"), "updater[1]: Terminating");
  const auto stopAsked = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(-pid, SIGINT), 0);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) << "did not stop:\n" << Out();
  pid = -1;
  const auto stopMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAsked).count();
  std::cout << "[ stopped  ] in " << stopMs << " ms" << std::endl;
  RecordProperty("stop_ms", static_cast<int>(stopMs));
  EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_NE(Out().find("fired 3 start, 1 lap, 0 both; shown 3 start, 1 lap"), std::string::npos) << Out();
  // Stopped in order: the updater before the USB gadget's tty went, nothing
  // killed for want of stopping, no complaint on the terminal.
  EXPECT_EQ(Out().find("did not stop"), std::string::npos) << Out();
  EXPECT_EQ(Out().find("SerialHandler"), std::string::npos) << Out();
  EXPECT_EQ(Count(Log("recovery"), "updater[1]: Terminating"), terminated + 1) << Log("recovery");
  // Pictures are logged, not listed among the console's events; the summary
  // claims nothing it did not count.
  EXPECT_EQ(Out().find("screenshot.png written"), std::string::npos) << Out();
  EXPECT_EQ(Out().find("GNSS"), std::string::npos) << Out();

  // Nothing left running (this test is its namespace's first process) or mounted.
  WaitFor([&] { return Processes() == std::vector<int>{getpid()}; }, 30s);
  EXPECT_EQ(Processes(), std::vector<int>{getpid()});
  EXPECT_EQ(MountPoints(), mountsBefore);

  // No file outside build/simdevice/: the private /tmp is empty, and the
  // overlays' upper layers hold nothing else.
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator("/tmp"))
    if (std::find(trees.begin(), trees.end(), e.path().string()) == trees.end() &&
        !std::any_of(trees.begin(), trees.end(), [&](const std::string& t) {
          return t.rfind(e.path().string() + "/", 0) == 0;
        }))
      stray.push_back(e.path());
  for (size_t i = 0; i < trees.size(); ++i) {
    const fs::path upper = kScratch + "/tree" + std::to_string(i) + "/upper";
    for (const auto& e : fs::recursive_directory_iterator(upper)) {
      const std::string path = trees[i] + "/" + fs::relative(e.path(), upper).string();
      const bool inside = path == dir || path.rfind(dir + "/", 0) == 0;
      const bool ancestor = e.is_directory() && dir.rfind(path + "/", 0) == 0;
      if (!inside && !ancestor) stray.push_back(path);
    }
  }
  EXPECT_TRUE(stray.empty()) << "written outside " << dir << ": " << ::testing::PrintToString(stray);
  EXPECT_EQ(Listing(kScratch + "/varlib/upper"), varLibBefore) << "written in this computer's /var/lib";
  EXPECT_FALSE(fs::exists(dir + "/run")) << "scratch folder left";
  EXPECT_FALSE(fs::exists(dir + "/usb-serial.sock")) << "the USB cable's socket left";
  EXPECT_FALSE(fs::exists(dir + "/btcentral.sock")) << "the tablet's socket left";

  // Logs read like a device's: every line time-stamped, each message once,
  // the user interface stopped before chronod, without a time-out.
  const std::regex stamped(R"(^[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d\.\d{3} [^ ]+: .*)");
  for (const char* name : {"launcher", "tu", "navd", "voltd", "gps-events", "gps", "screen", "recovery", "safepanel",
                           "hubctl", "hubd-events", "btcentral"}) {
    std::istringstream in(Log(name));
    std::string line;
    int lines = 0;
    for (; std::getline(in, line); ++lines) EXPECT_TRUE(std::regex_match(line, stamped)) << name << ".log: " << line;
    EXPECT_GT(lines, 0) << name << ".log is empty";
  }
  const std::string messages = Read(dir + "/messages");
  const std::regex syslogLine(R"(^[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d [^ ]+ [a-z]+\.[a-z]+ .*)");
  std::istringstream in(messages);
  for (std::string line; std::getline(in, line);)
    EXPECT_TRUE(std::regex_match(line, syslogLine)) << "messages: " << line;
  for (const char* once : {"Message: 'Version: 1.3.0'", "Message: 'First frame shown'", "Message: 'Start-up completed'",
                           "Message: 'Terminating Application'"})
    EXPECT_EQ(Count(messages, once), 2u) << once << " once per start of the normal system, in\n" << messages;
  EXPECT_EQ(Count(messages, ": chronod version"), 3u) << "once per start, and once after it was killed\n" << messages;
  // A confirmation on its way to the chronod that was killed times out, and
  // Lumora registers with the new one behind it, on the same thread. No other
  // request times out, and none after that registration.
  const size_t killed = messages.find(") killed by signal 9", messages.find(": chronod (pid "));
  ASSERT_NE(killed, std::string::npos) << messages;
  const size_t registeredAgain = messages.find("TuEvents: Re-registered for handler default_handler", killed);
  ASSERT_NE(registeredAgain, std::string::npos) << messages;
  for (size_t at = messages.find("Timeout waiting for response"); at != std::string::npos;
       at = messages.find("Timeout waiting for response", at + 1)) {
    const size_t begin = messages.rfind('\n', at) + 1;
    const std::string line = messages.substr(begin, messages.find('\n', at) - begin);
    EXPECT_TRUE(at < registeredAgain && line.find("reqType ConfirmEvent") != std::string::npos)
        << line << "\nin\n" << messages;
  }
  // Lumora's start-up brings the timing unit's counter to the system clock
  // while chronod keeps it on GPS time: both agree (a counter set to a value
  // read before the request left was milliseconds behind, 1500 ticks and more).
  const std::regex tickDiff(R"(chronod\[\d+\]: TU-GPS .*\(tick diff: (-?\d+)\))");
  for (std::sregex_iterator m(messages.begin(), messages.end(), tickDiff), end; m != end; ++m)
    EXPECT_LE(std::abs(std::stoll((*m)[1].str())), 250) << (*m)[0].str();
  // The sound card stand-in is ALSA's default device.
  EXPECT_EQ(messages.find("ALSA error"), std::string::npos) << messages;
  const size_t uiEnd = messages.find("~LumoraApplication");
  std::smatch chronodEnd;
  ASSERT_NE(uiEnd, std::string::npos) << messages;
  ASSERT_TRUE(std::regex_search(messages, chronodEnd, std::regex(R"(chronod\[\d+\]: Terminating)"))) << messages;
  EXPECT_LT(uiEnd, static_cast<size_t>(chronodEnd.position(0))) << "chronod stopped before the user interface";
}

// `./scripts/setup run` builds the simdevice target: every program of this
// tree that the simulated device starts, or that its README tells the user
// to run, is part of it.
TEST(SimulatedDeviceBuild, TargetHoldsEveryProgramItUses) {
#ifndef KV8_NINJA
  GTEST_SKIP() << "the check reads the Ninja build";
#else
  const std::string build = fs::canonical(BUILD_DIR);
  const std::string query = Output("ninja -C " + build + " -t query simdevice 2>&1");
  ASSERT_NE(query.find("input: phony"), std::string::npos) << query;
  std::set<std::string> outputs;
  {
    std::istringstream in(Output("ninja -C " + build + " -t targets all 2>/dev/null"));
    for (std::string line; std::getline(in, line);) outputs.insert(line.substr(0, line.find(':')));
  }
  std::set<std::string> used;
  const std::regex inScript(R"(\$build/([A-Za-z0-9_./-]+))");
  const std::string script = Read(std::string(SOURCE_DIR) + "/scripts/simdevice");
  for (std::sregex_iterator m(script.begin(), script.end(), inScript), end; m != end; ++m) used.insert((*m)[1]);
  const std::regex inReadme(R"((?:^|[ `(])build/([A-Za-z0-9_./-]+))");
  const std::string readme = Read(std::string(SOURCE_DIR) + "/README.md");
  for (std::sregex_iterator m(readme.begin(), readme.end(), inReadme), end; m != end; ++m) used.insert((*m)[1]);
  size_t programs = 0;
  for (const std::string& path : used) {
    // Programs this build makes (not targets, folders, scripts or files of the run).
    if (!outputs.count(path) || path.find('/') == std::string::npos || path.find('.') != std::string::npos) continue;
    ++programs;
    EXPECT_NE(query.find("    " + path + "\n"), std::string::npos) << path << " is not built by the simdevice target";
  }
  EXPECT_GT(programs, 10u) << "the programs were not found in the script and the README";
#endif
}

}  // namespace
