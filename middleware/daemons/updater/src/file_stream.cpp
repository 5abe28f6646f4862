#include "file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "file_utils.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "log_text.h"
#include "update_handler.h"
#include "utils/errtext.h"
#include "utils/formatter.h"

std::string FileStream::PartName(const std::string& name) { return "." + name + ".part"; }

FileStream::FileStream(std::string dir) : storageDir(std::move(dir)) {
  // What a previous run left half received is of no use.
  for (const char* base : {UpdateHandler::DISKIMG, UpdateHandler::FWSYSTEM, UpdateHandler::FWUPDATER}) {
    ::unlink((storageDir + "/" + PartName(base)).c_str());
    ::unlink((storageDir + "/" + PartName(std::string(base) + ".md5")).c_str());
  }
}

FileStream::~FileStream() { AbortTransfer(); }

bool FileStream::AcceptedName(const std::string& name) {
  for (const char* base : {UpdateHandler::DISKIMG, UpdateHandler::FWSYSTEM, UpdateHandler::FWUPDATER}) {
    if (name == base || name == std::string(base) + ".md5") return true;
  }
  return false;
}

void FileStream::HandleSendFile(const Updater::SendFile& chunk) {
  const std::string name = LogText(chunk.filename());
  kv8::log(LOG_DEBUG, "FILE-STREAM: [%s] offset=%i, size=%i\n", name.c_str(), static_cast<int>(chunk.offset()),
           static_cast<int>(chunk.size()));
  try {
    if (!AcceptedName(chunk.filename()))
      throw kv8::GenericException("File name not accepted: " + name);
    if (InProgress() && fileName != chunk.filename()) {
      kv8::log(LOG_WARNING, "FILE-STREAM: Previous file transfer of file %s not completed\n", fileName.c_str());
      AbortTransfer();
    }
    Transfer(chunk.filename(), chunk.offset(), chunk.data());
    if (!chunk.hasmore()) CompleteTransfer(chunk.md5());
  } catch (const kv8::GenericException& e) {
    kv8::log(LOG_ERR, "FILE-STREAM: Error %s\n", e.what());
  }
}

void FileStream::Transfer(const std::string& name, uint64_t offset, const std::string& data) {
  if (InProgress() && fileName != name)
    throw kv8::GenericException(Formatter("File transfer of file %s already in progress", fileName.c_str()));
  if (!AcceptedName(name)) throw kv8::GenericException("File name not accepted: " + LogText(name));
  if (!InProgress()) {
    const std::string path = storageDir + "/" + name;
    // The folder and the file are opened without following links, so a link
    // planted in the folder cannot redirect the write.
    dirFd = ::open(storageDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
      throw kv8::GenericException(Formatter("Failed creating file: %s, %s", path.c_str(), kv8::errorText(errno).c_str()));
    // Received under a name of its own: the final name appears only with the
    // complete, checked file, so no update ever takes a half-received one.
    fd = ::openat(dirFd, PartName(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int err = errno;
      ::close(dirFd);
      dirFd = -1;
      throw kv8::GenericException(Formatter("Failed creating file: %s, %s", path.c_str(), kv8::errorText(err).c_str()));
    }
    fileName = name;
    fullFilePath = path;
    failed = false;
    chunkEnds.clear();
  }
  if (failed) return;
  try {
    struct stat st;
    struct statvfs vfs;
    if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &vfs) != 0) throw errno;
    const uint64_t end = offset + data.size();
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // A chunk far beyond the end would claim room it never fills; refuse it.
    if (end > size && end - size > room) throw ENOSPC;
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw n < 0 ? errno : ENOSPC;
      done += static_cast<size_t>(n);
    }
    lastEnd = end;
    if (chunkEnds.size() < MAX_CHUNK_ENDS) chunkEnds.insert(end);
  } catch (int err) {
    failed = true;
    throw kv8::GenericException(
        Formatter("Write file error: %s, file %s", kv8::errorText(err).c_str(), fullFilePath.c_str()));
  }
}

void FileStream::CompleteTransfer(const std::string& md5) {
  if (!InProgress()) return;
  const std::string path = fullFilePath;
  const std::string name = fileName;
  std::string digest;
  int closeErr = 0;
  try {
    digest = MD5Util::FromFd(fd, path);
    struct stat st;
    if (!failed && !digest.empty() && digest != md5 && ::fstat(fd, &st) == 0) {
      // Chunks may come in any order, so a chunk at offset 0 does not start
      // the file afresh: a shorter file sent again over an abandoned longer
      // transfer of its name ends where one of its chunks ended, with the
      // old tail behind it. Cut there, it is the file the digest names.
      std::vector<uint64_t> cuts(chunkEnds.begin(), chunkEnds.lower_bound(static_cast<uint64_t>(st.st_size)));
      if (lastEnd < static_cast<uint64_t>(st.st_size) && !chunkEnds.count(lastEnd)) {
        cuts.insert(std::lower_bound(cuts.begin(), cuts.end(), lastEnd), lastEnd);
      }
      const int64_t cut = MD5Util::MatchingCut(fd, path, cuts, md5);
      if (cut >= 0 && ::ftruncate(fd, cut) == 0) {
        kv8::log(LOG_WARNING, "FILE-STREAM: File %s cut to %lld bytes, the rest was left by an earlier transfer\n",
                 path.c_str(), static_cast<long long>(cut));
        digest = md5;
      }
    }
  } catch (const kv8::GenericException&) {
    digest.clear();
  }
  if (::fsync(fd) != 0 && errno != EINVAL) closeErr = errno;
  if (::close(fd) != 0 && errno != EINTR && !closeErr) closeErr = errno;
  fd = -1;
  const std::string part = PartName(name);
  if (closeErr) {
    ::unlinkat(dirFd, part.c_str(), 0);
    CloseFiles();
    throw std::runtime_error("Error closing file " + path + ": " + kv8::errorText(closeErr));
  }
  if (digest.empty() || digest != md5) {
    ::unlinkat(dirFd, part.c_str(), 0);
    CloseFiles();
    throw kv8::GenericException(
        Formatter("MD5 check failed on file %s, %s, expected %s", path.c_str(), digest.c_str(), LogText(md5).c_str()));
  }
  if (::renameat(dirFd, part.c_str(), dirFd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirFd, part.c_str(), 0);
    CloseFiles();
    throw std::runtime_error("Error storing file " + path + ": " + kv8::errorText(err));
  }
  CloseFiles();
}

void FileStream::AbortTransfer() {
  if (!InProgress()) return;
  ::close(fd);
  fd = -1;
  ::unlinkat(dirFd, PartName(fileName).c_str(), 0);
  CloseFiles();
}

void FileStream::CloseFiles() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (dirFd >= 0) ::close(dirFd);
  dirFd = -1;
  fileName.clear();
  fullFilePath.clear();
  failed = false;
  chunkEnds.clear();
  lastEnd = 0;
}
