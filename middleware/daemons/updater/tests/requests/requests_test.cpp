// The remote-call table and its server: replies, factory data, bad frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "kv8log.h"
#include "request_deadline.h"
#include "temp_dir.h"
#include "updater_rpc.h"
#include "zmq/zmq_kv8.h"

using namespace updtest;

namespace {

// Drives the updater's remote-call table directly and, in the last test, over a ZeroMQ socket.
// SetUp builds the table on a temporary directory and on hooks that read and write the fixture's
// own fields, so a test steers the table by changing a field and sees its effects in counters,
// recorded commands and files. Requests go in through Execute, and replies come back as a type
// name plus serialized protobuf bytes, which the tests parse again. No real mount or shutdown
// takes place, because the hooks only count or record.
class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((root / "update").c_str(), 0755);
    ::mkdir((root / "config").c_str(), 0755);
    // The table lists no mmcblk device, so the config partition counts as not mounted and
    // SetDeviceData has to run mount first.
    writeFile(root / "mounts", "sysfs /sys sysfs rw 0 0\n");
    status.set_update_ready(true);
    info.SerialNo = 42;
    info.ProductName = "cadrix-000042";
    info.VersionUpdater = kv8::Version(1, 5, 4);
    info.BuildSys = kv8::BuildDate("202501201530");
    UpdaterRequests::Hooks hooks;
    hooks.status = [this] { return status; };
    hooks.sysInfo = [this] { return info; };
    hooks.startUpdate = [this] { ++starts; };
    hooks.shutdown = [this] { ++shutdowns; };
    // Records every command in order and lets only mount fail, through mountCode. The hook reads
    // the field when it is called, so a test can change the result after SetUp. It needs at least
    // one argument, since args[0] is read unchecked.
    hooks.run = [this](const std::vector<std::string>& args) {
      commands.push_back(args);
      return args[0] == "mount" ? mountCode : 0;
    };
    DeviceDataPaths paths;
    paths.configMount = root / "config";
    paths.mountsFile = root / "mounts";
    // No such file is created here; DeviceData first checks the reply without it, then writes it.
    paths.macAddress = root / "address";
    requests = std::make_unique<UpdaterRequests>(hooks, std::make_unique<FileStream>(root / "update"), paths);
  }

  RPCResult call(const std::string& method, const std::string& body = "") {
    return requests->Execute(RPCRequest(method, body));
  }

  // Uses EXPECT rather than ASSERT because ASSERT returns void and cannot stand in a function with
  // a result. After a failed parse the caller therefore still gets a message, possibly an empty
  // one.
  static Updater::RPCError error(const RPCResult& r) {
    Updater::RPCError e;
    EXPECT_EQ(r.Method, "RPCError");
    EXPECT_TRUE(e.ParseFromString(r.Data));
    return e;
  }

  // Members are destroyed in reverse order: requests goes first, while the fields its hooks point
  // to still exist, and the directory goes last.
  TempDir root;
  Updater::RespStatus status;
  SysInfoData info;
  int starts = 0;
  int shutdowns = 0;
  int mountCode = 0;
  std::vector<std::vector<std::string>> commands;
  std::unique_ptr<UpdaterRequests> requests;
};

TEST_F(RequestsTest, MethodReplies) {
  Updater::SendFile chunk;
  chunk.set_filename("fwsystem");
  chunk.set_data("abc");
  // The MD5 of the three bytes "abc", so the chunk's checksum matches its data.
  chunk.set_md5("900150983cd24fb0d6963f7d28e17f72");
  struct Case {
    std::string method;
    std::string body;
    std::string replyType;
    std::string errorText;  // RPCError's message
  };
  // Bodies are broken at the protobuf level: 0a 7f announces a field of 127 bytes with none
  // following, and ff ff ff is a varint that never ends. ShutdownReq succeeds even with a garbage
  // body. In the last row each invalid byte becomes one question mark, three before "Bad" and two
  // after. The literal is split there because B is a hex digit and would otherwise extend the \xaf
  // escape.
  const Case cases[] = {
      {"GetInfoHwSw", "", "RespInfoHwSw", ""},
      {"GetStatus", "", "RespStatus", ""},
      {"GetStatus", "\xff\xff\xff", "RPCError", "Malformed message, request GetStatus"},
      {"SendFile", chunk.SerializeAsString(), "RPCSuccess", ""},
      {"SendFile", "\x0a\x7f", "RPCError", "Malformed message, request SendFile"},
      {"StartUpdate", "", "RPCSuccess", ""},
      {"ShutdownReq", "\xff garbage", "RPCSuccess", ""},
      {"GetDeviceData", "", "RespDeviceData", ""},
      {"Foo", "", "RPCError", "Unknown RPC method Foo"},
      {"getstatus", "", "RPCError", "Unknown RPC method getstatus"},
      // Bytes that are no UTF-8 would make the reply unreadable for the caller.
      {"\xff\xc0\xaf" "Bad\xe2\x82", "", "RPCError", "Unknown RPC method ???Bad??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const RPCResult r = call(c.method, c.body);
    EXPECT_EQ(r.Method, c.replyType);
    if (c.replyType == "RPCError") {
      const Updater::RPCError e = error(r);
      // The one method with invalid bytes comes back in its replaced form, not as it was sent.
      if (c.method[0] != '\xff') {
        EXPECT_EQ(e.reqtype(), c.method);
      } else {
        EXPECT_EQ(e.reqtype(), "???Bad??");
      }
      EXPECT_EQ(e.message(), c.errorText);
    }
    if (c.replyType == "RPCSuccess") {
      Updater::RPCSuccess s;
      ASSERT_TRUE(s.ParseFromString(r.Data));
      EXPECT_EQ(s.reqtype(), c.method);
    }
  }
  // The counts cover the whole table, which holds one StartUpdate and one ShutdownReq row.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(shutdowns, 1);
  // The chunk's RPCSuccess does not prove that the file is in place, so the stream has to settle
  // before the file is read.
  EXPECT_TRUE(requests->Stream().Settle(std::chrono::seconds(10)));
  EXPECT_EQ(readFile(root / "update/fwsystem"), "abc");

  Updater::RespStatus s;
  ASSERT_TRUE(s.ParseFromString(call("GetStatus").Data));
  EXPECT_TRUE(s.update_ready());
  Updater::RespInfoHwSw i;
  ASSERT_TRUE(i.ParseFromString(call("GetInfoHwSw").Data));
  EXPECT_EQ(i.serialno(), 42u);
  EXPECT_EQ(i.hostname(), "cadrix-000042");
  EXPECT_EQ(i.updater_ver_major(), 1u);
  EXPECT_EQ(i.updater_ver_revision(), 4u);
  // 1737387000 is 2025-01-20 15:30 UTC, the value of the build date 202501201530 given in SetUp.
  EXPECT_EQ(i.os_build_date(), 1737387000u);
}

// A request forwarded with a deadline is executed only while its sender
// still waits; past it, nothing happens and the answer says why.
TEST_F(RequestsTest, ForwardedRequestsExpire) {
  struct Case {
    std::string method;
    int timeoutMs;  // given to the forwarder's stamp; negative: given up already
    std::string replyType;
    int starts, shutdowns;
  };
  const Case cases[] = {
      {"StartUpdate", 5000, "RPCSuccess", 1, 0},
      {"StartUpdate", -1, "RPCError", 0, 0},
      {"ShutdownReq", -1, "RPCError", 0, 0},
      {"ShutdownReq", 5000, "RPCSuccess", 0, 1},
      {"Ping", 5000, "Pong", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.timeoutMs));
    // Reset for each row, so the expected counts are those of a single request.
    starts = shutdowns = 0;
    kv8::LogCapture log;
    const RPCResult r = requests->Execute(request_deadline::Stamp(RPCRequest(c.method, ""), c.timeoutMs));
    EXPECT_EQ(r.Method, c.replyType);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(shutdowns, c.shutdowns);
    if (c.replyType == "RPCError") {
      const Updater::RPCError e = error(r);
      EXPECT_EQ(e.reqtype(), c.method);
      EXPECT_EQ(e.message(), "Request expired");
      EXPECT_TRUE(log.contains("RPC: request " + c.method + " not executed, its sender gave up waiting"));
    }
    if (c.replyType == "RPCSuccess") {
      Updater::RPCSuccess ok;
      ASSERT_TRUE(ok.ParseFromString(r.Data));
      EXPECT_EQ(ok.reqtype(), c.method);
    }
  }
  // Only our own stamp counts: other bytes behind a NUL stay part of the name,
  // and so do more digits than a deadline has (19 may not fit its type).
  const std::string stamp("StartUpdate\0expires=", 20);
  // The second value is the current time handed to Split. Deadline 100 still holds at 100 and has
  // expired at 101. The explicit lengths keep the embedded NUL, which would otherwise end the
  // string: 11 + 1 + 8 = 20 for the stamp and 11 + 1 + 5 = 17 for "other". Eighteen nines fit an
  // int64_t, nineteen do not.
  const std::pair<std::string, int64_t> methods[] = {
      {stamp + "100", 100}, {stamp + "100", 101}, {stamp, 0}, {stamp + "1x", 5},
      {std::string("StartUpdate\0other", 17), 5}, {"StartUpdate", 5},
      {stamp + std::string(18, '9'), 5}, {stamp + std::string(19, '9'), 5}, {stamp + std::string(40, '1'), 5}};
  // Row i belongs to methods[i], so both tables must keep the same order. Where the stamp is not
  // accepted, the expected name is the whole input, and it never counts as expired.
  const std::pair<std::string, bool> split[] = {{"StartUpdate", false}, {"StartUpdate", true},
                                                {methods[2].first, false}, {methods[3].first, false},
                                                {methods[4].first, false}, {"StartUpdate", false},
                                                {"StartUpdate", false}, {methods[7].first, false},
                                                {methods[8].first, false}};
  for (size_t i = 0; i < std::size(methods); ++i) {
    const request_deadline::Method m = request_deadline::Split(methods[i].first, methods[i].second);
    EXPECT_EQ(m.name, split[i].first) << i;
    EXPECT_EQ(m.expired, split[i].second) << i;
  }
}

// Outside bytes in a method reach the log escaped: one line, no control
// characters, bounded.
TEST_F(RequestsTest, MethodsLoggedEscaped) {
  kv8::LogCapture log;
  const std::string method = "Foo\nforged line\x1b[2J" + std::string(2000, 'x');
  // The caller gets the method back unchanged, control characters included; only the log line is
  // escaped.
  EXPECT_EQ(error(call(method)).message(), "Unknown RPC method " + method);
  ASSERT_EQ(log.texts(LOG_ERR).size(), 1u);
  const std::string line = log.texts(LOG_ERR)[0];
  // 54 characters: 34 of fixed text, then "Foo?forged line?[2J" with 19 and the first x. Newline
  // and escape each turn into one question mark.
  EXPECT_EQ(line.substr(0, 54), "RPC exception, Unknown RPC method Foo?forged line?[2Jx");
  // The method alone has over 2000 characters, so this holds only if the line is cut.
  EXPECT_LT(line.size(), 600u);
  EXPECT_EQ(line.find_first_of("\x1b\r\n"), std::string::npos);
}

TEST_F(RequestsTest, DeviceData) {
  Updater::RespDeviceData d;
  ASSERT_TRUE(d.ParseFromString(call("GetDeviceData").Data));
  EXPECT_EQ(d.mac_address(), "");
  // Written after the first request, which shows that the address is read anew for each call. The
  // newline is not part of the reply.
  writeFile(root / "address", "00:11:22:33:44:55\n");
  ASSERT_TRUE(d.ParseFromString(call("GetDeviceData").Data));
  EXPECT_EQ(d.mac_address(), "00:11:22:33:44:55");

  Updater::SetDeviceData set;
  set.set_serialno(123);
  set.set_csd(7);
  RPCResult r = call("SetDeviceData", set.SerializeAsString());
  ASSERT_EQ(r.Method, "RespInfoHwSw");
  Updater::RespInfoHwSw i;
  ASSERT_TRUE(i.ParseFromString(r.Data));
  EXPECT_EQ(i.serialno(), 42u);  // the values read at start
  EXPECT_EQ(readFile(root / "config/serialno"), "123\n");
  EXPECT_EQ(readFile(root / "config/hwcsd"), "7\n");
  // The host name is derived from the new serial number, padded to six digits: 123 gives 000123.
  EXPECT_EQ(readFile(root / "config/hostname"), "cadrix-000123\n");
  const std::vector<std::vector<std::string>> expected = {{"mount", "/dev/mmcblk2p3", root / "config"},
                                                          {"umount", root / "config"}};
  EXPECT_EQ(commands, expected);

  // Already mounted: no mount, but unmounted all the same.
  commands.clear();
  // The device is listed under another directory than the configured one, so it is the device that
  // decides whether mount is skipped.
  writeFile(root / "mounts", "/dev/mmcblk2p3 /mnt/config vfat rw 0 0\n");
  EXPECT_EQ(call("SetDeviceData", set.SerializeAsString()).Method, "RespInfoHwSw");
  EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"umount", root / "config"}}));
}

// Factory data that could not be written is an error naming the file.
TEST_F(RequestsTest, DeviceDataFailures) {
  Updater::SetDeviceData set;
  set.set_serialno(123);
  mountCode = 32;
  Updater::RPCError e = error(call("SetDeviceData", set.SerializeAsString()));
  // The 29 characters end at the comma after the device; what follows is left unchecked.
  EXPECT_EQ(e.message().substr(0, 29), "Mount failed, /dev/mmcblk2p3,");

  mountCode = 0;
  commands.clear();
  ::mkdir((root / "config/hwcsd").c_str(), 0755);  // cannot be opened as a file
  e = error(call("SetDeviceData", set.SerializeAsString()));
  EXPECT_EQ(e.reqtype(), "SetDeviceData");
  EXPECT_NE(e.message().find("Error writing file " + root / "config/hwcsd"), std::string::npos) << e.message();
  // The serial number is written before hwcsd, so it stays on the partition although the request
  // as a whole fails.
  EXPECT_EQ(readFile(root / "config/serialno"), "123\n");
  ASSERT_FALSE(commands.empty());
  // The unmount also runs after a failed write, as the last command.
  EXPECT_EQ(commands.back()[0], "umount");
}

// Requests of the wrong shape get the updater's RPCError; the server goes on.
TEST_F(RequestsTest, ServerAnswersBadFrames) {
  zmq::context_t ctx;
  UpdaterRPC server(ctx, "tcp://127.0.0.1:*", *requests);
  // The wildcard lets the system pick a free port, so the real address must be read back. This
  // happens before the serving thread starts, since a ZeroMQ socket must not be used by two
  // threads at once.
  const std::string endpoint = kv8zmq::getEndpointFromSocket(server.GetSocket());
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop)
      if (server.Poll(50)) server.ReadAndExecute();
  });
  zmq::context_t clientCtx;
  // A proper request has two frames, type and body; one is too few and three are too many.
  for (size_t frames : {1u, 3u}) {
    zmq::socket_t req(clientCtx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    // A missing reply ends the wait after five seconds instead of hanging the test.
    req.set(zmq::sockopt::rcvtimeo, 5000);
    req.connect(endpoint);
    for (size_t i = 0; i < frames; ++i)
      req.send(zmq::buffer(std::string("GetStatus")), i + 1 < frames ? zmq::send_flags::sndmore : zmq::send_flags::none);
    zmq::message_t type, body;
    ASSERT_TRUE(req.recv(type));
    ASSERT_TRUE(type.more());
    ASSERT_TRUE(req.recv(body));
    EXPECT_EQ(type.to_string(), "RPCError");
    Updater::RPCError e;
    EXPECT_TRUE(e.ParseFromString(body.to_string()));
    EXPECT_FALSE(e.message().empty());
  }
  ZmqRPCClient client(endpoint);
  EXPECT_EQ(client.ExecuteRPC(RPCRequest("Ping", ""), 5000).Method, "Pong");
  EXPECT_EQ(client.Execute<Updater::RespStatus>(Updater::GetStatus(), 5000).update_ready(), true);
  // The loop sees the flag after at most one 50 ms poll without a request. The join must come
  // before server and ctx leave scope, as the thread uses the server.
  stop = true;
  serve.join();
}

}  // namespace
