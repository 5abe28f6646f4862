#pragma once
// Reassembles the chunks of one received file at a time in the update folder
// and checks the finished file's MD5.
//
// The digest is kept as chunks arrive in order, so a file sent in order is
// checked without reading it again; chunks that came otherwise are read
// once. The check runs on a thread of its own: the last chunk's request
// returns at once and the next file's chunks are taken meanwhile, however
// long the check takes. A checked file gets its name in the folder; Settle()
// waits for that before an update looks there.
//
// Only the latest file of a name counts: a file finished while an older one
// of its name still waits for its check replaces that one, so at most one
// file per name waits (six names) besides the one being checked. A name
// whose latest file was not stored loses its older file and stays marked
// until a whole file of it is stored (Unstored): no older file of that
// name, nor the drive's, may stand in for it, however often an update asks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "file_utils.h"
#include "updater.pb.h"

class FileStream {
 public:
  // Ends of chunks remembered per transfer, for the check of a file cut
  // short (beyond, only the last chunk's end is tried).
  static constexpr size_t MAX_CHUNK_ENDS = 65536;
  // How long an update waits for the checks of the files received before it.
  static constexpr std::chrono::seconds SETTLE_LIMIT{300};

  explicit FileStream(std::string storageDir);
  // Checks still running are given up; their files are removed.
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Logs every refusal and storage error; throws only when a file cannot be
  // handed to the check.
  void HandleSendFile(const Updater::SendFile& chunk);

  void Transfer(const std::string& name, uint64_t offset, const std::string& data);
  // Hands the file to the check and returns; what the check finds is logged.
  void CompleteTransfer(const std::string& md5);
  void AbortTransfer();

  // Waits until every file handed to the check is stored or removed. After
  // `limit`, or once `stop` is set (a signal handler's flag, looked at every
  // tenth of a second), the checks still to do are given up (their files
  // removed) and false is returned.
  bool Settle(std::chrono::milliseconds limit = SETTLE_LIMIT, const std::atomic<bool>* stop = nullptr);
  // Files handed to the check and not yet stored or removed.
  size_t Checking() const;
  // The names whose latest file was finished by its sender but not stored
  // (its check failed or was given up, it could not be written), each with
  // why. A name stays until a whole file of it is stored; asking changes
  // nothing.
  std::map<std::string, std::string> Unstored() const;

  // Only the package names and their companions may be written.
  static bool AcceptedName(const std::string& name);
  // The name a file has in the folder while it is received.
  static std::string PartName(const std::string& name);

  bool InProgress() const { return fd >= 0; }
  const std::string& FileName() const { return fileName; }

  // Told by the check of each piece of a file it reads (offset, length)
  // before it reads it; set before the first file is handed over. Tests
  // count and hold the reading here.
  std::function<void(uint64_t, size_t)> beforeCheckRead;

 private:
  struct Check;
  bool OpenFolder();
  void CloseFiles();
  void CheckProc();
  void RunCheck(Check& check);
  void DropCheck(Check& check, const char* why);
  // Removes a check's file; under checkMtx or on the check thread.
  void Discard(Check& check);
  // The latest file of `name` was not stored: the older one goes; under
  // checkMtx.
  void UnstoredLocked(const std::string& name, const std::string& why);
  // A check is done: its file takes its name (`why` empty, and no newer
  // file of the name came meanwhile) or goes.
  void Settled(const Check& check, std::string why);

  std::string storageDir;
  std::string fullFilePath;
  std::string fileName;
  // The folder, opened once; the checks use it too.
  int dirFd = -1;
  int fd = -1;
  bool failed = false;  // a write failed: later chunks of this file are dropped
  // Where the chunks of this transfer ended, and the latest of them: a
  // transfer started again over an abandoned longer one of the same name
  // leaves that one's tail beyond its own end.
  std::set<uint64_t> chunkEnds;
  uint64_t lastEnd = 0;
  // The digest of the file's first `digested` bytes, written in order.
  std::unique_ptr<Md5Digest> digest;
  uint64_t digested = 0;

  // The checks, one after the other on their own thread.
  mutable std::mutex checkMtx;
  std::condition_variable checkCv;
  std::deque<std::unique_ptr<Check>> checks;
  bool checkBusy = false;
  bool checkStop = false;
  std::atomic<bool> giveUp{false};
  std::thread checker;
  uint64_t checkSeq = 0;
  // Per name, the number of its latest finished file, and the names whose
  // latest file was not stored.
  std::map<std::string, uint64_t> latest;
  std::map<std::string, std::string> unstored;
};
