// gpsctl: chronod's GPS and calibration requests from the command line, for
// the simulated device.
//   gpsctl sync off|once|continuous [TZ_SECONDS]   GPSSetSync (waits for chronod)
//   gpsctl status                                  GPS_SYNC_STATUS
//   gpsctl check | calibrate | stop                CHECK / EXEC / STOP_CALIBRATION
//   gpsctl watch                                   prints EventGPSSync and EventCalib* events
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <zmq.hpp>

#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

namespace {

const char kUsage[] =
    "Usage: gpsctl COMMAND\n"
    "  -h                                   print this text\n"
    "  sync off|once|continuous [TZ_SECONDS]  GPSSetSync (waits up to 30 s for chronod)\n"
    "  status                               GPS_SYNC_STATUS\n"
    "  check | calibrate | stop             CHECK / EXEC / STOP_CALIBRATION\n"
    "  watch                                prints EventGPSSync and EventCalib* events\n";

// Returns the exit code as well, so main can end with a single return; the error goes to stderr
// and the help text to stdout.
int Usage(const std::string& error) {
  std::cerr << error << "\n";
  std::cout << kUsage;
  return 1;
}

// The RPC method is the message type's short name, without its package: a TuMessages::GPSSetSync
// is sent as "GPSSetSync". Each call builds its own client, and exceptions are left to the caller.
RPCResult Call(const google::protobuf::Message& m, int timeoutMs = 5000) {
  ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
  return rpc.ExecuteRPC(RPCRequest(m.GetDescriptor()->name(), m.SerializeAsString()), timeoutMs);
}

// Turns a reply into output and the process exit code. Only "RPCError" gives 1; a reply type with
// no branch here prints its method name and counts as success.
int Reply(const RPCResult& r) {
  if (r.Method == "RPCError") {
    TuMessages::RPCError e;
    e.ParseFromString(r.Data);
    std::cerr << "error: " << e.message() << "\n";
    return 1;
  }
  if (r.Method == "RespGPSSyncStatus") {
    TuMessages::RespGPSSyncStatus s;
    s.ParseFromString(r.Data);
    std::cout << TuMessages::GPSSyncMode_Name(s.mode()) << " " << TuMessages::GPSSyncStatus_Name(s.sync_status())
              << " tz " << s.tz_offset() << " count " << s.sync_count() << " diff " << s.last_tick_diff() << "\n";
    return 0;
  }
  std::cout << r.Method << "\n";
  return 0;
}

int Simple(TuMessages::RPCRequestType t) {
  TuMessages::RPCSimpleReq r;
  r.set_reqtype(t);
  return Reply(Call(r));
}

// Loops until the process is killed or an exception reaches main, so it has no normal return.
int Watch() {
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::subscribe, "EventGPSSync");
  // Subscriptions match by prefix, so this one takes every topic that begins with "EventCalib".
  sub.set(zmq::sockopt::subscribe, "EventCalib");
  sub.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (;;) {
    zmq::message_t t, d;
    // An event is two frames, topic then data. Checking more() keeps a lone frame from being
    // paired with the next event's topic.
    if (!sub.recv(t) || !t.more() || !sub.recv(d)) continue;
    // The topic doubles as the message type: "EventGPSSync" is looked up as
    // "TuMessages.EventGPSSync". Topics without a compiled-in type are skipped.
    const auto* desc = pool->FindMessageTypeByName("TuMessages." + t.to_string());
    if (!desc) continue;
    // The factory keeps the prototype, but the object from New() belongs to the caller, hence the
    // unique_ptr.
    std::unique_ptr<google::protobuf::Message> m(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc)->New());
    m->ParseFromString(d.to_string());
    std::cout << t.to_string() << " {" << m->ShortDebugString() << "}" << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("Missing COMMAND");
  std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help") {
    std::cout << kUsage;
    return 0;
  }
  // An empty argument is fine here: cmd[0] is then the terminating NUL, and the command ends up as
  // unknown.
  if (cmd[0] == '-') return Usage("Unknown option '" + cmd + "'");
  try {
    if (cmd == "sync" && argc >= 3) {
      TuMessages::GPSSetSync set;
      std::string mode = argv[2];
      if (mode != "off" && mode != "once" && mode != "continuous") return Usage("Unknown sync mode '" + mode + "'");
      // The mode was checked above, so the last branch can only mean "off".
      set.set_mode(mode == "once" ? TuMessages::GPS_SYNC_MODE_ONCE
                   : mode == "continuous" ? TuMessages::GPS_SYNC_MODE_CONTINUOUS
                                          : TuMessages::GPS_SYNC_MODE_DISABLED);
      if (argc >= 4) set.set_tz_offset(std::atoi(argv[3]));
      // chronod may still be starting: try for up to 30 s.
      for (int i = 0;; ++i) {
        // Only exceptions lead to another try. An RPCError reply is an answer, so Reply returns 1
        // and the loop ends.
        try {
          return Reply(Call(set, 1000));
        } catch (const std::exception&) {
          // i counts from 0, so the 31st failure is the one rethrown, to the outer catch that
          // prints it and returns 1.
          if (i >= 30) throw;
        }
      }
    }
    if (cmd == "status") return Simple(TuMessages::GPS_SYNC_STATUS);
    if (cmd == "check") return Simple(TuMessages::CHECK_CALIBRATION);
    if (cmd == "calibrate") return Simple(TuMessages::EXEC_CALIBRATION);
    if (cmd == "stop") return Simple(TuMessages::STOP_CALIBRATION);
    if (cmd == "watch") return Watch();
  } catch (const std::exception& e) {
    std::cerr << "gpsctl: " << e.what() << "\n";
    return 1;
  }
  return Usage("Unknown command '" + cmd + "'");
}
