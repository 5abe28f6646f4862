#pragma once
// Refusals of one kind (a peer address, or "" for the whole server) are
// logged once per burst: again only after BURST_GAP without one of that
// kind, or after a peer of that address (any peer, for "") got in.

#include <chrono>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>

namespace kv8 {

class RefusalLog {
 public:
  static constexpr std::chrono::seconds BURST_GAP{10};

  // True when this refusal starts a burst (is to be logged).
  bool Refused(const std::string& key, std::chrono::steady_clock::time_point now) {
    const auto it = last.find(key);
    const bool quiet = it != last.end() && now - it->second < BURST_GAP;
    // A burst over is as good as never seen: peers that stopped coming are
    // forgotten, so many addresses cannot grow the map for good.
    for (auto i = last.begin(); i != last.end();) i = now - i->second >= BURST_GAP ? last.erase(i) : std::next(i);
    last[key] = now;
    return !quiet;
  }

  void Accepted(const std::string& key) {
    last.erase(key);
    last.erase("");
  }

  // Kinds still remembered (tests).
  size_t Tracked() const { return last.size(); }

 private:
  std::map<std::string, std::chrono::steady_clock::time_point> last;
};

}  // namespace kv8
