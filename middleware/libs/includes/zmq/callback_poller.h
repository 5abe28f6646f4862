#pragma once
// A poll set over ZeroMQ sockets and file descriptors that hands each
// signalled item to its own callback. One owner thread; no lock.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <zmq.hpp>

class CallbackPoller {
 public:
  // Receives the signalled poll bits (ZMQ_POLLIN, ...) and the user data.
  using callback_t = std::function<void(int, void*)>;

  void AddZmqSocket(zmq::socket_ref socket, int events, void* userData, callback_t callback) {
    EraseSocket(socket.handle());
    internal_data_t item;
    item.socket = socket.handle();
    item.type_is_socket = true;
    item.events = events;
    item.user_data = userData;
    item.cb_f = std::move(callback);
    items.push_back(std::move(item));
    RecreatePollItems();
  }

  void AddFd(int fd, int events, void* userData, callback_t callback) {
    EraseFd(fd);
    internal_data_t item;
    item.fd = fd;
    item.type_is_socket = false;
    item.events = events;
    item.user_data = userData;
    item.cb_f = std::move(callback);
    items.push_back(std::move(item));
    RecreatePollItems();
  }

  void RemoveZmqSocket(zmq::socket_ref socket) {
    EraseSocket(socket.handle());
    RecreatePollItems();
  }

  void RemoveFd(int fd) {
    EraseFd(fd);
    RecreatePollItems();
  }

  size_t Size() const { return items.size(); }

  // Waits at most timeoutMs (negative: no limit), then dispatches. Returns
  // the number of signalled items; messaging errors (EINTR included) throw.
  int Poll(long timeoutMs) {
    if (_pollitems.empty()) {
      // zmq_poll with no items would not wait; keep a bounded wait.
      if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      return 0;
    }
    const int n = zmq::poll(_pollitems.data(), _pollitems.size(), std::chrono::milliseconds(timeoutMs));
    // Callbacks may change the set: the entry's identity is re-checked and
    // the length read again after every call.
    for (size_t i = 0; i < _pollitems.size(); ++i) {
      const short revents = _pollitems[i].revents;
      if (revents == 0) continue;
      _pollitems[i].revents = 0;
      if (i >= items.size() || !items[i].cb_f) continue;
      // Copies: the callback may remove its own item.
      callback_t cb = items[i].cb_f;
      void* user = items[i].user_data;
      const void* sock = items[i].type_is_socket ? items[i].socket : nullptr;
      const int fd = items[i].type_is_socket ? -1 : items[i].fd;
      cb(revents, user);
      // If the callback removed this or an earlier item, the entry at i is
      // now another one; step back so it is looked at (its result is clear).
      if (i < items.size() && (items[i].type_is_socket ? items[i].socket != sock : items[i].fd != fd)) {
        if (i == 0) {
          i = static_cast<size_t>(-1);
        } else {
          --i;
        }
      }
    }
    return n;
  }

 private:
  struct internal_data_t {
    union {
      void* socket;
      int fd;
    };
    bool type_is_socket = false;
    int events = 0;
    void* user_data = nullptr;
    callback_t cb_f;
    internal_data_t() : socket(nullptr) {}
  };

  void EraseSocket(void* handle) {
    for (auto it = items.begin(); it != items.end();) {
      it = (it->type_is_socket && it->socket == handle) ? items.erase(it) : it + 1;
    }
  }
  void EraseFd(int fd) {
    for (auto it = items.begin(); it != items.end();) {
      it = (!it->type_is_socket && it->fd == fd) ? items.erase(it) : it + 1;
    }
  }

  // Keeps the results of entries that survive, so items not yet dispatched
  // in this pass are still served.
  void RecreatePollItems() {
    std::vector<zmq::pollitem_t> fresh;
    fresh.reserve(items.size());
    for (const auto& it : items) {
      zmq::pollitem_t p{};
      if (it.type_is_socket) {
        p.socket = it.socket;
      } else {
        p.fd = it.fd;
      }
      p.events = static_cast<short>(it.events);
      for (const auto& old : _pollitems) {
        if ((it.type_is_socket && old.socket == it.socket) || (!it.type_is_socket && !old.socket && old.fd == it.fd)) {
          p.revents = old.revents;
          break;
        }
      }
      fresh.push_back(p);
    }
    _pollitems.swap(fresh);
  }

  std::vector<internal_data_t> items;
  std::vector<zmq::pollitem_t> _pollitems;
};
