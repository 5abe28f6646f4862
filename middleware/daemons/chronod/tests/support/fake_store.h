// An attribute store in memory that records every access in order.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "attribute_store.h"

class FakeStore : public AttributeStore {
 public:
  bool Read(const std::string& path, std::string& text) override {
    std::lock_guard<std::mutex> lk(mtx);
    // Logged before the outcome is known, so failed reads appear as well.
    log.push_back("R " + path);
    auto it = values.find(path);
    // An absent path fails like an unreadable one, and text keeps its old content.
    if (it == values.end() || unreadable.count(path)) return false;
    text = it->second;
    return true;
  }
  bool Write(const std::string& path, const std::string& text) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lk(mtx);
      log.push_back("W " + path + " " + text);
      // A refused write stays in the log, but the old value remains and the hook does not run.
      if (refused.count(path)) return false;
      values[path] = text;
      hook = onWrite;
    }
    // Runs on a copy with the lock released, so the hook may use the store or wait for a thread
    // that does. Under the lock that would deadlock.
    if (hook) hook(path);
    return true;
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lk(mtx);
    std::vector<std::string> w;
    for (const auto& l : log)
      if (l[0] == 'W') w.push_back(l);
    return w;
  }

  std::mutex mtx;
  std::map<std::string, std::string> values;
  std::set<std::string> refused;     // writes the driver refuses
  std::set<std::string> unreadable;  // reads that fail
  std::vector<std::string> log;
  std::function<void(const std::string&)> onWrite;
};
