#pragma once
// Installs one update package from a source directory: a disk image, an
// update of the recovery system or of the normal system.

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sys_info.h"
#include "updater_seams.h"
#include "utils/sysutils.h"

class UpdateHandlerException : public std::exception {
 public:
  enum UpdateResult {
    UPDRES_SUCCESS = 0,
    UPDRES_LOWBATTERY = 1,
    UPDRES_NOFILE = 2,
    UPDRES_CHKSUM = 3,
    UPDRES_INVALIDFILE = 4,
    UPDRES_INTERNAL = 5,
  };
  UpdateHandlerException(UpdateResult code, const std::exception& inner);
  ~UpdateHandlerException() override = default;
  const char* what() const noexcept override { return msg.c_str(); }

  UpdateResult errCode;
  std::string msg;
};

// Progress tokens and log text of one line of the update script's output.
struct ScriptLine {
  std::vector<std::pair<int, std::string>> progress;  // percentage, type
  std::string text;                                   // what is left to log
  bool log = false;
};
ScriptLine ScanScriptLine(const std::string& line);

// The MD5 companion: its first line (the expected digest) and the rest.
struct Md5Companion {
  std::string digest;
  std::vector<std::string> notes;
};
// Parses at most MAX_COMPANION_BYTES of companion text.
Md5Companion ParseMd5Companion(const std::string& text);
constexpr size_t MAX_COMPANION_BYTES = 64 * 1024;

// Where the handler works; the defaults are the device's.
struct UpdatePaths {
  std::string unpackDir = "/tmp/updater-unpack";
  std::string backupDir = "/home/root/.backup";
  std::string targetDisk = "/dev/mmcblk2";
  // Empty: the directory of the running program.
  std::string executableDir;
  // What the update script reads: nothing.
  std::string scriptInput = "/dev/null";
};

class UpdateHandler {
 public:
  using UpdateResult = UpdateHandlerException::UpdateResult;
  using ReportProgress = std::function<void(int, const std::string&)>;

  static constexpr const char* DISKIMG = "diskimg.gz";
  static constexpr const char* FWSYSTEM = "fwsystem";
  static constexpr const char* FWUPDATER = "fwupdater";

  explicit UpdateHandler(std::string directory);

  static bool FileExists(const std::string& path);
  static bool UpdateReadyToStart(const std::string& directory);
  static bool CreateUpdaterDir(const std::string& directory);

  std::string FullPath(const std::string& name) const { return directory + "/" + name; }
  void RemoveUpdateFile(const std::string& path);
  void DoReportProgress(int percentage, const std::string& type);
  bool IsRebootRequired(SysUtils::BootDevice& device) const;

  void Execute();

  void VerifyMD5File(const std::string& path);
  void RawCopy(const std::string& image, const std::string& device);
  void ExtractArchive(const std::string& archive, const std::string& destination);
  void CreateUpdaterBackup();
  // The script's environment: ours plus the device's identity.
  std::vector<std::string> ScriptEnvironment(const SysInfoData& info) const;
  void LogSysInfo(const SysInfoData& info);
  void RunUpdateScript(const std::string& script);

  ReportProgress rptProgressFunc;
  UpdatePaths paths;
  CommandRunner run;
  // The unpacking program and its options (the archive comes on its input).
  std::vector<std::string> tarCommand = {"tar", "--no-same-owner", "--no-same-permissions"};
  std::function<SysInfoData()> sysInfo;

 private:
  void ExecuteSteps(const std::string& package);

  std::string directory;
  SysUtils::BootDevice rebootToDevice = SysUtils::BOOT_DEVICE_SD;
  bool rebootRequired = false;
};
