#pragma once
// Bridges the USB gadget serial port to the updater: each received frame is
// a remote call on the request port, its reply goes back as a frame, and the
// updater's events go out as frames too.

#include <memory>
#include <string>
#include <thread>

#include "serial_protocol.h"
#include "update_sources.h"

class ZmqRPCClient;

class SerialHandler : public UpdateSource {
 public:
  SerialHandler(std::string devicePath, std::string rpcEndpoint, std::string evtEndpoint, int writeTimeoutMs = 3000);
  ~SerialHandler() override;

  void Start() override;
  void Stop() override;

  // Writes the whole frame; throws kv8::GenericException (frame too long) or
  // kv8::SysException (write error, no room before the deadline).
  void SendProtobufMsg(int fd, const std::string& type, const std::string& data);
  void ParseIncomingData(int fd, uint8_t byte);

 private:
  void ThreadProc();
  int OpenPort();

  std::string devicePath;
  std::string rpcEndpoint;
  std::string evtEndpoint;
  int writeTimeoutMs;
  int ctrlfd[2] = {-1, -1};
  int portFd = -1;
  bool portLost = false;  // the frame boundary was lost: reopen
  std::unique_ptr<std::thread> t;
  std::unique_ptr<ZmqRPCClient> rpcClient;
  SerialProtocol serialProto;
};
