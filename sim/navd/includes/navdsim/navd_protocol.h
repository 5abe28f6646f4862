// navd's request port as a function of bytes: method and data in, method and
// data out. No sockets; the server and the tests share it.
#pragma once

#include <string>
#include <utility>

#include "navdsim/navd_state.h"

namespace GPSMessages {
class RespStatus;
}

namespace navdsim {

struct Reply {
  std::string method;
  std::string data;
};

// Answers one request; "Enable" changes the script's receiver state.
Reply HandleRequest(State& state, const std::string& method, const std::string& data);

// An RPCError reply with `text` (for requests the server rejects whole).
Reply ErrorReply(const std::string& text);

// The receiver status as the script describes it.
GPSMessages::RespStatus StatusOf(const Script& s);
// The data frame of one time-pulse message for the edge at `edgeSecond`.
std::string TimePulseData(const Script& s, int64_t edgeSecond);
// The data frame of a status event.
std::string StatusEventData(const Script& s);

}  // namespace navdsim
