#pragma once
// A tty as an interface: raw, non-blocking, line settings through termios,
// closed and reopened when a read or write fails.

#include <termios.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "interface.h"
#include "kv8exceptions.h"

namespace hubd {

struct SerialSettings {
  uint32_t Baudrate = 9600;
  uint32_t DataBits = 8;
  char Parity = 'N';
  uint32_t StopBits = 1;
  bool Rtscts = false;
  bool Rs485 = true;
  // "9600 8N1"
  std::string Text() const;
  bool operator==(const SerialSettings& o) const {
    return Baudrate == o.Baudrate && DataBits == o.DataBits && Parity == o.Parity && StopBits == o.StopBits &&
           Rtscts == o.Rtscts && Rs485 == o.Rs485;
  }
};

constexpr uint32_t kMaxBaudrate = 921600;

// The speed table: speed -> termios constant; 0 when the speed is missing.
speed_t SpeedConstant(uint32_t baudrate);
// The speed of a termios constant; 9600 when none matches.
uint32_t SpeedOfConstant(speed_t constant);
// Checks the speed: empty, or the refusal text.
std::string CheckBaudrate(uint32_t baudrate);
// Puts the settings into a termios record (raw, speeds, size, parity, stop
// bits, flow control): empty, or the refusal text. No device is touched.
std::string ApplyToTermios(const SerialSettings& s, termios& t);
// Reads the line settings back from a termios record (RS-485 not included).
SerialSettings FromTermios(const termios& t);

class SerialInterface;

class SerialInterfaceException : public kv8::GenericException {
 public:
  SerialInterfaceException(const Interface& intf, const std::string& text, bool addErrno = false);
  static std::string Text(const Interface& intf, const std::string& text, bool addErrno);
};

class SerialInterface : public Interface {
 public:
  SerialInterface(const std::string& devicePath, const std::string& name, bool hasRS485 = false);
  ~SerialInterface() override;

  std::vector<IPollable::Descriptor> PollableDescriptors() override;
  bool IsOpen() override;
  void Open() override;
  void Close() override;
  size_t Read(Bytes& buffer) override;
  size_t Write(const Bytes& buffer) override;
  virtual void SetSettings(const SerialSettings& settings);
  virtual SerialSettings GetSettings();
  void Reset();

  const std::string& Device() const { return device; }

 protected:
  // Without the mutex; callers hold it or are the constructor's owner.
  void SetSettingsLocked(const SerialSettings& settings);
  void OpenLocked();
  void CloseLocked();

  int fd = -1;
  std::string device;
  bool is_open = false;
  bool has_rs485 = false;
  SerialSettings currSettings;
  std::recursive_mutex syncMtx;
};

}  // namespace hubd
