/*
 * Turns a received request into the reply that goes back. UpdaterRPC is the socket side and passes
 * what it receives to UpdaterRequests::Execute, which can equally be called without a socket.
 * Status, device identity, outside programs and the start of an update or shutdown are reached
 * through hooks given at construction.
 */
#pragma once
// The updater's remote calls: the request table (no sockets) and the REP
// server that feeds it.

#include <functional>
#include <memory>
#include <string>

#include "file_stream.h"
#include "sys_info.h"
#include "updater.pb.h"
#include "updater_seams.h"
#include "zmq/zmq_rpc.h"

class UpdaterRPCMalformedMsgException : public ZmqRPCException {
 public:
  // For "SendFile" the text reads "Malformed message, request SendFile".
  explicit UpdaterRPCMalformedMsgException(const std::string& method)
      : ZmqRPCException("Malformed message, request " + method) {}
};

// Where the factory data go and where the network address comes from.
struct DeviceDataPaths {
  std::string configDevice = "/dev/mmcblk2p3";
  std::string configMount = "/mnt/config";
  std::string mountsFile = "/proc/mounts";
  std::string macAddress = "/sys/class/net/eth0/address";
};

class UpdaterRequests {
 public:
  struct Hooks {
    std::function<Updater::RespStatus()> status;
    std::function<SysInfoData()> sysInfo;
    std::function<void()> startUpdate;
    std::function<void()> shutdown;
    CommandRunner run;
  };

  UpdaterRequests(Hooks hooks, std::unique_ptr<FileStream> fileStream, DeviceDataPaths paths = DeviceDataPaths());

  // Every request gets a reply; failures are "RPCError".
  RPCResult Execute(const RPCRequest& request);

  static RPCResult ErrorReply(const std::string& method, const std::string& text);
  static Updater::RespInfoHwSw InfoReply(const SysInfoData& info);

  // Dereferenced unchecked, so the constructor needs a non-null stream; the reference is valid
  // only while this object lives.
  FileStream& Stream() { return *fileStream; }

 private:
  RPCResult Dispatch(const RPCRequest& request);
  Updater::RespDeviceData GetDeviceData();
  void SetDeviceData(const Updater::SetDeviceData& msg);

  Hooks hooks;
  std::unique_ptr<FileStream> fileStream;
  DeviceDataPaths paths;
};

class UpdaterRPC : public ZmqRPC {
 public:
  UpdaterRPC(zmq::context_t& ctx, const std::string& endpoint, UpdaterRequests& requests)
      : ZmqRPC(ctx, endpoint), requests(requests) {}

 protected:
  RPCResult Execute(RPCRequest& request) override { return requests.Execute(request); }
  // Shares ErrorReply with the table, so a client sees one error format from both.
  RPCResult ErrorResult(const std::string& method, const std::string& text) override {
    return UpdaterRequests::ErrorReply(method, text);
  }

 private:
  // Not owned: an owner of both declares the table first, since members are destroyed in reverse
  // order.
  UpdaterRequests& requests;
};
