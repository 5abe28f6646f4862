/*
 * Drives a serial port as an Interface: it opens the device non-blocking, reads and writes bytes,
 * and reopens the port after a hard error. SerialSettings are translated to and from termios by
 * free functions that report problems as text, which the class turns into exceptions. The last
 * settings applied are kept in currSettings, and opening applies them again, so they survive a
 * reset. Methods ending in Locked expect syncMtx to be held by the caller.
 */
#include "serial_interface.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kv8log.h"
#include "utils/errtext.h"

namespace hubd {

namespace {
// Searched in both directions, by number and by constant. A speed missing here cannot be set.
const std::pair<uint32_t, speed_t> kSpeeds[] = {
    {0, B0},         {50, B50},       {75, B75},       {110, B110},     {134, B134},
    {150, B150},     {200, B200},     {300, B300},     {600, B600},     {1200, B1200},
    {1800, B1800},   {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};
}  // namespace

// Gives for example "9600 8N1". Parity is a character, hence the one-character string and not
// to_string, which would print its code.
std::string SerialSettings::Text() const {
  return std::to_string(Baudrate) + " " + std::to_string(DataBits) + std::string(1, Parity) + std::to_string(StopBits);
}

// Returns -1 for an unlisted speed. Zero cannot mean "not found", because it is the value of B0.
speed_t SpeedConstant(uint32_t baudrate) {
  for (const auto& [speed, c] : kSpeeds)
    if (speed == baudrate) return c;
  return static_cast<speed_t>(-1);
}

// Reports 9600 for a constant outside the table, so a port that another program set to B460800
// reads as 9600.
uint32_t SpeedOfConstant(speed_t constant) {
  for (const auto& [speed, c] : kSpeeds)
    if (c == constant) return speed;
  return 9600;
}

// An empty result means accepted. Zero passes, being in the table as B0.
std::string CheckBaudrate(uint32_t baudrate) {
  if (baudrate > kMaxBaudrate)
    return "Baudrate " + std::to_string(baudrate) + " out of range (max " + std::to_string(kMaxBaudrate) + ")";
  if (SpeedConstant(baudrate) == static_cast<speed_t>(-1)) return "Unsupported baudrate " + std::to_string(baudrate);
  return "";
}

// Works on a copy and writes t at the very end, so after an error text the caller's termios is
// unchanged.
std::string ApplyToTermios(const SerialSettings& s, termios& t) {
  std::string err = CheckBaudrate(s.Baudrate);
  if (!err.empty()) return err;
  termios n = t;
  // Has to come first: it sets 8 data bits and clears parity, which would undo the choices made
  // below.
  cfmakeraw(&n);
  cfsetispeed(&n, SpeedConstant(s.Baudrate));
  cfsetospeed(&n, SpeedConstant(s.Baudrate));
  // The size is a field of several bits, so the old value must be cleared before OR-ing. The CS8
  // left by cfmakeraw combined with CS6 would still be CS8.
  n.c_cflag &= ~CSIZE;
  // CREAD turns the receiver on, and CLOCAL makes the port ignore the modem status lines.
  n.c_cflag |= CREAD | CLOCAL;
  switch (s.DataBits) {
    case 5: n.c_cflag |= CS5; break;
    case 6: n.c_cflag |= CS6; break;
    case 7: n.c_cflag |= CS7; break;
    case 8: n.c_cflag |= CS8; break;
    default: return "Unsupported databits setting: " + std::to_string(s.DataBits);
  }
  switch (s.Parity) {
    case 'N': n.c_cflag &= ~(PARENB | PARODD); break;
    case 'O': n.c_cflag |= PARENB | PARODD; break;
    case 'E':
      n.c_cflag |= PARENB;
      n.c_cflag &= ~PARODD;
      break;
    default: return std::string("Unsupported parity setting: ") + s.Parity;
  }
  switch (s.StopBits) {
    case 1: n.c_cflag &= ~CSTOPB; break;
    case 2: n.c_cflag |= CSTOPB; break;
    default: return "Unsupported stopbits setting: " + std::to_string(s.StopBits);
  }
  // Hardware flow control and RS485 exclude each other, so asking for both is refused and not
  // resolved in favour of one.
  if (!s.Rtscts) {
    n.c_cflag &= ~CRTSCTS;
  } else if (s.Rs485) {
    return "Cannot use RTS/CTS flowcontrol with RS485 enabled";
  } else {
    n.c_cflag |= CRTSCTS;
  }
  t = n;
  return "";
}

// Reads the input speed alone, which suffices because ApplyToTermios sets both directions alike.
// Rs485 is not part of termios and is filled in by GetSettings.
SerialSettings FromTermios(const termios& t) {
  SerialSettings s;
  s.Baudrate = SpeedOfConstant(cfgetispeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.DataBits = 5; break;
    case CS6: s.DataBits = 6; break;
    case CS7: s.DataBits = 7; break;
    default: s.DataBits = 8; break;
  }
  // PARODD counts only together with PARENB: PARENB alone is even parity, PARODD alone is none.
  s.Parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
  s.StopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  s.Rtscts = (t.c_cflag & CRTSCTS) != 0;
  return s;
}

// Reads errno itself, so with addErrno the exception must be built directly after the failed call.
std::string SerialInterfaceException::Text(const Interface& intf, const std::string& text, bool addErrno) {
  std::string s = intf.Name() + ": " + text;
  if (addErrno) {
    const int e = errno;
    s += " " + kv8::errorText(e) + " (" + std::to_string(e) + ")";
  }
  return s;
}

SerialInterfaceException::SerialInterfaceException(const Interface& intf, const std::string& text, bool addErrno)
    : GenericException(Text(intf, text, addErrno)) {}

namespace {
// A given name wins. Otherwise "/dev/ttyS1" becomes "ttyS1", 5 being the length of "/dev/", and a
// path without that part is used whole.
std::string NameFor(const std::string& path, const std::string& name) {
  if (!name.empty()) return name;
  const auto pos = path.find("/dev/");
  return pos == std::string::npos ? path : path.substr(pos + 5);
}
}  // namespace

SerialInterface::SerialInterface(const std::string& devicePath, const std::string& name, bool hasRS485)
    : Interface(NameFor(devicePath, name), INTF_TYPE_SERIAL), device(devicePath), has_rs485(hasRS485) {}

// Locking can throw as well, and nothing may leave a destructor.
SerialInterface::~SerialInterface() {
  try {
    std::lock_guard<std::recursive_mutex> lk(syncMtx);
    CloseLocked();
  } catch (...) {
  }
}

// Empty while closed. A reset reopens the device, possibly under another descriptor number, so a
// poller has to ask again and not keep the old one.
std::vector<IPollable::Descriptor> SerialInterface::PollableDescriptors() {
  std::lock_guard<std::recursive_mutex> lk(syncMtx);
  if (!is_open) return {};
  return {IPollable::Descriptor{fd, 0}};
}

bool SerialInterface::IsOpen() {
  std::lock_guard<std::recursive_mutex> lk(syncMtx);
  return is_open;
}

void SerialInterface::OpenLocked() {
  if (is_open) return;
  // O_NONBLOCK keeps the open from waiting for a carrier and lets reads and writes return at once;
  // O_NOCTTY keeps the port from becoming the controlling terminal.
  fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw SerialInterfaceException(*this, "Cannot open " + device, true);
  // Set before the settings are applied, because SetSettingsLocked refuses a closed port.
  is_open = true;
  SetSettingsLocked(currSettings);
}

void SerialInterface::Open() {
  std::lock_guard<std::recursive_mutex> lk(syncMtx);
  OpenLocked();
}

void SerialInterface::CloseLocked() {
  if (is_open) ::close(fd);
  fd = -1;
  is_open = false;
}

void SerialInterface::Close() {
  std::lock_guard<std::recursive_mutex> lk(syncMtx);
  CloseLocked();
}

// The buffer's size is the most to read, and afterwards it is cut to what came: with 256 bytes
// offered and 12 received it has size 12. It must be enlarged again before the next call, since an
// empty one returns 0 without reading.
size_t SerialInterface::Read(Bytes& buffer) {
  if (buffer.empty()) return 0;
  ssize_t n;
  int err = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(syncMtx);
    if (!is_open) {
      buffer.clear();
      return 0;
    }
    n = ::read(fd, buffer.data(), buffer.size());
    // Saved right away, as unlocking and logging may change errno.
    err = errno;
  }
  kv8::log(LOG_DEBUG, "[%s] Read %i bytes\n", Name().c_str(), static_cast<int>(n));
  if (n > 0) {
    buffer.resize(static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  buffer.clear();
  // Nothing to read at the moment, or a signal: normal for a non-blocking port and no reason for a
  // reset.
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) return 0;
  if (n == 0) {
    kv8::log(LOG_WARNING, "[%s]: Read returned EOF\n", Name().c_str());
  } else {
    kv8::log(LOG_ERR, "[%s]: Read error: %s\n", Name().c_str(), kv8::errorText(err).c_str());
  }
  // Done for end of file as well as for errors. Reopening can throw, so Read can too.
  Reset();
  return 0;
}

// Returns how many bytes the port accepted, which may be fewer than given: if it takes 64 of 100,
// the remaining 36 are up to the caller. A busy port gives 0.
size_t SerialInterface::Write(const Bytes& buffer) {
  ssize_t n;
  int err = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(syncMtx);
    // Takes nothing: whoever wrote names what a closed port could not take.
    if (!is_open) return 0;
    n = ::write(fd, buffer.data(), buffer.size());
    err = errno;
  }
  kv8::log(LOG_DEBUG, "[%s] %i of %i bytes written\n", Name().c_str(), static_cast<int>(n),
           static_cast<int>(buffer.size()));
  if (n >= 0) return static_cast<size_t>(n);
  if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
    kv8::log(LOG_ERR, "%s: Write error: %s\n", Name().c_str(), kv8::errorText(err).c_str());
    Reset();
  }
  return 0;
}

// Leaves a closed port closed. Otherwise Open brings back currSettings on the new descriptor.
void SerialInterface::Reset() {
  if (!IsOpen()) return;
  kv8::log(LOG_WARNING, "[%s] Resetting serial %s\n", Name().c_str(), device.c_str());
  Close();
  Open();
}

void SerialInterface::SetSettings(const SerialSettings& settings) {
  std::lock_guard<std::recursive_mutex> lk(syncMtx);
  SetSettingsLocked(settings);
}

void SerialInterface::SetSettingsLocked(const SerialSettings& s) {
  const std::string text = s.Text();
  if (!is_open) throw SerialInterfaceException(*this, "Interface is closed");
  const std::string baud = CheckBaudrate(s.Baudrate);
  if (!baud.empty()) throw SerialInterfaceException(*this, baud);
  // Starts from the port's present state, so attributes that ApplyToTermios does not touch keep
  // their values.
  termios t{};
  if (tcgetattr(fd, &t) != 0) throw SerialInterfaceException(*this, "Error tcgetattr()", true);
  const std::string err = ApplyToTermios(s, t);
  if (!err.empty()) throw SerialInterfaceException(*this, err);
  kv8::log(LOG_DEBUG, "[%s]: %s %s %crs485\n", Name().c_str(), device.c_str(), text.c_str(),
           has_rs485 && s.Rs485 ? '+' : '-');
  if (tcsetattr(fd, TCSANOW, &t) != 0) throw SerialInterfaceException(*this, "Error tcsetattr()", true);
  // Without RS485 hardware the request is skipped and the log line above shows a minus sign. With
  // it, the ioctl is also made when Rs485 is off, since that is how the mode gets disabled.
  if (has_rs485) {
    serial_rs485 conf{};
    conf.flags = SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
    if (s.Rs485) conf.flags |= SER_RS485_ENABLED;
    if (ioctl(fd, TIOCSRS485, &conf) != 0) throw SerialInterfaceException(*this, "Error ioctl TIOCSRS485", true);
  }
  // Stored after every step succeeded, so a refused setting is not applied again at the next open.
  currSettings = s;
}

// Asks the device and not currSettings. On a closed port fd is -1, so tcgetattr fails and this
// throws.
SerialSettings SerialInterface::GetSettings() {
  std::lock_guard<std::recursive_mutex> lk(syncMtx);
  termios t{};
  if (tcgetattr(fd, &t) != 0) throw SerialInterfaceException(*this, "Error tcgetattr()", true);
  SerialSettings s = FromTermios(t);
  s.Rs485 = false;
  if (has_rs485) {
    serial_rs485 conf{};
    if (ioctl(fd, TIOCGRS485, &conf) != 0) throw SerialInterfaceException(*this, "Error ioctl TIOCGRS485", true);
    s.Rs485 = (conf.flags & SER_RS485_ENABLED) != 0;
  }
  return s;
}

}  // namespace hubd
