/*
 * Copies files, creates, lists and removes directories, and computes MD5 digests of data and open
 * files. Removal opens the top directory and then works through descriptors relative to the open
 * parent, staying on the device it started on. For digests, Md5Digest keeps a running state, its
 * Feed adds a range of a file to it, and MD5Util builds whole-file digests and the search for a
 * matching length on top. One pass over a file can be tested at several lengths because reading
 * the digest leaves the running state usable.
 */
#include "file_utils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>

#include "kv8exceptions.h"

// A failure part way throws and leaves what was already written at the destination. The permission
// bits are copied last, and a failure there is not reported.
void FileUtils::CopyFile(const std::string& source, const std::string& destination, bool append) {
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) throw kv8::SysException("Error reading from file " + source);
  std::ofstream out(destination, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out.is_open()) throw kv8::SysException("Error writing to file " + destination);
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail bit, yet gcount still holds its
    // bytes, so they are written before the loop tests the stream again.
    if (in.gcount() > 0) out.write(buf, in.gcount());
  }
  if (in.bad()) throw kv8::SysException("Error reading from file " + source);
  out.flush();
  if (!out) throw kv8::SysException("Error writing to file " + destination);
  out.close();
  if (out.fail()) throw kv8::SysException("Error writing to file " + destination);
  struct stat st;
  if (::stat(source.c_str(), &st) == 0) ::chmod(destination.c_str(), st.st_mode & 07777);
}

void FileUtils::CreateDirectory(const std::string& path, mode_t mode) {
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts one past the last slash, so a leading one yields no empty prefix: "/a/b"
    // gives "/a", then "/a/b" when no slash is left.
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), mode) != 0) {
      const int err = errno;
      // EEXIST is also reported for a plain file, hence the second test. It follows links, so a
      // link to a directory counts as one.
      if (err == EEXIST && IsDirectory(prefix)) continue;
      throw kv8::SysException("Failed creating directory " + prefix, err);
    }
  }
}

bool FileUtils::IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> FileUtils::DirectoryListing(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) throw kv8::SysException("Unable to open directory " + path);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

namespace {

// Removes everything below the open directory `dirFd` (which it closes).
void removeBelow(int dirFd, const std::string& dirPath, dev_t device) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    const int err = errno;
    ::close(dirFd);
    throw kv8::SysException("Cannot remove file or directory " + dirPath, err);
  }
  // The stream now owns dirFd: closing it closes the descriptor, which stays valid for the *at
  // calls below until this function returns.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const auto& name : names) {
    const std::string entry = dirPath + "/" + name;
    struct stat st;
    // A symbolic link is examined itself, so it is unlinked below and its target is left
    // untouched.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw kv8::SysException("Cannot remove file or directory " + entry);
    }
    if (S_ISDIR(st.st_mode)) {
      // Another file system mounted here is left alone, and so is the mount point.
      if (st.st_dev != device) continue;
      const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        throw kv8::SysException("Cannot remove file or directory " + entry);
      }
      removeBelow(sub, entry, device);
      // ENOENT counts as success, as the entry is gone either way. A directory still holding a
      // skipped mount point is not empty, so this throws.
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        throw kv8::SysException("Failed to remove " + entry);
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw kv8::SysException("Failed to remove " + entry);
    }
  }
}

}  // namespace

// A missing path counts as done, while a symbolic link as the last step of the path is an error.
// With removeDirectory false the directory is emptied but kept.
void FileUtils::_removeDirectory(const std::string& path, bool removeDirectory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw kv8::SysException("Failed opening directory " + path);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw kv8::SysException("Failed opening directory " + path, err);
  }
  removeBelow(fd, path, st.st_dev);
  if (removeDirectory && ::rmdir(path.c_str()) != 0 && errno != ENOENT)
    throw kv8::SysException("Error removing directory " + path);
}

namespace {

void freeCtx(EVP_MD_CTX* c) { EVP_MD_CTX_free(c); }

// Pieces a digest reads a file in.
constexpr size_t READ_PIECE = 1 << 20;

}  // namespace

Md5Digest::Md5Digest() : ctx(EVP_MD_CTX_new(), freeCtx) {
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw kv8::GenericException("MD5 not available");
}

void Md5Digest::Update(const void* data, size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }

// Finalizing ends a context, so it is done on a copy and Update may go on afterwards. The result
// is lowercase, high half of each byte first: 0xaf gives "af".
std::string Md5Digest::Hex() const {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), freeCtx);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &len) != 1)
    return "";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Returns the offset reached, which is below `end` when the file ended early or `proceed` said no.
// pread leaves the descriptor's own position alone.
uint64_t Md5Digest::Feed(int fd, const std::string& pathForErrors, uint64_t offset, uint64_t end,
                         const Proceed& proceed) {
  // The inner min keeps the subtraction from wrapping when offset lies beyond end; the buffer is
  // then empty and the loop never runs.
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(READ_PIECE, end - std::min(offset, end))));
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - offset));
    if (proceed && !proceed(offset, want)) break;
    const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw kv8::SysException("Error reading from file " + pathForErrors);
    }
    if (n == 0) break;
    Update(buf.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return offset;
}

std::string MD5Util::FromFd(int fd, const std::string& pathForErrors) {
  Md5Digest d;
  d.Feed(fd, pathForErrors, 0, UINT64_MAX);
  return d.Hex();
}

// `digest` must already cover the first `digested` bytes, and `cuts` must ascend. With digested
// 100, cuts 50, 100, 300 and size 400, the lengths tried are 100 (nothing read), 300 and 400. The
// first match wins, and the comparison is case-sensitive.
MD5Util::Match MD5Util::MatchingLength(int fd, const std::string& pathForErrors, Md5Digest digest,
                                       uint64_t digested, uint64_t size, const std::vector<uint64_t>& cuts,
                                       const std::string& md5, const Md5Digest::Proceed& proceed) {
  Match m;
  const Md5Digest::Proceed go = [&](uint64_t offset, size_t length) {
    // Feed returns short both when stopped and at the end of the file; this flag tells the two
    // apart.
    m.stopped = proceed && !proceed(offset, length);
    return !m.stopped;
  };
  // The ends beyond what was digested, the whole length last.
  std::vector<uint64_t> lengths;
  for (const uint64_t c : cuts)
    if (c >= digested && c < size) lengths.push_back(c);
  lengths.push_back(size);
  uint64_t at = digested;
  for (const uint64_t length : lengths) {
    // A length behind the current position cannot be tested, since a digest cannot be wound back.
    if (length < at) continue;
    at = digest.Feed(fd, pathForErrors, at, length, go);
    if (m.stopped) return m;
    if (at < length) break;  // the file ends before
    const std::string hex = digest.Hex();
    if (length == size) m.whole = hex;
    if (hex == md5) {
      m.length = static_cast<int64_t>(length);
      return m;
    }
  }
  return m;
}

std::string MD5Util::FromFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error opening file " + path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw kv8::SysException("stat error on file " + path, err);
  }
  // The caller expects a long read ahead; let the kernel know.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // FromFd does not close the descriptor, so both the normal and the throwing path do it here.
  try {
    std::string digest = FromFd(fd, path);
    ::close(fd);
    return digest;
  } catch (...) {
    ::close(fd);
    throw;
  }
}
