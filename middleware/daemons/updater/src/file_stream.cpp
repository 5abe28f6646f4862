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

struct FileStream::Check {
  std::string name, path, checkName, md5;
  uint64_t seq = 0;
  int fd = -1;
  bool failed = false;
  Md5Digest digest;
  uint64_t digested = 0;
  std::vector<uint64_t> cuts;
};

namespace {

std::string checkPrefix(const std::string& name) { return "." + name + ".check"; }

}  // namespace

FileStream::FileStream(std::string dir) : storageDir(std::move(dir)) {
  // What a previous run left half received or unchecked is of no use.
  std::vector<std::string> names;
  try {
    names = FileUtils::DirectoryListing(storageDir);
  } catch (const kv8::SysException&) {
  }
  for (const auto& entry : names) {
    for (const char* base : {UpdateHandler::DISKIMG, UpdateHandler::FWSYSTEM, UpdateHandler::FWUPDATER}) {
      for (const std::string& name : {std::string(base), std::string(base) + ".md5"}) {
        const std::string check = checkPrefix(name);
        const bool leftover = entry == PartName(name) ||
                              (entry.compare(0, check.size(), check) == 0 && entry.size() > check.size() &&
                               entry.find_first_not_of("0123456789", check.size()) == std::string::npos);
        if (leftover) ::unlink((storageDir + "/" + entry).c_str());
      }
    }
  }
  OpenFolder();
}

bool FileStream::OpenFolder() {
  // Without following links, so a link planted in the folder's place
  // cannot redirect the writes.
  if (dirFd < 0) dirFd = ::open(storageDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return dirFd >= 0;
}

FileStream::~FileStream() {
  AbortTransfer();
  {
    std::lock_guard<std::mutex> lk(checkMtx);
    checkStop = true;
    giveUp = true;
  }
  checkCv.notify_all();
  if (checker.joinable()) checker.join();
  if (dirFd >= 0) ::close(dirFd);
}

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
    // Its sender is done with it: what it finished is not there, and no
    // older file of its name may stand in for it.
    if (!chunk.hasmore() && AcceptedName(chunk.filename())) {
      if (InProgress() && fileName == chunk.filename()) AbortTransfer();
      std::lock_guard<std::mutex> lk(checkMtx);
      UnstoredLocked(chunk.filename(), e.what());
    }
  }
}

void FileStream::Transfer(const std::string& name, uint64_t offset, const std::string& data) {
  if (InProgress() && fileName != name)
    throw kv8::GenericException(Formatter("File transfer of file %s already in progress", fileName.c_str()));
  if (!AcceptedName(name)) throw kv8::GenericException("File name not accepted: " + LogText(name));
  if (!InProgress()) {
    const std::string path = storageDir + "/" + name;
    if (!OpenFolder())
      throw kv8::GenericException(Formatter("Failed creating file: %s, %s", path.c_str(), kv8::errorText(errno).c_str()));
    // Received under a name of its own: the final name appears only with the
    // complete, checked file, so no update ever takes a half-received one.
    // Not following links: one planted in the folder cannot redirect it.
    fd = ::openat(dirFd, PartName(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      throw kv8::GenericException(Formatter("Failed creating file: %s, %s", path.c_str(), kv8::errorText(errno).c_str()));
    fileName = name;
    fullFilePath = path;
    failed = false;
    chunkEnds.clear();
    digest = std::make_unique<Md5Digest>();
    digested = 0;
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
    // The digest follows chunks that come in order. A chunk over what it
    // holds starts it again (a transfer sent anew begins at 0), so what it
    // holds came after any abandoned transfer: the file the sender means
    // never ends inside it.
    if (!data.empty() && offset < digested) {
      digest = std::make_unique<Md5Digest>();
      digested = 0;
    }
    if (offset == digested) {
      digest->Update(data.data(), data.size());
      digested = end;
    }
  } catch (int err) {
    failed = true;
    throw kv8::GenericException(
        Formatter("Write file error: %s, file %s", kv8::errorText(err).c_str(), fullFilePath.c_str()));
  }
}

void FileStream::CompleteTransfer(const std::string& md5) {
  if (!InProgress()) return;
  auto check = std::make_unique<Check>();
  check->name = fileName;
  check->path = fullFilePath;
  check->md5 = md5;
  check->failed = failed;
  check->digest = std::move(*digest);
  check->digested = digested;
  check->cuts.assign(chunkEnds.begin(), chunkEnds.end());
  if (!chunkEnds.count(lastEnd))
    check->cuts.insert(std::lower_bound(check->cuts.begin(), check->cuts.end(), lastEnd), lastEnd);
  std::unique_lock<std::mutex> lk(checkMtx);
  check->seq = ++checkSeq;
  // A name of its own while it is checked: the same file may be sent again
  // meanwhile.
  check->checkName = checkPrefix(fileName) + std::to_string(check->seq);
  if (::renameat(dirFd, PartName(fileName).c_str(), dirFd, check->checkName.c_str()) != 0) {
    const int err = errno;
    const std::string why = "Error storing file " + fullFilePath + ": " + kv8::errorText(err);
    ::unlinkat(dirFd, PartName(fileName).c_str(), 0);
    UnstoredLocked(fileName, why);
    lk.unlock();
    CloseFiles();
    throw std::runtime_error(why);
  }
  check->fd = fd;
  fd = -1;
  // The older file of its name still waiting would only be replaced by this
  // one: it goes now, so a sender that finishes file after file cannot
  // pile up checks, open files and their room.
  for (auto it = checks.begin(); it != checks.end();) {
    if ((*it)->name != check->name) {
      ++it;
      continue;
    }
    kv8::log(LOG_WARNING, "FILE-STREAM: File %s replaced by a newer one before its check\n", (*it)->path.c_str());
    Discard(**it);
    it = checks.erase(it);
  }
  latest[check->name] = check->seq;
  checks.push_back(std::move(check));
  lk.unlock();
  CloseFiles();
  checkCv.notify_all();
  if (!checker.joinable()) checker = std::thread(&FileStream::CheckProc, this);
}

bool FileStream::Settle(std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  std::unique_lock<std::mutex> lk(checkMtx);
  const auto done = [this] { return checks.empty() && !checkBusy; };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= end || (stop && *stop)) break;
    // A signal handler cannot wake the wait: its flag is looked at between
    // short ones.
    Clock::duration wait = end - now;
    if (stop) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(100));
    checkCv.wait_for(lk, wait);
  }
  // The checks left go without a file; the one running stops at its next
  // piece.
  giveUp = true;
  checkCv.notify_all();
  checkCv.wait(lk, done);
  giveUp = false;
  return false;
}

size_t FileStream::Checking() const {
  std::lock_guard<std::mutex> lk(checkMtx);
  return checks.size() + (checkBusy ? 1 : 0);
}

void FileStream::CheckProc() {
  std::unique_lock<std::mutex> lk(checkMtx);
  for (;;) {
    checkCv.wait(lk, [this] { return checkStop || !checks.empty(); });
    if (checks.empty()) return;
    std::unique_ptr<Check> check = std::move(checks.front());
    checks.pop_front();
    checkBusy = true;
    lk.unlock();
    if (giveUp)
      DropCheck(*check, "given up");
    else
      RunCheck(*check);
    lk.lock();
    checkBusy = false;
    checkCv.notify_all();
  }
}

void FileStream::DropCheck(Check& c, const char* why) {
  kv8::log(LOG_WARNING, "FILE-STREAM: Check of file %s %s, the file is removed\n", c.path.c_str(), why);
  Discard(c);
  Settled(c, std::string("its check was ") + why);
}

void FileStream::Discard(Check& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  ::unlinkat(dirFd, c.checkName.c_str(), 0);
}

void FileStream::UnstoredLocked(const std::string& name, const std::string& why) {
  latest[name] = ++checkSeq;
  for (auto it = checks.begin(); it != checks.end();) {
    if ((*it)->name == name) {
      Discard(**it);
      it = checks.erase(it);
    } else {
      ++it;
    }
  }
  unstored[name] = why;
  // The older file is not what its sender sent last.
  ::unlinkat(dirFd, name.c_str(), 0);
}

void FileStream::Settled(const Check& c, std::string why) {
  std::lock_guard<std::mutex> lk(checkMtx);
  // A newer file of its name decides what the name holds; named under the
  // lock, so no file of a name marked meanwhile takes its place.
  const auto it = latest.find(c.name);
  const bool current = it != latest.end() && it->second == c.seq;
  if (current && why.empty() && ::renameat(dirFd, c.checkName.c_str(), dirFd, c.name.c_str()) != 0) {
    const int err = errno;
    why = "it could not be stored: " + kv8::errorText(err);
    kv8::log(LOG_ERR, "FILE-STREAM: Error storing file %s: %s\n", c.path.c_str(), kv8::errorText(err).c_str());
  }
  if (!current || !why.empty()) ::unlinkat(dirFd, c.checkName.c_str(), 0);
  if (!current) return;
  if (why.empty())
    unstored.erase(c.name);
  else
    UnstoredLocked(c.name, why);
}

std::map<std::string, std::string> FileStream::Unstored() const {
  std::lock_guard<std::mutex> lk(checkMtx);
  return unstored;
}

void FileStream::RunCheck(Check& c) {
  MD5Util::Match m;
  try {
    struct stat st;
    if (::fstat(c.fd, &st) != 0) throw kv8::SysException("stat error on file " + c.path);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Chunks may come in any order, so a chunk at offset 0 does not start
    // the file afresh: a shorter file sent again over an abandoned longer
    // transfer of its name ends where one of its chunks ended, with the old
    // tail behind it. Cut there, it is the file the digest names.
    const auto proceed = [this](uint64_t offset, size_t length) {
      if (beforeCheckRead) beforeCheckRead(offset, length);
      return !giveUp;
    };
    m = MD5Util::MatchingLength(c.fd, c.path, std::move(c.digest), c.digested, size,
                                c.failed ? std::vector<uint64_t>() : c.cuts, c.md5, proceed);
    if (m.stopped) {
      DropCheck(c, "given up");
      return;
    }
    if (c.failed) m.length = -1;
    if (m.length >= 0 && static_cast<uint64_t>(m.length) < size) {
      if (::ftruncate(c.fd, m.length) == 0)
        kv8::log(LOG_WARNING, "FILE-STREAM: File %s cut to %lld bytes, the rest was left by an earlier transfer\n",
                 c.path.c_str(), static_cast<long long>(m.length));
      else
        m.length = -1;
    }
  } catch (const kv8::GenericException&) {
    m = MD5Util::Match();
  }
  int closeErr = 0;
  if (::fsync(c.fd) != 0 && errno != EINVAL) closeErr = errno;
  if (::close(c.fd) != 0 && errno != EINTR && !closeErr) closeErr = errno;
  c.fd = -1;
  // Why it is not stored; the last chunk was answered long ago, so the
  // update asks (Unstored).
  std::string why;
  if (closeErr) {
    why = "it could not be written: " + kv8::errorText(closeErr);
    kv8::log(LOG_ERR, "FILE-STREAM: Error closing file %s: %s\n", c.path.c_str(), kv8::errorText(closeErr).c_str());
  } else if (m.length < 0) {
    why = c.failed ? "a chunk of it could not be written" : "its MD5 check failed";
    kv8::log(LOG_ERR, "FILE-STREAM: Error MD5 check failed on file %s, %s, expected %s\n", c.path.c_str(),
             m.whole.c_str(), LogText(c.md5).c_str());
  }
  Settled(c, why);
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
  fileName.clear();
  fullFilePath.clear();
  failed = false;
  chunkEnds.clear();
  lastEnd = 0;
  digest.reset();
  digested = 0;
}
