#pragma once
// Failures of the GPS alignment and calibration. Texts follow the daemon's
// exception forms: "<class>: <text>" for class-scoped errors.
#include <stdexcept>
#include <string>

namespace kv8::gps {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // "<cls>: <text>", the class form of the daemon's generic exception.
  static Error scoped(const std::string& cls, const std::string& text) { return Error(cls + ": " + text); }
};

// A failed system call; the text carries the system's error text.
class SysError : public Error {
 public:
  SysError(const std::string& text, int err);
  int code() const noexcept { return err_; }

 private:
  int err_;
};

// A check was asked for before the device had warmed up.
class WarmupError : public Error {
 public:
  using Error::Error;
};

}  // namespace kv8::gps
