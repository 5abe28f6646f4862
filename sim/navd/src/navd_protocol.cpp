/*
 * Builds every reply and event payload from a Script, without sockets or timing of its own.
 * HandleRequest picks the message type by method name, lets scripted failures override the normal
 * answer, and otherwise fills a protobuf message whose own name becomes the reply's method. A
 * disabled receiver still answers, but with no fix, no valid time and no satellites.
 */
#include "navdsim/navd_protocol.h"

#include "gps.pb.h"

namespace navdsim {

namespace {

Reply Error(GPSMessages::RPCRequestType type, const std::string& text) {
  GPSMessages::RPCError e;
  e.set_reqtype(type);
  e.set_message(text);
  return {"RPCError", e.SerializeAsString()};
}

// The message's unqualified type name serves as the method, so a client can tell from it which
// type to parse.
template <typename M>
Reply Of(const M& m) {
  return {M::descriptor()->name(), m.SerializeAsString()};
}

}  // namespace

// A request rejected whole has no usable type, yet RPCError carries one, so GPS_ENABLE fills the
// field.
Reply ErrorReply(const std::string& text) { return Error(GPSMessages::GPS_ENABLE, text); }

GPSMessages::RespStatus StatusOf(const Script& s) {
  GPSMessages::RespStatus r;
  r.set_enabled(s.enabled);
  r.set_status_is_valid(s.enabled);
  r.set_valid_fix(s.enabled && s.validFix);
  r.set_valid_utc_time(s.enabled && s.validUtc);
  r.set_num_satellites(s.enabled ? s.satellites : 0);
  // Fixed position: 47.0 N, 11.0 E (1e-7 degrees), 1200 m.
  r.set_loc_lat(470000000);
  r.set_loc_long(110000000);
  r.set_altitude(1200);
  r.set_ext_antenna(s.extAntenna);
  return r;
}

std::string TimePulseData(const Script& s, int64_t edgeSecond) {
  GPSMessages::EventTimePulse p;
  p.set_is_valid(s.enabled && s.validFix && s.validUtc);
  // For edge 100 and a timeStep of 0 this reports 101; a timeStep of -1 makes it 100.
  p.set_unixtime(edgeSecond + 1 + s.timeStep);  // the edge lies at unixtime - 1
  return p.SerializeAsString();
}

// PubLoop compares these bytes with the last ones sent to notice a change, so anything that varies
// from call to call would trigger an event on every pass.
std::string StatusEventData(const Script& s) {
  GPSMessages::EventStatus e;
  *e.mutable_status() = StatusOf(s);
  return e.SerializeAsString();
}

Reply HandleRequest(State& state, const std::string& method, const std::string& data) {
  // The whole request is answered from this one copy, so a script change made meanwhile cannot mix
  // two states in a reply.
  Script s = state.Get();
  if (method == "Enable") {
    GPSMessages::Enable req;
    if (!req.ParseFromString(data)) return Error(GPSMessages::GPS_ENABLE, "Malformed message");
    if (s.failing.count("Enable")) return Error(GPSMessages::GPS_ENABLE, "Scripted failure");
    // Only this field is set, under the lock; writing the copy back would undo changes other
    // threads made since it was taken.
    state.Change([&](Script& sc) { sc.enabled = req.en_gps(); });
    GPSMessages::RPCSimpleResp r;
    r.set_reqtype(GPSMessages::GPS_ENABLE);
    return Of(r);
  }
  if (method == "RPCSimpleReq") {
    GPSMessages::RPCSimpleReq req;
    if (!req.ParseFromString(data)) return Error(GPSMessages::GPS_ENABLE, "Malformed message");
    switch (req.reqtype()) {
      case GPSMessages::GPS_STATUS:
        if (s.failing.count("GPS_STATUS")) return Error(req.reqtype(), "Scripted failure");
        return Of(StatusOf(s));
      case GPSMessages::GPS_SAT_STATUS: {
        if (s.failing.count("GPS_SAT_STATUS")) return Error(req.reqtype(), "Scripted failure");
        GPSMessages::RespSatStatus r;
        // The two loops exclude each other through cno.empty(), and with the receiver disabled
        // neither runs, which gives an empty list rather than an error. A cno of {35, 0} yields G1
        // locked and used, and G2 searching and unused.
        for (size_t i = 0; s.enabled && i < s.cno.size(); ++i) {
          auto* d = r.add_sats();
          d->set_gnssid(GPSMessages::GPS);
          d->set_satname("G" + std::to_string(i + 1));
          d->set_cno(s.cno[i]);
          d->set_qualityind(s.cno[i] > 0 ? GPSMessages::CODE_CARRIER_LOCKED_TIME_SYNCED : GPSMessages::SEARCHING_SIGNAL);
          d->set_svused(s.cno[i] > 0);
        }
        for (uint32_t i = 0; s.enabled && s.cno.empty() && i < s.satellites; ++i) {
          auto* d = r.add_sats();
          // Three satellites come out as G1, E2 and G3 with CNO 30, 31 and 32.
          d->set_gnssid(i % 2 ? GPSMessages::GALILEO : GPSMessages::GPS);
          d->set_satname((i % 2 ? "E" : "G") + std::to_string(i + 1));
          d->set_cno(30 + static_cast<int32_t>(i));
          d->set_qualityind(GPSMessages::CODE_CARRIER_LOCKED_TIME_SYNCED);
          d->set_svused(true);
          d->set_health(GPSMessages::HEALTHY);
          d->set_orbitsource(GPSMessages::EPHEMERIS);
          d->set_ephavail(true);
        }
        return Of(r);
      }
      default:
        return Error(req.reqtype(), "Unsupported request type");
    }
  }
  return Error(GPSMessages::GPS_ENABLE, "Unknown RPC method");
}

}  // namespace navdsim
