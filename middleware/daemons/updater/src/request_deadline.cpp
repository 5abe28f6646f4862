/*
 * Packs a deadline into an RPC method name and takes it out again, so a request whose caller has
 * stopped waiting can be recognised. The deadline is monotonic time, so both ends must run on the
 * same machine.
 */
#include "request_deadline.h"

#include <time.h>

namespace request_deadline {

namespace {
const char kTag[] = "expires=";
}

int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string StampMethod(const std::string& method, int64_t deadlineMs) {
  std::string out = method;
  out += '\0';
  out += kTag + std::to_string(deadlineMs);
  return out;
}

RPCRequest Stamp(const RPCRequest& request, int timeoutMs) {
  return RPCRequest(StampMethod(request.Method, NowMs() + timeoutMs), request.Data);
}

Method Split(const std::string& method, int64_t nowMs) {
  Method m;
  const size_t nul = method.find('\0');
  m.name = method.substr(0, nul);
  if (nul == std::string::npos) return m;
  const std::string tail = method.substr(nul + 1);
  // Anything else behind a NUL is part of an unknown name, as before.
  const size_t tagLen = sizeof kTag - 1;
  // At most 18 digits pass, so stoll below cannot overflow; a tag without digits is refused too.
  if (tail.compare(0, tagLen, kTag) != 0 || tail.size() == tagLen || tail.size() > tagLen + 18 ||
      tail.find_first_not_of("0123456789", tagLen) != std::string::npos) {
    m.name = method;
    return m;
  }
  const int64_t deadline = std::stoll(tail.substr(tagLen));
  // With a deadline of 5000, a request seen at 5000 is still in time, at 5001 expired.
  m.expired = (nowMs < 0 ? NowMs() : nowMs) > deadline;
  return m;
}

}  // namespace request_deadline
