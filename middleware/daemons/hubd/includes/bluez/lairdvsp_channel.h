#pragma once
// The virtual serial port's socket half: the central's writes go out on a
// PUSH socket, the device's pieces come in on a PULL socket. Both never
// wait; one message moves per write or notification.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

namespace lairdVSP {

using Bytes = std::vector<uint8_t>;

struct Helper {
  // False when the queue is full (nothing sent); other errors are logged.
  static bool WriteToSocket(zmq::socket_t& socket, const Bytes& bytes);
  // One waiting message, or none.
  static std::optional<Bytes> ReadFromSocket(zmq::socket_t& socket);
};

// The port's intake: whether it takes the central's writes now, and what
// it took against what its link has read. The pipe between them lives in
// this process only; what the link has not read when it goes is lost, so
// nothing is taken while no link reads, and whoever ends a link first
// waits until it has read what was taken. Shared by the port (Bluetooth
// worker), the link's reader (its connector's thread) and hubd's stop.
class Intake {
 public:
  enum class Sent { Yes, Full, Shut, Failed };

  Intake();
  ~Intake();
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // One write of the central into the pipe, unless the intake is shut or
  // stopped; counted when sent.
  Sent Send(zmq::socket_t& socket, const std::vector<uint8_t>& bytes);
  // hubd stops: nothing is taken from now on, for good.
  void Stop();
  bool Stopped() const;
  // No link reads (none yet, or it is leaving): nothing is taken meanwhile.
  void Shut(bool shut);

  // The link's reader: one piece read.
  void Read(size_t bytes);
  // The link's reader has passed on what it read: tells a waiter when all
  // is read.
  void PassedOn();
  // Taken and not yet read: pieces, bytes.
  uint64_t Unread() const;
  uint64_t UnreadBytes() const;
  // Waits at most `limit` until the link has read and passed on all.
  bool WaitRead(std::chrono::milliseconds limit);
  // Readable once all was read and passed on; read by its poller.
  int Fd() const { return fd; }
  void ClearFd();

 private:
  mutable std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  bool shut = false;
  uint64_t sent = 0;
  uint64_t sentBytes = 0;
  uint64_t read = 0;
  uint64_t readBytes = 0;
  uint64_t told = 0;
  int fd = -1;
};

class Channel {
 public:
  static constexpr unsigned DEFAULT_MTU = 20;
  // How long a write the port has no room for stays unanswered: well
  // within the 30 s a central gives a request before it drops the link.
  static constexpr std::chrono::milliseconds DEFAULT_WRITE_WAIT{20000};
  // The answer to one write of the central: whether the port took it.
  using Answer = std::function<void(bool taken)>;

  Channel(zmq::context_t& ctx, const std::string& basePath,
          std::chrono::milliseconds writeWait = DEFAULT_WRITE_WAIT, std::shared_ptr<Intake> intake = nullptr);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& RxEndpoint() const { return rxEndpoint; }
  const std::string& TxEndpoint() const { return txEndpoint; }
  unsigned Mtu() const { return mtu; }
  zmq::socket_t& TxSocket() { return txSocket; }
  Intake& GetIntake() { return *intake; }
  const std::shared_ptr<Intake>& SharedIntake() const { return intake; }

  // A write of the central, taken and answered at once while the port's
  // queue has room (it holds what nobody reads yet, some two thousand
  // writes). Beyond, and while the intake is shut, the write is kept
  // unanswered: a central has one request out at a time, so it waits, as a
  // TCP sender does, and loses nothing.
  void CentralWrote(const Bytes& bytes, Answer answer);
  // Sends, in order, the kept writes the queue has room for now and
  // answers them. One kept longer than the write wait is answered as not
  // taken and dropped (the central learns it and may write it again), and
  // so is every write behind it, which must not overtake it.
  void Retry();
  bool Waiting() const { return !waiting.empty(); }
  // Every kept write answered as not taken (the central went), with a
  // line that says why.
  void DropWaiting(const char* why);

  std::optional<Bytes> TakeOutgoing() { return Helper::ReadFromSocket(txSocket); }

 private:
  struct Write {
    Bytes bytes;
    Answer answer;
    std::chrono::steady_clock::time_point until;
  };

  std::string rxEndpoint;
  std::string txEndpoint;
  zmq::socket_t rxSocket;
  zmq::socket_t txSocket;
  unsigned mtu = DEFAULT_MTU;
  std::chrono::milliseconds writeWait;
  bool Push(const Bytes& bytes);

  std::deque<Write> waiting;
  std::shared_ptr<Intake> intake;
};

}  // namespace lairdVSP
