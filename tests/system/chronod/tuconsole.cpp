// tuconsole: the simulated device's console client of chronod. Registers its
// own handler, prints every timing event it confirms (id, ticks as time of
// day, channel, edge) and fires start and lap impulses from the keyboard by
// writing commands to the timing-unit simulator's command pipe. chronod
// forgets its handlers when it restarts (after a crash, or a trip to the
// recovery system): the console registers again as soon as it is back. GNSS
// pulses go to chronod's GPS alignment, not to its clients, but they take
// event ids all the same, so the ids shown skip. Key m prints the LED
// matrix's latest picture (--matrix FILE, ANSI colour text).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>

#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

namespace {

// A signal handler may write this type without risk of a torn value, and volatile makes the loops
// read it afresh each time.
volatile sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

// Switches the terminal to single keys for as long as the object lives and restores the saved
// settings when main returns, whichever way the loop ended. If stdin is no terminal or the change
// fails, active stays false and nothing is restored.
struct RawTerminal {
  bool active = false;
  termios saved{};
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    // Without ICANON a key arrives at once instead of after Enter, and without ECHO it is not
    // mixed into the event lines.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still stops
    // With these two values a read waits until one byte is there, with no time limit.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
};

// A tick is 20 µs, 50,000 to the second, and the result is in UTC without the date. For
// 90000000012345 ticks the seconds are 1800000000, which is 08:00:00, and the remaining 12345
// ticks make 246900 µs: "08:00:00.246900". The largest remainder, 49999, gives 999980 and so fits
// the six digits.
std::string TimeOfDay(int64_t ticks) {
  const time_t s = static_cast<time_t>(ticks / 50000);
  std::tm t{};
  gmtime_r(&s, &t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(ticks % 50000) * 20);
  return buf;
}

const char* Channel(TuMessages::EventType type) {
  switch (type) {
    case TuMessages::EVTTYPE_START_LINE: return "start";
    case TuMessages::EVTTYPE_LAP_LINE: return "lap";
    case TuMessages::EVTTYPE_STOP_LINE: return "stop";
    case TuMessages::EVTTYPE_AUX_LINE: return "aux";
    // The pointer outlives the call because protobuf keeps its enum names in static storage.
    default: return TuMessages::EventType_Name(type).c_str();
  }
}

// fired counts commands written to the simulator, the other three count events confirmed and
// printed. Events can have other sources than this keyboard, so the two sets need not agree.
struct Counts {
  unsigned fired[3] = {0, 0, 0};  // start, lap, both
  unsigned start = 0, lap = 0, other = 0;
};

// Opens the file anew at each key press, so it shows the current picture. The bytes are copied
// unchanged, which lets the colour sequences take effect. A missing file is an ordinary case and
// gets a message.
void PrintFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    std::printf("no picture yet (%s)\n", path.c_str());
    std::fflush(stdout);
    return;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stdout);
  std::fclose(f);
  std::fflush(stdout);
}

// Turns every failure into false plus a text: an exception gives its own message, an answer other
// than RPCSimpleResp its method name and the error message. Callers can therefore retry or carry
// on without handling exceptions. On success the text is left as it was.
bool Call(ZmqRPCClient& rpc, const google::protobuf::Message& msg, std::string* error) {
  try {
    RPCResult r = rpc.ExecuteRPC(RPCRequest(msg.GetDescriptor()->name(), msg.SerializeAsString()), 3000);
    if (r.Method == "RPCSimpleResp") return true;
    TuMessages::RPCError e;
    e.ParseFromString(r.Data);
    *error = r.Method + ": " + e.message();
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return false;
}

const char kUsage[] =
    "Usage: tuconsole [options]\n"
    "  -h              print this text\n"
    "  --impulses FIFO the timing-unit simulator's command pipe, for the keys\n"
    "  --id HANDLER    the handler id registered with chronod (default console)\n"
    "  --matrix FILE   the LED matrix's picture as ANSI text, for key m\n"
    "  --recovery FIFO the simulated device's recovery control, for the r key\n"
    "Keys: s start, l lap, b both, m LED matrix, r recovery system, q quit (Ctrl-C also ends it)\n";
const char kKeys[] = "keys: s start, l lap, b both, m LED matrix, r recovery system, q quit";

}  // namespace

int main(int argc, char** argv) {
  std::string impulses, matrix, recovery, id = "console";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that needs a value matches only if one follows. A final "--id" thus falls through
    // to the last branch and is reported as unknown.
    if (a == "--impulses" && i + 1 < argc) {
      impulses = argv[++i];
    } else if (a == "--matrix" && i + 1 < argc) {
      matrix = argv[++i];
    } else if (a == "--recovery" && i + 1 < argc) {
      recovery = argv[++i];
    } else if (a == "--id" && i + 1 < argc) {
      id = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "Unknown option '%s'\n", a.c_str());
      std::fputs(kUsage, stdout);
      return 1;
    }
  }
  // The flags are zero, so SA_RESTART is not set: a signal interrupts the poll below, and the loop
  // gets to see stop.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a pipe whose reader has gone then fails with an error that can be printed, instead
  // of ending the program.
  std::signal(SIGPIPE, SIG_IGN);

  // Declared before the sockets and so destroyed after them; closing a context waits until its
  // sockets are closed.
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, id + ".");
  // The subscription's connection tells when chronod goes and comes back.
  const std::string monitorEndpoint = "inproc://tuconsole-chronod";
  // Set up before sub connects, so that the first connection is reported as well.
  zmq_socket_monitor(sub.handle(), monitorEndpoint.c_str(), ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED);
  zmq::socket_t monitor(ctx, zmq::socket_type::pair);
  monitor.set(zmq::sockopt::linger, 0);
  // An inproc endpoint can be reached only within the same context, which is why the monitor
  // shares ctx.
  monitor.connect(monitorEndpoint);
  sub.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
  ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));

  TuMessages::RegisterEventHandler reg;
  reg.set_id(id);
  std::string error;
  // Until chronod answers, or a signal.
  auto registerHandler = [&] {
    // Tries once a second, and gives false only when a signal has asked for the end. The start and
    // the return of chronod both use it.
    while (!stop && !Call(rpc, reg, &error)) {
      std::fprintf(stderr, "tuconsole: waiting for chronod (%s)\n", error.c_str());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return !stop;
  };
  if (!registerHandler()) return 0;
  // Opening a FIFO for writing waits until some process has it open for reading.
  const int impulseFd = impulses.empty() ? -1 : open(impulses.c_str(), O_WRONLY | O_CLOEXEC);
  std::printf("registered as %s; %s\n", id.c_str(), kKeys);
  std::fflush(stdout);

  // Created after the registration, so the terminal keeps its normal mode while the console waits
  // for chronod.
  RawTerminal terminal;
  Counts counts;
  bool confirmedAny = false;
  uint32_t lastConfirmed = 0;
  // Tells a return from the first connection: the first CONNECTED event finds this false and is
  // ignored, since the handler is already registered. It also keeps repeated disconnects from
  // being announced twice.
  bool chronodGone = false;
  while (!stop) {
    // The monitor is handled first although it is last in the list: a new registration must reset
    // the id state before an event of the new chronod is compared with it.
    zmq::pollitem_t items[] = {{sub.handle(), 0, ZMQ_POLLIN, 0},
                               {nullptr, STDIN_FILENO, ZMQ_POLLIN, 0},
                               {monitor.handle(), 0, ZMQ_POLLIN, 0}};
    try {
      zmq::poll(items, 3, std::chrono::milliseconds(-1));
    } catch (const zmq::error_t&) {
      // Goes back to the loop condition, which ends the loop if the signal set stop.
      continue;  // a signal
    }
    if (items[2].revents & ZMQ_POLLIN) {
      // Two frames: the event number (16 bits) with its value, the endpoint.
      zmq::message_t event, endpoint;
      if (monitor.recv(event) && event.more() && monitor.recv(endpoint) && event.size() >= 2) {
        uint16_t what;
        // Copied, because the frame's data need not be aligned for a 16-bit read.
        std::memcpy(&what, event.data(), sizeof what);
        if (what == ZMQ_EVENT_DISCONNECTED && !chronodGone) {
          chronodGone = true;
          std::printf("chronod has gone; waiting for it to come back\n");
          std::fflush(stdout);
        } else if (what == ZMQ_EVENT_CONNECTED && chronodGone) {
          // A new chronod knows no handler of ours, and counts its ids anew.
          if (!registerHandler()) break;
          chronodGone = false;
          // Without this, a new chronod whose first event has the id confirmed last would have
          // that event taken for a resend, and it would never be confirmed.
          confirmedAny = false;
          std::printf("chronod is back: registered as %s again\n", id.c_str());
          std::fflush(stdout);
        }
      }
    }
    if (items[0].revents & ZMQ_POLLIN) {
      zmq::message_t topic, data;
      if (!sub.recv(topic) || !topic.more() || !sub.recv(data)) continue;
      while (data.more() && sub.recv(data)) {
      }  // not ours: drop the rest
      // Cuts off the id and the dot: for "console.EventInput" the id has 7 characters and the name
      // starts at 8. The subscription lets through only topics with this prefix, so the position
      // is within the string.
      const std::string name = topic.to_string().substr(id.size() + 1);
      TuMessages::EventInput ev;
      if (name != "EventInput" || !ev.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
        std::printf("%s (not shown)\n", name.c_str());
        continue;
      }
      if (confirmedAny && ev.eventid() == lastConfirmed) continue;  // a resend raced our confirmation
      TuMessages::ConfirmEvent conf;
      conf.set_id(id);
      conf.set_eventid(ev.eventid());
      conf.set_ack(true);
      // An event that could not be confirmed is neither counted nor printed, and lastConfirmed
      // keeps its value, so a resend is handled as new.
      if (!Call(rpc, conf, &error)) {
        std::fprintf(stderr, "tuconsole: confirming %u: %s\n", ev.eventid(), error.c_str());
        continue;
      }
      confirmedAny = true;
      lastConfirmed = ev.eventid();
      if (ev.type() == TuMessages::EVTTYPE_START_LINE) ++counts.start;
      else if (ev.type() == TuMessages::EVTTYPE_LAP_LINE) ++counts.lap;
      else ++counts.other;
      std::printf("#%-6u %s  %-5s %s\n", ev.eventid(), TimeOfDay(ev.ticks()).c_str(), Channel(ev.type()),
                  ev.edge() == TuMessages::EDGE_RISING ? "rising" : "falling");
      std::fflush(stdout);
    }
    // The error flag is included so that a closed input also leads to the read, which then gets no
    // byte and ends the loop; otherwise the poll could wake again and again with nothing handled.
    if (items[1].revents & (ZMQ_POLLIN | ZMQ_POLLERR)) {
      char c;
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      // The number indexes both kCommands and counts.fired, so the three must keep the same order.
      // -1 stands for a key that fires nothing.
      const int which = c == 's' ? 0 : c == 'l' ? 1 : c == 'b' ? 2 : -1;
      if (c == 'q') break;
      if (c == 'm') {
        if (matrix.empty())
          std::printf("no LED matrix: started without --matrix\n");
        else
          PrintFile(matrix);
        std::fflush(stdout);
        continue;
      }
      if (c == 'r') {
        // The device leaves the normal system, chronod with it: events stop until it is back.
        const int fd = recovery.empty() ? -1 : open(recovery.c_str(), O_WRONLY | O_CLOEXEC);
        // The pipe is opened for each key press and closed again below, so the console holds no
        // end of it in between.
        if (fd < 0 || write(fd, "boot\n", 5) != 5) {
          std::printf("no recovery system: %s\n", recovery.empty() ? "started without --recovery" : std::strerror(errno));
        } else {
          std::printf("starting the recovery system; its requests through %s\n", recovery.c_str());
        }
        if (fd >= 0) close(fd);
        std::fflush(stdout);
        continue;
      }
      if (which < 0) {
        // Enter and space are passed over silently, since they are easily typed out of habit.
        if (c != '\n' && c != '\r' && c != ' ') {
          // Bytes outside the printable range appear as '?', so that the escape byte of an arrow
          // key, for one, does not act on the terminal.
          std::printf("unknown key '%c'; %s\n", c > ' ' && c < 127 ? c : '?', kKeys);
          std::fflush(stdout);
        }
        continue;
      }
      static const char* const kCommands[] = {"start\n", "lap\n", "both\n"};
      if (impulseFd < 0) {
        std::printf("no impulse pipe: started without --impulses\n");
        std::fflush(stdout);
      } else if (write(impulseFd, kCommands[which], std::strlen(kCommands[which])) < 0) {
        std::fprintf(stderr, "tuconsole: cannot fire impulse: %s\n", std::strerror(errno));
      } else {
        // Counted only after the write succeeded, so the closing summary leaves out commands that
        // failed.
        ++counts.fired[which];
      }
    }
  }
  if (impulseFd >= 0) close(impulseFd);
  // Every way out of the loop leads here: the q key, closed input or a signal. A signal before the
  // first registration returned earlier, without a summary.
  std::printf("fired %u start, %u lap, %u both; shown %u start, %u lap, %u other events\n", counts.fired[0],
              counts.fired[1], counts.fired[2], counts.start, counts.lap, counts.other);
  std::fflush(stdout);
  return 0;
}
