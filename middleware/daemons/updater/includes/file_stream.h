#pragma once
// Reassembles the chunks of one received file at a time in the update folder
// and checks the finished file's MD5.

#include <cstdint>
#include <set>
#include <string>

#include "updater.pb.h"

class FileStream {
 public:
  // Ends of chunks remembered per transfer, for the check of a file cut
  // short (beyond, only the last chunk's end is tried).
  static constexpr size_t MAX_CHUNK_ENDS = 65536;

  explicit FileStream(std::string storageDir);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Logs every refusal and storage error; throws only when a finished file
  // cannot be closed or given its name.
  void HandleSendFile(const Updater::SendFile& chunk);

  void Transfer(const std::string& name, uint64_t offset, const std::string& data);
  void CompleteTransfer(const std::string& md5);
  void AbortTransfer();

  // Only the package names and their companions may be written.
  static bool AcceptedName(const std::string& name);
  // The name a file has in the folder while it is received.
  static std::string PartName(const std::string& name);

  bool InProgress() const { return fd >= 0; }
  const std::string& FileName() const { return fileName; }

 private:
  void CloseFiles();

  std::string storageDir;
  std::string fullFilePath;
  std::string fileName;
  int dirFd = -1;
  int fd = -1;
  bool failed = false;  // a write failed: later chunks of this file are dropped
  // Where the chunks of this transfer ended, and the latest of them: a
  // transfer started again over an abandoned longer one of the same name
  // leaves that one's tail beyond its own end.
  std::set<uint64_t> chunkEnds;
  uint64_t lastEnd = 0;
};
