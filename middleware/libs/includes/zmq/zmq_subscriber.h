#pragma once
// Subscriber of another program's published [topic, data] messages.
// THREADED: an own reader thread hands every message to the NewMessage
// observers. NON_THREADED: the owner polls GetSocket() and calls ReadMessage.
// Recent-message-only keeps just the newest message: the socket is drained and
// the last whole message kept (ZeroMQ conflation would split two-frame
// messages).

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <zmq.hpp>

#include "zmq/zmq_kv8.h"

#include "kv8log.h"
#include "observer.h"
#include "utils/errtext.h"

struct NewMessageItem {
  NewMessageItem() = default;
  NewMessageItem(std::string subscription, std::string data)
      : Subscription(std::move(subscription)), Data(std::move(data)) {}
  std::string Subscription;
  std::string Data;
};

class ZmqSubscriberException : public std::exception {
 public:
  explicit ZmqSubscriberException(const std::string& text) : msg(text) {}
  ~ZmqSubscriberException() override = default;
  const char* what() const noexcept override { return msg.c_str(); }

 protected:
  std::string msg;
};

class ZmqSubscriber {
 public:
  enum Mode { THREADED = 0, NON_THREADED = 1 };

  ZmqSubscriber(const std::string& endpoint, const std::string& topic, Mode mode = THREADED,
                bool recentMessageOnly = false)
      : mode(mode),
        zmqSocket(zmqCtx, zmq::socket_type::sub),
        zmqEndpoint(endpoint),
        subscriptionTopic(topic),
        recentMessageOnly(recentMessageOnly) {}

  ~ZmqSubscriber() {
    try {
      if (mode == THREADED) {
        Stop();
      } else {
        Disconnect();
      }
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "ZmqSubscriber (%s) %s\n", subscriptionTopic.c_str(), e.what());
    }
    zmqSocket.close();
    zmqCtx.close();  // repeats while interrupted
  }

  ZmqSubscriber(const ZmqSubscriber&) = delete;
  ZmqSubscriber& operator=(const ZmqSubscriber&) = delete;

  // Keep only the newest message (from the next read on).
  void RecentMessageOnly(bool on) { recentMessageOnly = on; }
  zmq::socket_t& GetSocket() { return zmqSocket; }
  const std::string& Endpoint() const { return zmqEndpoint; }

  void Start() {
    if (mode == NON_THREADED) {
      Connect();
      return;
    }
    std::unique_lock<std::mutex> lk(mtx);
    if (readerThreadRunning) return;
    ReapThread();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw ZmqSubscriberException("Error creating shutdown pipe:" + kv8::errorText(errno));
    try {
      Connect();
    } catch (...) {
      close(fds[0]);
      close(fds[1]);
      throw;
    }
    readerThreadExit = false;
    thread_shutdown_pipe = fds[1];
    readerThreadRunning = true;
    readerThread = std::make_unique<std::thread>(&ZmqSubscriber::ReaderThread, this, fds[0]);
    threadId = readerThread->get_id();
  }

  void Stop() {
    if (mode == NON_THREADED) {
      Disconnect();
      return;
    }
    std::unique_lock<std::mutex> lk(mtx);
    const bool onReader = std::this_thread::get_id() == threadId;
    if (readerThreadRunning) {
      readerThreadExit = true;
      // An observer stopping its own subscriber: the thread ends after it returns.
      if (onReader) return;
      const char byte = 0;
      while (write(thread_shutdown_pipe, &byte, 1) < 0 && errno == EINTR) {
      }
      cv.wait(lk, [this] { return !readerThreadRunning; });
    }
    if (!onReader) ReapThread();
  }

  // Reads one message without waiting; false when none is there. A one-frame
  // message gives an empty topic. With recent-message-only, everything waiting
  // is read and the newest message returned.
  bool ReadMessage(std::string& topic, std::string& data) {
    if (!ReadOne(topic, data)) return false;
    if (recentMessageOnly) {
      std::string t, d;
      while (ReadOne(t, d)) {
        topic.swap(t);
        data.swap(d);
      }
    }
    return true;
  }

  // The same, as an item; empty when nothing is waiting.
  std::optional<NewMessageItem> ReadMessage() {
    NewMessageItem item;
    if (!ReadMessage(item.Subscription, item.Data)) return std::nullopt;
    return item;
  }

  Notifier<NewMessageItem> NewMessage;

 private:
  void Connect() {
    if (connected) return;  // a second connect would deliver everything twice
    try {
      kv8zmq::connectRetrying(zmqSocket, zmqEndpoint);
      zmqSocket.set(zmq::sockopt::subscribe, subscriptionTopic);
    } catch (const zmq::error_t& e) {
      throw ZmqSubscriberException("Error connecting subscriber " + subscriptionTopic + ": " + e.what());
    }
    connected = true;
  }

  void Disconnect() {
    if (!connected) return;
    connected = false;
    try {
      zmqSocket.set(zmq::sockopt::unsubscribe, subscriptionTopic);
      zmqSocket.disconnect(zmqEndpoint);
    } catch (const zmq::error_t& e) {
      throw ZmqSubscriberException("Error disconnecting subscriber " + subscriptionTopic + ": " + e.what());
    }
  }

  // Joins a reader thread that has ended; call with mtx held, not on it.
  void ReapThread() {
    if (readerThread && readerThread->joinable() && readerThread->get_id() != std::this_thread::get_id())
      readerThread->join();
    if (readerThread && !readerThread->joinable()) {
      readerThread.reset();
      threadId = std::thread::id();
    }
  }

  bool ReadOne(std::string& topic, std::string& data) {
    try {
      zmq::message_t first;
      if (!zmqSocket.recv(first, zmq::recv_flags::dontwait)) return false;
      if (!first.more()) {
        topic.clear();
        data.assign(static_cast<const char*>(first.data()), first.size());
        return true;
      }
      zmq::message_t second;
      if (!zmqSocket.recv(second, zmq::recv_flags::dontwait)) return false;
      topic.assign(static_cast<const char*>(first.data()), first.size());
      data.assign(static_cast<const char*>(second.data()), second.size());
      // Frames beyond the second belong to this message; drop them.
      zmq::message_t rest;
      bool more = second.more();
      while (more && zmqSocket.recv(rest, zmq::recv_flags::dontwait)) more = rest.more();
      return true;
    } catch (const zmq::error_t& e) {
      throw ZmqSubscriberException(std::string("Error reading from socket: ") + e.what());
    }
  }

  void ReaderThread(int pipeRead) {
    try {
      while (!readerThreadExit) {
        zmq::pollitem_t items[2] = {{zmqSocket.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, pipeRead, ZMQ_POLLIN, 0}};
        try {
          zmq::poll(items, 2, std::chrono::milliseconds(-1));
        } catch (const zmq::error_t& e) {
          if (e.num() == EINTR) continue;  // a signal is not a reason to stop
          throw;
        }
        if (items[0].revents & ZMQ_POLLIN) {
          try {
            // Everything waiting, so a burst costs one poll.
            NewMessageItem item;
            while (!readerThreadExit && ReadMessage(item.Subscription, item.Data)) NewMessage.Notify(item);
          } catch (const ZmqSubscriberException& e) {
            kv8::log(LOG_ERR, "ZmqSubscriber (%s), read error: %s\n", subscriptionTopic.c_str(), e.what());
          }
        }
        if (items[1].revents & ZMQ_POLLIN) break;
      }
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "ZmqSubscriber (%s) fatal exception: %s\n", subscriptionTopic.c_str(), e.what());
    } catch (...) {
      kv8::log(LOG_ERR, "ZmqSubscriber (%s) fatal exception: %s\n", subscriptionTopic.c_str(), "unknown exception");
    }
    // Every way out disconnects and closes the pipe, so a later Start begins clean.
    std::lock_guard<std::mutex> lk(mtx);
    try {
      Disconnect();
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "ZmqSubscriber (%s) fatal exception: %s\n", subscriptionTopic.c_str(), e.what());
    }
    close(pipeRead);
    close(thread_shutdown_pipe);
    thread_shutdown_pipe = -1;
    readerThreadRunning = false;
    cv.notify_all();
  }

  Mode mode;
  zmq::context_t zmqCtx;
  zmq::socket_t zmqSocket;
  std::string zmqEndpoint;
  std::string subscriptionTopic;
  bool connected = false;
  std::unique_ptr<std::thread> readerThread;
  std::atomic<bool> readerThreadExit{true};
  int thread_shutdown_pipe = -1;
  std::mutex mtx;
  std::condition_variable cv;
  bool readerThreadRunning = false;
  std::thread::id threadId;
  std::atomic<bool> recentMessageOnly{false};
};
