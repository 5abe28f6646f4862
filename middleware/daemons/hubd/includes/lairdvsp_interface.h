#pragma once
// The byte stream of a Bluetooth virtual serial port as an interface: bytes
// of the remote device arrive on a PULL socket, bytes for it leave, cut to
// the MTU, on a PUSH socket. The Bluetooth side owns the other ends.

#include <memory>
#include <string>

#include <zmq.hpp>

#include "interface.h"

namespace lairdVSP {
class Channel;
class Intake;
}

namespace hubd {

class LairdVspBaseInterface : public Interface {
 public:
  // `intake`: the port's count of what it took, kept up to date here.
  LairdVspBaseInterface(zmq::context_t& ctx, const std::string& name, const std::string& rxEndpoint,
                        const std::string& txEndpoint, size_t mtu,
                        std::shared_ptr<lairdVSP::Intake> intake = nullptr);
  // What the port took and this link never read is named with its count:
  // the pipe goes with the link.
  ~LairdVspBaseInterface() override;

  // Asked again by the reader after it has passed on what it read.
  std::vector<ZmqSocket> PollableSockets() override;
  bool IsOpen() override { return true; }
  void Open() override {}
  void Close() override {}
  // One whole message, whatever the buffer's size.
  size_t Read(Bytes& buffer) override;
  // Pieces of at most mtu bytes; stops at the first piece that finds no room.
  size_t Write(const Bytes& buffer) override;

  size_t Mtu() const { return mtu; }

 protected:
  zmq::socket_t rxSocket;
  zmq::socket_t txSocket;
  size_t mtu;
  std::shared_ptr<lairdVSP::Intake> intake;
};

class LairdVspServerInterface : public LairdVspBaseInterface {
 public:
  LairdVspServerInterface(zmq::context_t& ctx, lairdVSP::Channel& server, const std::string& name);
};

}  // namespace hubd
