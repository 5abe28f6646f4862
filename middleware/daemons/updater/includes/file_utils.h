#pragma once
// File helpers of the updater and the MD5 digest of a file.

#include <openssl/types.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileUtils {
 public:
  // Copies all bytes, then gives the destination the source's permission bits.
  static void CopyFile(const std::string& source, const std::string& destination, bool append);
  // Creates each missing directory of the path, parents first.
  static void CreateDirectory(const std::string& path, mode_t mode);
  static bool IsDirectory(const std::string& path);
  // Names in the directory except "." and "..".
  static std::vector<std::string> DirectoryListing(const std::string& path);
  static void RemoveDirectory(const std::string& path) { _removeDirectory(path, true); }
  static void RemoveDirectoryContent(const std::string& path) { _removeDirectory(path, false); }

 private:
  // Never follows links and never leaves the file system of `path`.
  static void _removeDirectory(const std::string& path, bool removeDirectory);
};

// An MD5 digest fed piece by piece; its value can be read at any point and
// more fed after.
class Md5Digest {
 public:
  Md5Digest();
  Md5Digest(Md5Digest&&) noexcept = default;
  Md5Digest& operator=(Md5Digest&&) noexcept = default;

  void Update(const void* data, size_t size);
  // Asked before each piece of a file is read (its offset and length); no
  // stops the reading.
  using Proceed = std::function<bool(uint64_t, size_t)>;
  // Feeds the open file's bytes from `offset` up to `end`; returns where the
  // reading ended (the file's end, or where `proceed` said no).
  uint64_t Feed(int fd, const std::string& pathForErrors, uint64_t offset, uint64_t end,
                const Proceed& proceed = nullptr);
  // 32 lowercase hexadecimal digits of what went in so far.
  std::string Hex() const;

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx;
};

class MD5Util {
 public:
  // 32 lowercase hexadecimal digits.
  static std::string FromFile(const std::string& path);
  // Digest of everything in an open file, read from offset 0.
  static std::string FromFd(int fd, const std::string& pathForErrors);

  struct Match {
    int64_t length = -1;  // where the file has the digest; -1: nowhere
    std::string whole;    // the digest of the whole file, when it was read
    bool stopped = false; // `proceed` said no
  };
  // Where the open file of `size` bytes has the digest `md5`: at its whole
  // length, or at one of `cuts` (ascending) not below `digested`. `digest`
  // holds the digest of its first `digested` bytes; only what lies beyond
  // them is read, once.
  static Match MatchingLength(int fd, const std::string& pathForErrors, Md5Digest digest, uint64_t digested,
                              uint64_t size, const std::vector<uint64_t>& cuts, const std::string& md5,
                              const Md5Digest::Proceed& proceed = nullptr);
};
