/*
 * Answers the updater's RPC requests. Execute splits the deadline off the method name, refuses an
 * expired request, answers a ping itself and passes what is left to Dispatch, which picks the
 * handler by name. Handlers report failure by throwing: Execute turns a std::exception into an
 * RPCError reply, so a success reply is built only after the work has returned. The device data
 * path mounts the config partition if needed, writes its files and unmounts it before it reports
 * the outcome.
 */
#include "updater_rpc.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "log_text.h"
#include "request_deadline.h"
#include "serialno.h"
#include "utils/errtext.h"
#include "utils/sysfs.h"
#include "utils/sysutils.h"

namespace {

template <typename Msg>
RPCResult reply(const Msg& msg) {
  // The descriptor's short name has no package, so Updater::RPCSuccess goes out under the method
  // name "RPCSuccess".
  return RPCResult(Msg::descriptor()->name(), msg.SerializeAsString());
}

template <typename Msg>
Msg parse(const RPCRequest& request) {
  Msg msg;
  // Throwing here stops a handler before it acts on a malformed body. Empty Data still parses if
  // the message has no required fields, and leaves defaults.
  if (!msg.ParseFromString(request.Data)) throw UpdaterRPCMalformedMsgException(request.Method);
  return msg;
}

RPCResult success(const std::string& method) {
  Updater::RPCSuccess msg;
  msg.set_reqtype(method);
  return reply(msg);
}

// Writes the whole text and checks every step up to the close.
void writeFile(const std::string& path, const std::string& text) {
  // O_NOFOLLOW makes the open fail if the last path component is a symlink; links in parent
  // directories are still followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw kv8::SysException("Error writing file " + path);
  size_t done = 0;
  // write() may take only part of the text, so the loop resumes at done. An empty text skips it
  // and leaves an empty file.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so ENOSPC is reported for it. The code is saved first
      // because close() may overwrite errno.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      throw kv8::SysException("Error writing file " + path, err);
    }
    done += static_cast<size_t>(n);
  }
  // EINVAL means the file does not support syncing, which is not a failed write.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    throw kv8::SysException("Error writing file " + path, err);
  }
  // Linux releases the descriptor even when close() reports EINTR, so that case is neither retried
  // nor reported.
  if (::close(fd) != 0 && errno != EINTR) throw kv8::SysException("Error writing file " + path);
}

// Schema strings must be UTF-8, or the caller cannot read the reply; a
// sender's bytes that are not are replaced by '?'.
std::string utf8(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte such
    // as 0x80 matches no pattern and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
    if (ok && len > 1) {
      // No overlong forms, surrogates or values beyond U+10FFFF.
      uint32_t cp = c & (0x7f >> len);
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3f);
      static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      // The table is indexed by length. C0 80 decodes to 0, below the two-byte minimum 0x80, and
      // is rejected.
      ok = cp >= minimum[len] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      // Only one byte is consumed, so valid text right after a bad lead byte survives: C3 41
      // becomes "?A".
      out += '?';
      ++i;
    }
  }
  return out;
}

}  // namespace

UpdaterRequests::UpdaterRequests(Hooks h, std::unique_ptr<FileStream> fs, DeviceDataPaths p)
    : hooks(std::move(h)), fileStream(std::move(fs)), paths(std::move(p)) {}

RPCResult UpdaterRequests::ErrorReply(const std::string& method, const std::string& text) {
  Updater::RPCError msg;
  msg.set_reqtype(utf8(method));
  msg.set_message(utf8(text));
  return reply(msg);
}

Updater::RespInfoHwSw UpdaterRequests::InfoReply(const SysInfoData& d) {
  Updater::RespInfoHwSw r;
  r.set_serialno(d.SerialNo);
  r.set_hostname(d.ProductName);
  r.set_csd(d.CSD);
  r.set_app_ver_major(d.VersionApp.major);
  r.set_app_ver_minor(d.VersionApp.minor);
  r.set_app_ver_revision(d.VersionApp.revision);
  r.set_updater_ver_major(d.VersionUpdater.major);
  r.set_updater_ver_minor(d.VersionUpdater.minor);
  r.set_updater_ver_revision(d.VersionUpdater.revision);
  r.set_tu_ver_major(d.VersionTU.major);
  r.set_tu_ver_minor(d.VersionTU.minor);
  r.set_tu_ver_revision(d.VersionTU.revision);
  // Seconds since 1970 of the calendar time taken as UTC; 0 for a date that
  // was not read (the panel shows "unknown").
  r.set_os_build_date(BuildDateSeconds(d.BuildSys));
  r.set_recovery_os_build_date(BuildDateSeconds(d.BuildRecovery));
  return r;
}

RPCResult UpdaterRequests::Execute(const RPCRequest& received) {
  const request_deadline::Method method = request_deadline::Split(received.Method);
  // Rebuilt with the bare name, so that the comparisons in Dispatch match and replies do not carry
  // the deadline.
  const RPCRequest request(method.name, received.Data);
  if (method.expired) {
    kv8::log(LOG_WARNING, "RPC: request %s not executed, its sender gave up waiting\n", LogText(method.name).c_str());
    return ErrorReply(request.Method, "Request expired");
  }
  // A ping forwarded by the serial bridge (the server answers direct ones).
  if (request.Method == "Ping") return RPCResult("Pong", "");
  try {
    return Dispatch(request);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "RPC exception, %s\n", LogText(e.what(), 512).c_str());
    return ErrorReply(request.Method, e.what());
  }
}

RPCResult UpdaterRequests::Dispatch(const RPCRequest& request) {
  const std::string& m = request.Method;
  if (m == "GetInfoHwSw") return reply(InfoReply(hooks.sysInfo()));
  if (m == "GetStatus") {
    // The result is not used; the call only rejects a malformed body before the hook runs.
    parse<Updater::GetStatus>(request);
    return reply(hooks.status());
  }
  if (m == "SendFile") {
    fileStream->HandleSendFile(parse<Updater::SendFile>(request));
    return success(m);
  }
  if (m == "StartUpdate") {
    parse<Updater::StartUpdate>(request);
    kv8::log(LOG_INFO, "RPC: Start update requested\n");
    hooks.startUpdate();
    return success(m);
  }
  if (m == "ShutdownReq") {
    hooks.shutdown();
    return success(m);
  }
  if (m == "GetDeviceData") return reply(GetDeviceData());
  if (m == "SetDeviceData") {
    SetDeviceData(parse<Updater::SetDeviceData>(request));
    // The info is fetched after the write has succeeded; a failed write throws past this line and
    // is answered as an error.
    return reply(InfoReply(hooks.sysInfo()));
  }
  throw kv8::GenericException("Unknown RPC method " + utf8(m));
}

Updater::RespDeviceData UpdaterRequests::GetDeviceData() {
  Updater::RespDeviceData r;
  std::string mac;
  // If the address cannot be read, the field stays unset and the reply is still sent.
  if (sysfs::read(paths.macAddress, mac)) r.set_mac_address(mac);
  return r;
}

void UpdaterRequests::SetDeviceData(const Updater::SetDeviceData& msg) {
  if (!SysUtils::IsMounted(paths.configDevice, paths.mountsFile)) {
    // A non-zero exit code stops here, before any file is written under the mount point.
    const int code = hooks.run({"mount", paths.configDevice, paths.configMount});
    if (code != 0) throw kv8::SysException("Mount failed, " + paths.configDevice, code);
  }
  // Each file is written and flushed before the partition goes away; a file
  // that was not written is reported, not answered as success.
  std::string failure;
  const std::pair<std::string, std::string> files[] = {
      {paths.configMount + "/serialno", std::to_string(msg.serialno()) + "\n"},
      {paths.configMount + "/hwcsd", std::to_string(msg.csd()) + "\n"},
      {paths.configMount + "/hostname", kv8::SerialNo::ProductName(msg.serialno()) + "\n"},
  };
  for (const auto& f : files) {
    try {
      writeFile(f.first, f.second);
    } catch (const kv8::SysException& e) {
      // The loop goes on to the remaining files after a failure, and only the first message is
      // kept for the reply.
      if (failure.empty()) failure = e.what();
    }
  }
  // Comes before the throw below, so a failed write does not skip the unmount. It also runs if the
  // partition was already mounted on entry.
  hooks.run({"umount", paths.configMount});
  if (!failure.empty()) throw kv8::GenericException(failure);
}
