/*
 * Puts the model on a REP and a PUB socket and serves both from one thread. ZeroMQ sockets must
 * not be shared between threads, so after the constructor only the loop touches them; other
 * threads change the model under the mutex and then write to an eventfd that wakes the loop. Each
 * full pass of the loop answers at most one request and then publishes what changed, so a change
 * caused by a request goes out after its reply.
 */
#include "voltdsim.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

namespace voltdsim {

VoltdSim::VoltdSim(const std::string& rpcEndpoint, const std::string& pubEndpoint, int publishPeriodMs)
    : rep_(ctx_, zmq::socket_type::rep), pub_(ctx_, zmq::socket_type::pub), publishPeriodMs_(publishPeriodMs) {
  rep_.set(zmq::sockopt::linger, 0);
  pub_.set(zmq::sockopt::linger, 0);
  rep_.bind(rpcEndpoint);
  pub_.bind(pubEndpoint);
  rpcEndpoint_ = kv8zmq::getEndpointFromSocket(rep_);
  pubEndpoint_ = kv8zmq::getEndpointFromSocket(pub_);
  // Non-blocking, because the loop reads it until it is empty and would otherwise hang on the last
  // read.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw zmq::error_t();
  // Started last: the loop uses the sockets and the eventfd without a lock, so they have to be
  // complete before it runs.
  thread_ = std::thread([this] { loop(); });
}

VoltdSim::~VoltdSim() {
  // The flag is set before the wake-up. The other way round, the loop could use up the wake-up,
  // still see false and go back to a poll without time-out, and the join would never return.
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Adds one to the eventfd counter. Only an interrupted write is repeated; a write refused because
// the counter is full needs no retry, since a wake-up is then already pending.
void VoltdSim::wake() {
  const uint64_t one = 1;
  ssize_t r;
  do {
    r = write(wakeFd_, &one, sizeof one);
  } while (r < 0 && errno == EINTR);
}

void VoltdSim::setValue(const std::string& name, int32_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.setValue(name, value);
  }
  wake();
}

void VoltdSim::setString(const std::string& name, const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.setString(name, value);
  }
  wake();
}

void VoltdSim::publishAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publishAll_ = true;
  }
  wake();
}

bool VoltdSim::value(const std::string& name, PowerMessages::RespBatteryValue* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.value(name, out);
}

std::vector<PowerMessages::PmSystem::PmSystemMode> VoltdSim::pmSystemRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.pmSystemRequests();
}

std::vector<std::string> VoltdSim::requestLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.requestLog();
}

// Needs no wake-up: a failure publishes nothing and is looked up when the next request arrives.
void VoltdSim::setFailure(const std::string& request, VoltdModel::Failure failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_.setFailure(request, failure);
}

void VoltdSim::calibrationEnd(int32_t result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.calibrationEnd(result);
  }
  wake();
}

std::vector<PowerMessages::PwrOnOff> VoltdSim::pwrOnOffRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.pwrOnOffRequests();
}

uint32_t VoltdSim::powerSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.powerSources();
}

// Runs on the serving thread. The topic travels as a frame of its own, first, because subscribers
// filter on the start of the message.
void VoltdSim::publish(const std::vector<PowerMessages::RespBatteryValue>& values) {
  for (const auto& v : values) {
    const std::string topic = VoltdModel::topicOf(v.name());
    const std::string body = v.SerializeAsString();
    pub_.send(zmq::buffer(topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    pub_.send(zmq::buffer(body), zmq::send_flags::dontwait);
  }
}

void VoltdSim::loop() {
  using Clock = std::chrono::steady_clock;
  // The first periodic round comes one full period after the start. With a period of 0 this time
  // is never looked at.
  auto nextPeriodic = Clock::now() + std::chrono::milliseconds(publishPeriodMs_);
  // An unanswered request: the REP socket owes a reply before it can take
  // the next one, so a late error goes out once the client has given up.
  bool owing = false;
  auto lateReplyAt = Clock::now();
  while (!stop_) {
    if (owing && Clock::now() >= lateReplyAt) {
      PowerMessages::RPCError err;
      err.set_message("No answer");
      const std::string body = err.SerializeAsString();
      try {
        rep_.send(zmq::buffer(std::string("RPCError")), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
        rep_.send(zmq::buffer(body), zmq::send_flags::dontwait);
      } catch (const zmq::error_t&) {
      }
      owing = false;
    }
    zmq_pollitem_t items[2] = {{rep_.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, wakeFd_, ZMQ_POLLIN, 0}};
    long timeout = -1;
    if (publishPeriodMs_ > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPeriodic - Clock::now()).count();
      timeout = left > 0 ? left : 0;
    }
    if (owing) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lateReplyAt - Clock::now()).count();
      // The nearer deadline wins. With 4200 ms to the next round and 6000 ms to the late reply the
      // poll waits 4200; without a period the time-out is still -1, so it waits 6000.
      timeout = timeout < 0 ? std::max<long>(left, 0) : std::min<long>(timeout, std::max<long>(left, 0));
      items[0].events = 0;  // no new request until the owed reply is out
    }
    if (zmq_poll(items, 2, timeout) < 0) {
      if (zmq_errno() == EINTR) continue;
      break;
    }
    if (items[1].revents & ZMQ_POLLIN) {
      uint64_t n;
      // One read returns the whole count and resets it, so many wake-ups cost one pass. Draining
      // comes before the changes are taken below: a change made after that leaves a new count and
      // wakes the next poll.
      while (read(wakeFd_, &n, sizeof n) > 0) {
      }
    }
    if (items[0].revents & ZMQ_POLLIN) {
      Frames request;
      zmq::message_t frame;
      bool more = true;
      while (more) {
        if (!rep_.recv(frame, zmq::recv_flags::dontwait)) break;
        request.push_back(frame.to_string());
        more = frame.more();
      }
      Frames reply;
      if (request.empty()) continue;
      std::function<void(PowerMessages::PmSystem::PmSystemMode)> hook;
      PowerMessages::PmSystem::PmSystemMode mode{};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t before = model_.pmSystemRequests().size();
        reply = model_.handle(request);
        // The hook is tied to the list having grown, so a malformed PmSystem request, or one with
        // an injected failure, does not run it.
        if (pmHook_ && model_.pmSystemRequests().size() > before) {
          hook = pmHook_;
          mode = model_.pmSystemRequests().back();
        }
      }
      // Called on a copy and outside the lock: the mutex is not recursive, so a hook that calls
      // setValue or any other locking method here would otherwise deadlock.
      if (hook) hook(mode);
      if (reply.empty()) {
        owing = true;
        lateReplyAt = Clock::now() + std::chrono::milliseconds(silenceMs_.load());
        continue;
      }
      try {
        for (size_t i = 0; i < reply.size(); ++i) {
          const auto flags = i + 1 < reply.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
          rep_.send(zmq::buffer(reply[i]), flags | zmq::send_flags::dontwait);
        }
      } catch (const zmq::error_t&) {
        // The client went away; the next request starts afresh.
      }
    }
    std::vector<PowerMessages::RespBatteryValue> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const bool periodic = publishPeriodMs_ > 0 && Clock::now() >= nextPeriodic;
      if (publishAll_ || periodic) {
        // The result is dropped on purpose. all() already contains the changed values, and leaving
        // them on the list would publish them a second time in the next pass.
        model_.takeChanged();
        out = model_.all();
        publishAll_ = false;
        if (periodic) nextPeriodic = Clock::now() + std::chrono::milliseconds(publishPeriodMs_);
      } else {
        out = model_.takeChanged();
      }
    }
    publish(out);
  }
}

}  // namespace voltdsim
