#pragma once
// File helpers of the updater and the MD5 digest of a file.

#include <sys/types.h>

#include <cstdint>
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

class MD5Util {
 public:
  // 32 lowercase hexadecimal digits.
  static std::string FromFile(const std::string& path);
  // Digest of everything in an open file, read from offset 0.
  static std::string FromFd(int fd, const std::string& pathForErrors);
  // The first of `lengths` (ascending) at which the open file, cut there,
  // has the digest `md5`; -1 when there is none. One pass over the file.
  static int64_t MatchingCut(int fd, const std::string& pathForErrors, const std::vector<uint64_t>& lengths,
                             const std::string& md5);
};
