#pragma once
// The virtual serial port's socket half: the central's writes go out on a
// PUSH socket, the device's pieces come in on a PULL socket. Both never
// wait; one message moves per write or notification.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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

class Channel {
 public:
  static constexpr unsigned DEFAULT_MTU = 20;
  // How long a write the port has no room for stays unanswered: well
  // within the 30 s a central gives a request before it drops the link.
  static constexpr std::chrono::milliseconds DEFAULT_WRITE_WAIT{20000};
  // The answer to one write of the central: whether the port took it.
  using Answer = std::function<void(bool taken)>;

  Channel(zmq::context_t& ctx, const std::string& basePath,
          std::chrono::milliseconds writeWait = DEFAULT_WRITE_WAIT);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& RxEndpoint() const { return rxEndpoint; }
  const std::string& TxEndpoint() const { return txEndpoint; }
  unsigned Mtu() const { return mtu; }
  zmq::socket_t& TxSocket() { return txSocket; }

  // A write of the central, taken and answered at once while the port's
  // queue has room (it holds what nobody reads yet, some two thousand
  // writes). Beyond, the write is kept unanswered: a central has one
  // request out at a time, so it waits, as a TCP sender does, and loses
  // nothing.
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
  std::deque<Write> waiting;
};

}  // namespace lairdVSP
