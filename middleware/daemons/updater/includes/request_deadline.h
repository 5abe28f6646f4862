#pragma once
// Requests that the updater's own forwarders (file stream, serial bridge)
// pass to its request port carry the moment their sender gives up, so a
// request that waited out an update is not executed after it.
//
// The deadline rides behind the method name, after a NUL byte that no
// method name holds: "StartUpdate\0expires=<CLOCK_MONOTONIC ms>". Requests
// without it (any other client) are executed as ever.

#include <cstdint>
#include <string>

#include "zmq/zmq_rpc.h"

namespace request_deadline {

// The request as a forwarder sends it when it waits timeoutMs for the reply.
RPCRequest Stamp(const RPCRequest& request, int timeoutMs);
// The method stamped with a deadline (CLOCK_MONOTONIC ms).
std::string StampMethod(const std::string& method, int64_t deadlineMs);

struct Method {
  std::string name;    // the method without the deadline
  bool expired = false;
};
// Splits a received method; `nowMs` is CLOCK_MONOTONIC in ms (-1: now).
Method Split(const std::string& method, int64_t nowMs = -1);

int64_t NowMs();

}  // namespace request_deadline
