/*
 * Carries the bytes of a serial port between the central and the local side over two inproc zmq
 * sockets. CentralWrote offers a write to Intake::Send; what is not taken waits in order, together
 * with its answer, until Retry gets it in or time runs out. The reader reports through Read and
 * PassedOn, from which WaitRead tells when all that was taken has been handed on. Intake guards
 * its counters with a mutex; the queue of waiting writes has none, so one thread must own it.
 */
#include "bluez/lairdvsp_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "kv8exceptions.h"
#include "kv8log.h"

namespace lairdVSP {

// False means only that the queue had no room; a zmq error is logged and returns true.
bool Helper::WriteToSocket(zmq::socket_t& socket, const Bytes& bytes) {
  kv8::log(LOG_DEBUG, "[LairdVSP-Server] Reading %i bytes\n", static_cast<int>(bytes.size()));
  try {
    return socket.send(zmq::const_buffer(bytes.data(), bytes.size()), zmq::send_flags::dontwait).has_value();
  } catch (const zmq::error_t&) {
    kv8::LogException("[LairdVSP-Server] Writing to zmq socket");
  }
  return true;
}

// nullopt stands for nothing to read as well as for a logged error; an empty message gives empty
// Bytes instead.
std::optional<Bytes> Helper::ReadFromSocket(zmq::socket_t& socket) {
  try {
    zmq::message_t msg;
    if (!socket.recv(msg, zmq::recv_flags::dontwait)) return std::nullopt;
    kv8::log(LOG_DEBUG, "[LairdVSP-Server] Writing %i bytes\n", static_cast<int>(msg.size()));
    const auto* p = static_cast<const uint8_t*>(msg.data());
    return Bytes(p, p + msg.size());
  } catch (const zmq::error_t&) {
    kv8::LogException("[LairdVSP-Server] Reading from zmq socket");
    return std::nullopt;
  }
}

Intake::Intake() {
  fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error creating eventfd");
}

Intake::~Intake() { ::close(fd); }

Intake::Sent Intake::Send(zmq::socket_t& socket, const std::vector<uint8_t>& bytes) {
  kv8::log(LOG_DEBUG, "[LairdVSP-Server] Reading %i bytes\n", static_cast<int>(bytes.size()));
  // Under the lock: once Stop or Shut returns, nothing more goes in.
  std::lock_guard<std::mutex> lk(m);
  if (stopped || shut) return Sent::Shut;
  try {
    if (!socket.send(zmq::const_buffer(bytes.data(), bytes.size()), zmq::send_flags::dontwait).has_value())
      return Sent::Full;
  } catch (const zmq::error_t&) {
    kv8::LogException("[LairdVSP-Server] Writing to zmq socket");
    return Sent::Failed;
  }
  // Counted under the same lock as the send: a reader that already holds the message cannot get
  // into Read before sent includes it, so unread counts do not wrap below zero.
  ++sent;
  sentBytes += bytes.size();
  return Sent::Yes;
}

// Shut(false) does not lift this, because Send tests both flags.
void Intake::Stop() {
  std::lock_guard<std::mutex> lk(m);
  stopped = true;
}

bool Intake::Stopped() const {
  std::lock_guard<std::mutex> lk(m);
  return stopped;
}

void Intake::Shut(bool on) {
  std::lock_guard<std::mutex> lk(m);
  shut = on;
}

void Intake::Read(size_t bytes) {
  std::lock_guard<std::mutex> lk(m);
  ++read;
  readBytes += bytes;
}

void Intake::PassedOn() {
  {
    std::lock_guard<std::mutex> lk(m);
    // Signals once per time the reader catches up. With sent 3 and read 2 nothing happens; at read
    // 3 and told 2, told becomes 3 and the waiters wake; a second call finds told equal to read
    // and returns.
    if (read != sent || told == read) return;
    told = read;
  }
  cv.notify_all();
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

uint64_t Intake::Unread() const {
  std::lock_guard<std::mutex> lk(m);
  return sent - read;
}

uint64_t Intake::UnreadBytes() const {
  std::lock_guard<std::mutex> lk(m);
  return sentBytes - readBytes;
}

// Read messages alone are not enough: told must match as well, which means they were passed on. A
// limit of zero just checks the present state. Call Stop or Shut first, or new writes can move the
// goal.
bool Intake::WaitRead(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(m);
  return cv.wait_for(lk, limit, [this] { return read == sent && told == read; });
}

void Intake::ClearFd() {
  // Reading resets the eventfd to zero; otherwise the poller would report it again at once.
  uint64_t v;
  (void)!::read(fd, &v, sizeof v);
}

Channel::Channel(zmq::context_t& ctx, const std::string& basePath, std::chrono::milliseconds writeWait,
                 std::shared_ptr<Intake> in)
    : rxEndpoint("inproc://lairdvsp_rx_" + basePath),
      txEndpoint("inproc://lairdvsp_tx_" + basePath),
      rxSocket(ctx, zmq::socket_type::push),
      txSocket(ctx, zmq::socket_type::pull),
      writeWait(writeWait),
      intake(in ? std::move(in) : std::make_shared<Intake>()) {
  rxSocket.set(zmq::sockopt::linger, 0);
  txSocket.set(zmq::sockopt::linger, 0);
  rxSocket.bind(rxEndpoint);
  txSocket.bind(txEndpoint);
}

Channel::~Channel() { DropWaiting("the port goes"); }

bool Channel::Push(const Bytes& bytes) {
  // A failure other than a full queue is logged as it happens; the central
  // is not asked to write the bytes again.
  const Intake::Sent s = intake->Send(rxSocket, bytes);
  return s == Intake::Sent::Yes || s == Intake::Sent::Failed;
}

void Channel::CentralWrote(const Bytes& bytes, Answer answer) {
  // A write goes straight in only when no other waits, or it would overtake older bytes of the
  // stream.
  if (waiting.empty() && Push(bytes)) {
    answer(true);
    return;
  }
  kv8::log(LOG_DEBUG, "[LairdVSP-Server] No room for %i bytes: the write waits\n", static_cast<int>(bytes.size()));
  waiting.push_back({bytes, std::move(answer), std::chrono::steady_clock::now() + writeWait});
}

void Channel::Retry() {
  while (!waiting.empty() && Push(waiting.front().bytes)) {
    // The entry leaves the queue before its answer runs, so the callback finds the queue in its
    // new state.
    Answer answer = std::move(waiting.front().answer);
    waiting.pop_front();
    answer(true);
  }
  // The front is the oldest and has the earliest deadline. When it expires all the others are
  // refused too, since taking them would leave a gap in the stream.
  if (!waiting.empty() && std::chrono::steady_clock::now() >= waiting.front().until) DropWaiting("no room in time");
}

void Channel::DropWaiting(const char* why) {
  if (waiting.empty()) return;
  kv8::log(LOG_WARNING, "[LairdVSP-Server] %zu waiting writes of the central refused: %s\n", waiting.size(), why);
  std::deque<Write> refused;
  // Emptied before the answers run, so a callback that comes back to the channel does not meet
  // entries being refused.
  refused.swap(waiting);
  for (auto& w : refused) w.answer(false);
}

}  // namespace lairdVSP
