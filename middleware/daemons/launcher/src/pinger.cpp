/*
 * Checks one program with ZeroMQ request/reply messages, one step for each call of process() and
 * without waiting for the peer. The state leaves PING_INIT once, then alternates between
 * PING_NOTSENT and PING_WAIT_RESP until reset_state(). last_sent_ is the time base for the initial
 * wait, the interval and the time-out alike. The socket is made at the first send and dropped
 * after a time-out or an error.
 */
#include "launcher/pinger.h"

#include <cerrno>
#include <cstring>

namespace launcher {

Pinger::Pinger(std::string name, std::string endpoint, PingTimes times, Logger log, Clock clock)
    : ctx_(1),
      name_(std::move(name)),
      endpoint_(std::move(endpoint)),
      times_(times),
      log_(std::move(log)),
      clock_(std::move(clock)),
      last_sent_(clock_()) {}

Pinger::~Pinger() { dropSocket(); }

void Pinger::dropSocket() { sock_.reset(); }

uint64_t Pinger::sinceLastMs() const {
  const auto d = clock_() - last_sent_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void Pinger::reset_state() {
  state_ = PING_INIT;
  last_sent_ = clock_();
  failure_cnt_ = 0;
  dropSocket();
}

void Pinger::process() {
  switch (state_) {
    case PING_INIT:
      // last_sent_ is not moved here, so the send interval also counts from the reset: with a wait
      // of 30 s and an interval of 3 s, the next call already sends.
      if (sinceLastMs() >= times_.initial_wait) state_ = PING_NOTSENT;
      break;
    case PING_NOTSENT:
      // A failed send changes neither the time nor the state, so the next call tries again and no
      // failure is counted.
      if (sinceLastMs() >= times_.send_interval && send_ping()) {
        last_sent_ = clock_();
        state_ = PING_WAIT_RESP;
      }
      break;
    case PING_WAIT_RESP:
      if (ping_received()) {
        failure_cnt_ = 0;
        state_ = PING_NOTSENT;
      } else if (sinceLastMs() >= times_.timeout) {
        log_(LOG_WARNING, "Ping to %s (%s) timed out\n", name_.c_str(), endpoint_.c_str());
        // A request socket must receive before it may send again, so an unanswered one is useless.
        // Dropping it also keeps a late answer from being taken for the next ping's.
        dropSocket();
        ++failure_cnt_;
        state_ = PING_NOTSENT;
      }
      break;
  }
}

bool Pinger::send_ping() {
  log_(LOG_DEBUG, "send_ping() to %s (%s)\n", name_.c_str(), endpoint_.c_str());
  try {
    if (!sock_) {
      auto s = std::make_unique<zmq::socket_t>(ctx_, zmq::socket_type::req);
      // Without this, closing the context could wait for a ping that was never delivered.
      s->set(zmq::sockopt::linger, 0);
      s->connect(endpoint_);
      sock_ = std::move(s);
    }
    if (!sock_->send(zmq::buffer("Ping", 4), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) return false;
    if (!sock_->send(zmq::message_t(), zmq::send_flags::dontwait)) return false;
    return true;
  } catch (const zmq::error_t& e) {
    log_(LOG_ERR, "Error sending ping to %s (%s): %s\n", name_.c_str(), endpoint_.c_str(), e.what());
    dropSocket();
    return false;
  }
}

bool Pinger::ping_received() {
  if (!sock_) return false;
  try {
    zmq::message_t first;
    if (!sock_->recv(first, zmq::recv_flags::dontwait)) return false;
    bool second = false;
    bool more = first.more();
    while (more) {
      // The rest of a multi-part message is there as soon as its first part is.
      zmq::message_t next;
      if (!sock_->recv(next, zmq::recv_flags::dontwait)) break;
      second = true;
      more = next.more();
    }
    // An answer needs "Pong" and at least one more frame, whose content does not matter. Anything
    // else leaves the state waiting until the time-out.
    if (!second) return false;
    const std::string topic = first.to_string();
    log_(LOG_DEBUG, "ping_received() from %s (%s), topic = %s\n", name_.c_str(), endpoint_.c_str(), topic.c_str());
    return topic == "Pong";
  } catch (const zmq::error_t& e) {
    log_(LOG_ERR, "Error receiving ping response from %s: %s (%i)\n", name_.c_str(), e.what(), e.num());
    dropSocket();
    return false;
  }
}

}  // namespace launcher
