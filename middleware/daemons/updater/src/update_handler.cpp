/*
 * Installs an update found in one folder: a disk image written straight to a device, or an updater
 * or system package that is unpacked and whose script is run. Execute picks the file, checks it
 * against its .md5 companion before anything is written, and reports progress through
 * rptProgressFunc. Failures leave Execute as UpdateHandlerException with a result code, and the
 * file concerned is removed on success and on failure alike. After a package has succeeded,
 * IsRebootRequired tells the caller that a reboot is needed and from which device.
 */
#include "update_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include "archive_check.h"
#include "file_utils.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "log_text.h"
#include "utils/formatter.h"

// The code goes into the text as well, so a log line shows it: code 3 gives "[Error:3] " followed
// by the inner message.
UpdateHandlerException::UpdateHandlerException(UpdateResult code, const std::exception& inner)
    : errCode(code), msg(std::string(Formatter("[Error:%i] ", static_cast<int>(code))) + inner.what()) {}

namespace {

using UHE = UpdateHandlerException;

// How often a running update script is looked at, and how long its output is
// still read once it has exited.
constexpr int SCRIPT_POLL_MS = 100;
constexpr int SCRIPT_DRAIN_MS = 2000;

// std::stoi's reading: leading blanks, a sign, digits; the rest ignored.
bool toInt(const std::string& text, int* out) {
  // The result is written to *out only on success. Text such as "info" or a lone "-" returns
  // false.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Checked at each digit, so a long run of digits cannot overflow the long long. One more than
    // INT_MAX is let through here because "-2147483648" is still a valid int.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

// Splits a script line into progress marks and text to log. "[50] Copying" gives progress 50 with
// an empty type and the text " Copying"; "[a:10][b:20]" gives two marks and no text. A bracket
// without a number, such as "[info]", is left as ordinary text.
ScriptLine ScanScriptLine(const std::string& line) {
  ScriptLine out;
  size_t textStart = 0;
  size_t start = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '[') {
      // A further '[' restarts the token, so in "[x[40]" the mark is 40.
      start = i;
    } else if (line[i] == ']' && start != std::string::npos && i - start > 1) {
      const std::string token = line.substr(start + 1, i - start - 1);
      start = std::string::npos;
      const size_t colon = token.find(':');
      const std::string type = colon == std::string::npos ? std::string() : token.substr(0, colon);
      const std::string value = colon == std::string::npos ? token : token.substr(colon + 1);
      int percent;
      if (!toInt(value, &percent)) continue;
      // A number outside 0 to 100 is not reported, yet its bracket is still cut from the text.
      if (percent >= 0 && percent <= 100) out.progress.emplace_back(percent, type);
      textStart = i + 1;
    }
  }
  out.text = line.substr(textStart);
  // A line that holds only marks leaves nothing, or just its newline, and makes no log entry.
  out.log = !out.text.empty() && out.text[0] != '\n';
  return out;
}

// The first line is the digest and the others are notes for the log. "abc\nv1\n" gives the digest
// "abc" and one note "v1": the last newline adds no empty note.
Md5Companion ParseMd5Companion(const std::string& input) {
  const std::string text = input.substr(0, MAX_COMPANION_BYTES);
  Md5Companion c;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (first)
      c.digest = line;
    else
      c.notes.push_back(line);
    first = false;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return c;
}

// Both defaults act on the real system; a caller may replace them before Execute, as
// execute_update does.
UpdateHandler::UpdateHandler(std::string dir)
    : run(SystemCommandRunner()), sysInfo(&SysInfo::Instance), directory(std::move(dir)) {}

// Follows symbolic links, so a link to a regular file counts, while a directory or a FIFO does
// not.
bool UpdateHandler::FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for the packages only. A missing .md5 companion shows up later, when VerifyMD5File fails.
bool UpdateHandler::UpdateReadyToStart(const std::string& dir) {
  return FileExists(dir + "/" + DISKIMG) || FileExists(dir + "/" + FWSYSTEM) || FileExists(dir + "/" + FWUPDATER);
}

bool UpdateHandler::CreateUpdaterDir(const std::string& dir) {
  try {
    FileUtils::CreateDirectory(dir, 0755);
    return true;
  } catch (const kv8::SysException& e) {
    kv8::log(LOG_ERR, "Creating updater directory failed: %s\n", e.what());
    return false;
  }
}

// Results are ignored, so it does no harm if either file is already gone.
void UpdateHandler::RemoveUpdateFile(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + ".md5").c_str());
}

void UpdateHandler::DoReportProgress(int percentage, const std::string& type) {
  if (rptProgressFunc) rptProgressFunc(percentage, type);
}

// Leaves device untouched when no reboot is needed, so the caller must look at the return value
// first.
bool UpdateHandler::IsRebootRequired(SysUtils::BootDevice& device) const {
  if (rebootRequired) device = rebootToDevice;
  return rebootRequired;
}

// A disk image comes before an updater package, and that before a system package. Only the chosen
// file is removed, so a system package lying next to an updater package stays for a later run.
void UpdateHandler::Execute() {
  // Reset at the start, so that a handler used again does not report the reboot of an earlier run.
  rebootRequired = false;
  rebootToDevice = SysUtils::BOOT_DEVICE_SD;
  kv8::log(LOG_INFO, "Update source directory: %s\n", directory.c_str());

  const std::string image = FullPath(DISKIMG);
  if (FileExists(image)) {
    kv8::log(LOG_INFO, "Disk image detected\n");
    try {
      LogSysInfo(sysInfo());
      DoReportProgress(0, "");
      VerifyMD5File(image);
      RawCopy(image, paths.targetDisk);
      DoReportProgress(100, "");
      RemoveUpdateFile(image);
    } catch (const UHE&) {
      // Once the file is gone, UpdateReadyToStart no longer finds it and the failed image is not
      // offered again.
      RemoveUpdateFile(image);
      throw;
    } catch (const std::exception& e) {
      RemoveUpdateFile(image);
      throw UHE(UHE::UPDRES_INTERNAL, e);
    }
    // rebootRequired is still false here: a raw copy asks for no reboot.
    return;
  }

  const bool updater = FileExists(FullPath(FWUPDATER));
  if (!updater && !FileExists(FullPath(FWSYSTEM)))
    throw UHE(UHE::UPDRES_NOFILE, kv8::GenericException("No update files"));
  const std::string package = FullPath(updater ? FWUPDATER : FWSYSTEM);
  try {
    if (updater) {
      kv8::log(LOG_INFO, "Updater update file detected\n");
      rebootToDevice = SysUtils::BOOT_DEVICE_SD;
      // Has to succeed before the backup is made and the script runs; otherwise the update ends
      // here with an internal error.
      const int code = run({"mount", "/", "-o", "remount,rw"});
      if (code != 0) throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Remounting rootfs rw failed", code));
      CreateUpdaterBackup();
    } else {
      kv8::log(LOG_INFO, "System update file detected\n");
      // A system package is followed by a boot from the eMMC, an updater package by one from the
      // SD card.
      rebootToDevice = SysUtils::BOOT_DEVICE_EMMC;
    }
    ExecuteSteps(package);
  } catch (const UHE&) {
    RemoveUpdateFile(package);
    throw;
  } catch (const std::exception& e) {
    RemoveUpdateFile(package);
    throw UHE(UHE::UPDRES_INTERNAL, e);
  }
}

// The order matters: nothing is unpacked before the checksum matches, and the script comes from
// the folder just unpacked. A step that fails throws, which skips the rest and leaves the clean-up
// to Execute.
void UpdateHandler::ExecuteSteps(const std::string& package) {
  LogSysInfo(sysInfo());
  DoReportProgress(0, "");
  VerifyMD5File(package);
  ExtractArchive(package, paths.unpackDir);
  RunUpdateScript(paths.unpackDir + "/update.sh");
  DoReportProgress(100, "");
  // Reached only when the script ended with status 0, so a failed update asks for no reboot.
  rebootRequired = true;
  RemoveUpdateFile(package);
}

// Compares the file's MD5 with the first line of its companion. A companion that is missing, empty
// or not a regular file gives UPDRES_INVALIDFILE, and a digest that differs gives UPDRES_CHKSUM.
void UpdateHandler::VerifyMD5File(const std::string& path) {
  kv8::log(LOG_INFO, "Verifying MD5, file %s\n", path.c_str());
  const std::string companionPath = path + ".md5";
  // Non-blocking open: a FIFO in the folder must not hold up the update.
  const int fd = ::open(companionPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw UHE(UHE::UPDRES_INVALIDFILE, kv8::SysException("Failed reading md5 from file " + companionPath));
  std::string text;
  struct stat st;
  // Asks the open descriptor rather than the path, so the answer is about the very file that is
  // read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw UHE(UHE::UPDRES_INVALIDFILE, kv8::SysException("Failed reading md5 from file " + companionPath, EINVAL));
  }
  char buf[4096];
  // The last block may run past the limit by less than one buffer; ParseMd5Companion cuts the text
  // to size.
  while (text.size() < MAX_COMPANION_BYTES) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file, and what was read so far is used.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.empty())
    throw UHE(UHE::UPDRES_INVALIDFILE, kv8::SysException("Failed reading md5 from file " + companionPath, ENODATA));
  const Md5Companion companion = ParseMd5Companion(text);
  // The companion's lines come from the drive: escaped, they make no line
  // of their own in the log.
  const std::string expected = LogText(companion.digest, companion.digest.size());
  kv8::log(LOG_INFO, "File version info, file %s:\n", companionPath.c_str());
  kv8::log(LOG_INFO, "  md5:%s\n", expected.c_str());
  for (const auto& note : companion.notes) kv8::log(LOG_INFO, "  %s\n", LogText(note, note.size()).c_str());

  std::string digest;
  try {
    digest = MD5Util::FromFile(path);
  } catch (const kv8::GenericException& e) {
    // Being unable to compute the digest is kept apart from a mismatch, which has its own code.
    throw UHE(UHE::UPDRES_INTERNAL, e);
  }
  kv8::log(LOG_INFO, "File %s, MD5 '%s'\n", path.c_str(), digest.c_str());
  // The comparison uses the raw line, not the escaped copy. It is exact: capital hex digits where
  // digest has small ones, or a trailing blank or carriage return, make it fail.
  if (digest != companion.digest)
    throw UHE(UHE::UPDRES_CHKSUM, kv8::GenericException("MD5 check failed on file " + path + ", md5 " + digest +
                                                        ", expected " + expected));
}

// Writes the image to the device block by block, unpacking it on the way if it is gzip data; zlib
// passes plain files through unchanged. The device is written as the data is read, so an error
// found late leaves it partly overwritten.
void UpdateHandler::RawCopy(const std::string& image, const std::string& device) {
  constexpr unsigned BUFSIZE = 8192;
  kv8::log(LOG_INFO, "Raw copy %s to %s\n", image.c_str(), device.c_str());
  struct stat st;
  // The size as stored, compressed or not, which is what the percentage below is measured against.
  const off_t fileSize = ::stat(image.c_str(), &st) == 0 ? st.st_size : 0;

  gzFile gz = gzopen(image.c_str(), "rb");
  if (!gz) throw UHE(UHE::UPDRES_INVALIDFILE, kv8::SysException("Error opening file " + image));
  std::unique_ptr<gzFile_s, int (*)(gzFile)> gzGuard(gz, gzclose_r);
  // zlib accepts a new buffer size only before the first read, so this comes ahead of the peek.
  if (gzbuffer(gz, BUFSIZE) != 0)
    throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error setting zlib buffer size"));
  // zlib decides plain or compressed at the first read; peek one byte.
  const int first = gzgetc(gz);
  // The byte is pushed back so the copy starts at the beginning. An empty file gives -1 and has
  // nothing to push back.
  if (first >= 0) gzungetc(first, gz);
  kv8::log(LOG_INFO, "File size: %i %s\n", static_cast<int>(fileSize), gzdirect(gz) ? "" : "(compressed)");

  const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error opening block device " + device));
  // Tracks who still owes the close, so that the catch block cannot close the descriptor twice.
  bool fdOpen = true;
  auto closeFd = [&]() {
    if (fdOpen) ::close(fd);
    fdOpen = false;
  };
  try {
    char buf[BUFSIZE];
    int lastPercent = -1;
    for (;;) {
      const int n = gzread(gz, buf, BUFSIZE);
      if (n < 0) throw UHE(UHE::UPDRES_INVALIDFILE, kv8::SysException("Error reading from file " + image, EIO));
      if (n == 0) break;
      size_t done = 0;
      // write may take only part of the block; the rest is offered again from where it stopped.
      while (done < static_cast<size_t>(n)) {
        const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
          throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error writing to block device " + device,
                                                          w < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(w);
      }
      // gzoffset is the position in the stored file, not in the unpacked data, so it fits
      // fileSize: offset 250 of 1000 gives 25 percent. An unknown or zero size reports 100.
      const float consumed = static_cast<float>(gzoffset(gz));
      const int percent = fileSize > 0 ? static_cast<int>(consumed / static_cast<float>(fileSize) * 100.0f) : 100;
      // Many blocks fall within one percent of a large image, so only a change is reported.
      if (percent != lastPercent) {
        lastPercent = percent;
        DoReportProgress(percent, "diskimg");
      }
    }
    // Late write errors surface at flush and close; they must not pass as success.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
      throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error writing to block device " + device));
    // Cleared before the close: even when close fails the descriptor must not be closed again, as
    // its number may already belong to another file.
    fdOpen = false;
    if (::close(fd) != 0 && errno != EINTR)
      throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error writing to block device " + device));
  } catch (...) {
    closeFd();
    throw;
  }
  // Released from the guard to be closed just once, and closed by hand to get the result. A gzip
  // file that breaks off midway shows up here as an error other than Z_ERRNO, although the reads
  // above ended normally.
  const int result = gzclose_r(gzGuard.release());
  if (result == Z_ERRNO)
    throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error while decompressing file " + image));
  if (result != Z_OK) throw UHE(UHE::UPDRES_INVALIDFILE, kv8::GenericException("Error decompressing file " + image));
}

// Empties the unpack folder and unpacks the archive into it. All failures here count as internal
// errors, including an archive that cannot be unpacked.
void UpdateHandler::ExtractArchive(const std::string& archive, const std::string& destination) {
  kv8::log(LOG_DEBUG, "Extracting archive, file %s\n", archive.c_str());
  kv8::log(LOG_DEBUG, "Dest. directory: %s\n", destination.c_str());
  try {
    // Unpack only into a real folder of our own: a link or file put in its
    // place would steer the archive elsewhere.
    struct stat st;
    // A path that does not exist fails lstat and passes; the folder is then created below.
    if (::lstat(destination.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(destination.c_str()) != 0)
      throw kv8::SysException("Failed to remove " + destination);
    // Leftovers of an earlier package go first, or an old update.sh could run when the new archive
    // has none.
    FileUtils::RemoveDirectoryContent(destination);
    FileUtils::CreateDirectory(destination, 0755);
  } catch (const kv8::SysException& e) {
    throw UHE(UHE::UPDRES_INTERNAL, e);
  }
  // Whatever tar unpacks it, no member may land outside the folder: each
  // block is checked on its way from xz to tar.
  int code;
  try {
    code = UnpackChecked(archive, destination, tarCommand);
  } catch (const kv8::SysException& e) {
    throw UHE(UHE::UPDRES_INTERNAL, e);
  }
  if (code != 0)
    throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Failed extracting tar archive " + archive, code));
}

// Copies the updater's own files to the backup folder. A failure with a kv8::SysException is only
// logged, so the update goes on without a complete backup.
void UpdateHandler::CreateUpdaterBackup() {
  const std::string source = paths.executableDir.empty() ? SysUtils::ExecutableDirectory() : paths.executableDir;
  const std::string& target = paths.backupDir;
  // When the updater runs from the backup itself, the removal below would delete the files it is
  // meant to copy.
  if (source == target) return;
  try {
    kv8::log(LOG_INFO, "Creating updater backup\n");
    FileUtils::RemoveDirectory(target);
    FileUtils::CreateDirectory(target, 0755);
    for (const auto& name : FileUtils::DirectoryListing(source)) {
      // Skips "." and ".." along with hidden files.
      if (name.empty() || name[0] == '.') continue;
      const std::string from = source + "/" + name;
      // Subdirectories are left out, so the backup is one flat folder.
      if (FileUtils::IsDirectory(from)) continue;
      const std::string to = target + "/" + name;
      kv8::log(LOG_DEBUG, "Backup %s -> %s\n", from.c_str(), to.c_str());
      FileUtils::CopyFile(from, to, false);
    }
  } catch (const kv8::SysException& e) {
    kv8::log(LOG_ERR, "Error creating updater backup copy: %s\n", e.what());
  }
}

// Returns the inherited environment with the system details put in place of entries of the same
// name.
std::vector<std::string> UpdateHandler::ScriptEnvironment(const SysInfoData& info) const {
  const std::vector<std::pair<std::string, std::string>> ours = {
      {"SERIALNO", std::to_string(info.SerialNo)},
      {"VERSION_APP", info.VersionApp.to_string()},
      {"VERSION_TU", info.VersionTU.to_string()},
      {"VERSION_UPDATER", info.VersionUpdater.to_string()},
      {"BUILDDATE", info.BuildSys.to_string()},
      {"RECOVERY_BUILDDATE", info.BuildRecovery.to_string()},
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" is part of the comparison: with SERIALNO among ours, an inherited "SERIALNO=1" is
    // dropped but "SERIALNO_OLD=1" stays.
    for (const auto& kv : ours)
      if (entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& kv : ours) env.push_back(kv.first + "=" + kv.second);
  return env;
}

// Unlike SysInfo::Log, this leaves out the serial number.
void UpdateHandler::LogSysInfo(const SysInfoData& d) {
  kv8::log(LOG_INFO, "System info:\n");
  kv8::log(LOG_INFO, "  CSD..........: %03i\n", static_cast<int>(d.CSD));
  kv8::log(LOG_INFO, "  Application..: %s\n", d.VersionApp.to_string().c_str());
  kv8::log(LOG_INFO, "  TU...........: %s\n", d.VersionTU.to_string().c_str());
  kv8::log(LOG_INFO, "  Updater......: %s\n", d.VersionUpdater.to_string().c_str());
  kv8::log(LOG_INFO, "  System build.: %s\n", BuildDateText(d.BuildSys).c_str());
  kv8::log(LOG_INFO, "  Recovery build: %s\n", BuildDateText(d.BuildRecovery).c_str());
}

// Runs the script in a child process, turns its output into progress reports and log lines while
// it runs, and throws unless it ends with status 0. There is no limit on how long the script may
// take; only the reading after its end is limited.
void UpdateHandler::RunUpdateScript(const std::string& script) {
  kv8::log(LOG_INFO, "Executing update script %s\n", script.c_str());
  // The script gets its own environment block: setenv in a process with
  // running threads is not safe.
  const std::vector<std::string> env = ScriptEnvironment(sysInfo());
  std::vector<char*> envp;
  // These pointers refer to the strings in env, which therefore must stay unchanged until the
  // fork. execve does not write to them, so the const_cast is harmless.
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string command = script;
  // Prepared before the fork, because the child may not allocate memory there. sh -c reads the
  // path as a command line, so a blank in it would split it.
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};

  // Nothing to read: in a group of its own it could not read a terminal
  // (it would be stopped there, and the update with it), and it must not
  // take the updater's input. Without that, no script runs.
  const int nothing = ::open(paths.scriptInput.c_str(), O_RDONLY | O_CLOEXEC);
  if (nothing < 0) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    throw UHE(UHE::UPDRES_INTERNAL,
              kv8::SysException("Error executing " + script + ": cannot open " + paths.scriptInput, err));
  }
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the script. The copies made by dup2 do not inherit
  // the flag, so standard output and error stay open for it.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(nothing);
    throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error executing " + script, err));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(nothing);
    throw UHE(UHE::UPDRES_INTERNAL, kv8::SysException("Error executing " + script, err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec. A process group of its own:
    // a stop sent to the updater's group (a terminal's, a service
    // manager's) must not cut a system's rewrite short.
    ::setpgid(0, 0);
    // Standard error shares the pipe, so error messages reach the log too. Exit code 127 makes a
    // failed start look like a failed script to the parent.
    if (::dup2(fds[1], STDOUT_FILENO) < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) ::_exit(127);
    if (::dup2(nothing, STDIN_FILENO) < 0) ::_exit(127);
    ::execve("/bin/sh", argv, envp.data());
    ::_exit(127);
  }
  // Here as well: whichever of the two runs first moves it out.
  ::setpgid(pid, pid);
  ::close(nothing);
  ::close(fds[1]);
  // Read to the end whatever signals arrive: a stop request must not close
  // the pipe under a script that is rewriting a system (it would die of
  // SIGPIPE at its next line). Pieces as fgets gives them: a line, or 1023
  // characters of a longer one.
  constexpr size_t MAX_PIECE = 1023;
  auto handle = [this](const std::string& piece) {
    if (piece[0] == '\0') return;  // as fgets would show it: empty
    const ScriptLine scanned = ScanScriptLine(piece);
    for (const auto& p : scanned.progress) DoReportProgress(p.first, p.second);
    if (scanned.log) kv8::log(LOG_INFO, "[update-script] %s", scanned.text.c_str());
  };
  // Hands on each complete piece and keeps an unfinished line in pending until more arrives; with
  // all set, that rest is handed on as well. A line of 1500 characters and its newline comes out
  // as pieces of 1023 and 478.
  auto consume = [&](std::string& pending, bool all) {
    size_t start = 0;
    for (;;) {
      const size_t nl = pending.find('\n', start);
      size_t len;
      if (nl != std::string::npos && nl - start < MAX_PIECE)
        len = nl - start + 1;
      else if (pending.size() - start >= MAX_PIECE)
        len = MAX_PIECE;
      else
        break;
      handle(pending.substr(start, len));
      start += len;
    }
    // Erased once after the loop, so a block with many short lines does not move the rest for each
    // of them.
    pending.erase(0, start);
    if (all && !pending.empty()) handle(pending);
  };
  // The script's own end is what counts: a child it left in the background
  // may hold the pipe open for ever. Once the script has exited, what is
  // left is read for at most SCRIPT_DRAIN_MS, then the pipe is closed.
  std::string pending;
  char buf[4096];
  int status = 0;
  bool exited = false;
  const auto reap = [&] {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    // Any error but an interruption means no status can be had; it becomes -1 and counts as a
    // failure.
    if (w == pid || (w < 0 && errno != EINTR)) {
      if (w < 0) status = -1;
      exited = true;
    }
  };
  std::chrono::steady_clock::time_point drainEnd;
  for (;;) {
    int timeout = SCRIPT_POLL_MS;
    if (exited) {
      // Measured against a fixed end, so a background child that keeps writing cannot stretch the
      // time.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainEnd - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    // A timeout or a failed poll falls through to the check on the script, so a silent script is
    // still noticed when it ends.
    if (::poll(&p, 1, timeout) > 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of output: read returns 0 once no process holds the write end, which is why the parent
      // closed its own copy after the fork.
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      consume(pending, false);
    }
    if (!exited) {
      reap();
      if (exited) drainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(SCRIPT_DRAIN_MS);
    }
  }
  // Hands on a last line that had no newline.
  consume(pending, true);
  ::close(fds[0]);
  // The output ended first: the script itself is waited for.
  while (!exited) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  kv8::log(LOG_DEBUG, "update-script terminated, code %i\n", status);
  // This is the raw wait status, not the exit code: exit 1 appears as 256, and death by a signal
  // is nonzero as well.
  if (status != 0)
    throw UHE(UHE::UPDRES_INTERNAL, kv8::GenericException("update script failed with code " + std::to_string(status)));
}
