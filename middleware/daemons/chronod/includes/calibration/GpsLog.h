#pragma once
// Log lines of the GPS alignment and the calibration. They go to syslog by
// default; tests install a sink to see the exact texts.
#include <functional>
#include <string>
#include <syslog.h>

namespace kv8::gps {

using LogSink = std::function<void(int priority, const std::string& text)>;

// Replaces the sink (an empty one restores syslog). Not thread-safe against
// concurrent logging: set it before starting the objects that log.
void setLogSink(LogSink sink);

void logf(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kv8::gps
