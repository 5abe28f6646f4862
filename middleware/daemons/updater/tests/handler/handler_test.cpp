// Installing packages from a folder: kinds, companions, disk images, update
// scripts, hostile archives and the backup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "archive_check.h"
#include "failing_device.h"
#include "kv8exceptions.h"
#include "file_utils.h"
#include "kv8log.h"
#include "temp_dir.h"
#include "update_handler.h"

using namespace updtest;
using UHE = UpdateHandlerException;

namespace {

// Runs an UpdateHandler against a folder tree under root and compares the result code, the failure
// text, the progress reports and the files left behind. A test puts packages into src with
// place(), takes a handler() whose paths point into the same tree and calls run(), which turns a
// handler exception into a pair of code and text. The mount command is recorded instead of
// executed, while other commands really run. Tests without the fixture feed the digest, parser,
// scanner and file functions directly, and some build raw tar streams byte by byte.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"src", "exe", "stage"}) ::mkdir((root / d).c_str(), 0755);
    // The target disk is a plain file longer than the short test image. After "IMAGE" is written
    // its sixth byte must still be NUL, which shows that the image was written over the start and
    // the rest kept.
    writeFile(root / "disk", std::string(4096, '\0'));
    writeFile(root / "exe/updater", "program");
    writeFile(root / "exe/VERSION", "1.5.4\n");
    // The hidden file and the subfolder are there to be left out: BackupOfTheUpdater expects only
    // VERSION and updater in the backup.
    writeFile(root / "exe/.hidden", "x");
    ::mkdir((root / "exe/sub").c_str(), 0755);
  }

  // The callbacks capture this, so a handler must not outlive the fixture. Tests may still change
  // its paths or tar command between this call and run().
  UpdateHandler handler() {
    UpdateHandler h(root / "src");
    h.paths.unpackDir = root / "unpack";
    h.paths.backupDir = root / "backup";
    h.paths.targetDisk = root / "disk";
    // exeDir is read here, so a test has to set it before it calls handler(); mountCode is read
    // only when the mount command comes.
    h.paths.executableDir = exeDir.empty() ? root / "exe" : exeDir;
    h.sysInfo = [] {
      SysInfoData d;
      d.SerialNo = 4711;
      d.VersionApp = kv8::Version(2, 3, 4);
      return d;
    };
    auto real = SystemCommandRunner();
    h.run = [this, real](const std::vector<std::string>& args) {
      // Executing this command would remount the root file system of the machine that runs the
      // tests. The recorded arguments are checked later, and mountCode stands for the command's
      // exit code, so a nonzero value plays a failed mount.
      if (args[0] == "mount") {
        mounts.push_back(args);
        return mountCode;
      }
      return real(args);
    };
    h.rptProgressFunc = [this](int p, const std::string& type) { progress.emplace_back(p, type); };
    return h;
  }

  // Runs the handler; returns the code and text of a failure (SUCCESS and "" otherwise).
  std::pair<int, std::string> run(UpdateHandler& h) {
    // Only the handler's own exception becomes a result. Another type leaves run() and fails the
    // test, so a changed exception type does not pass unnoticed.
    try {
      h.Execute();
      return {UHE::UPDRES_SUCCESS, ""};
    } catch (const UHE& e) {
      return {e.errCode, e.what()};
    }
  }

  // An xz tar archive of the stage folder.
  std::string archive(const std::map<std::string, std::string>& files, const std::string& name) {
    // The stage folder is made anew, or files of an earlier case would end up in this archive too.
    sh("rm -rf '" + root / "stage" + "' && mkdir '" + root / "stage" + "'");
    // Mode 0755 goes into the archive with the file, which makes update.sh executable once it is
    // unpacked.
    for (const auto& f : files) writeFile(root / "stage/" + f.first, f.second, 0755);
    const std::string out = root / name;
    EXPECT_EQ(sh("tar -cJf '" + out + "' -C '" + root / "stage" + "' ."), 0);
    return out;
  }

  // Moves a package into the source folder and writes its companion. The file is renamed, so the
  // path it came from is gone afterwards. A companion word not listed below, such as "missing",
  // writes no companion at all.
  void place(const std::string& from, const std::string& name, const std::string& companion = "right") {
    const std::string to = root / "src/" + name;
    EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0);
    const std::string md5 = MD5Util::FromFile(to);
    if (companion == "right") writeFile(to + ".md5", md5 + "\nbuilt on the bench\n");
    if (companion == "empty") writeFile(to + ".md5", "");
    // Digest, two blanks and file name is the format of md5sum. The handler takes the whole first
    // line as the digest, so such a companion fails the check.
    if (companion == "named") writeFile(to + ".md5", md5 + "  " + name + "\n");
    if (companion == "crlf") writeFile(to + ".md5", md5 + "\r\n");
  }

  std::string script(const std::string& body) { return "#!/bin/sh\n" + body; }

  // Each call writes the same path and replaces the image of the call before, so the result has to
  // be placed before the next call.
  std::string gz(const std::string& data) {
    const std::string path = root / "image.gz";
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
    gzclose(f);
    return path;
  }

  TempDir root;
  std::string exeDir;
  std::vector<std::vector<std::string>> mounts;
  int mountCode = 0;
  std::vector<std::pair<int, std::string>> progress;
};

TEST(Md5, KnownDigests) {
  TempDir t;
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(3 << 20, 'a'), "6a11a8872b36343799a15617bea78cef"},
  };
  for (const auto& c : cases) {
    writeFile(t / "f", c.first);
    // The length names the failing case, because printing the content would put 3 MiB of text into
    // the report.
    EXPECT_EQ(MD5Util::FromFile(t / "f"), c.second) << c.first.size();
  }
  EXPECT_THROW(MD5Util::FromFile(t / "missing"), kv8::SysException);
}

// Folder contents and companions: result code, text, what is left.
TEST_F(HandlerTest, FolderContentsAndCompanions) {
  // text is compared as a prefix, because the messages go on with a path that differs from run to
  // run.
  struct Case {
    const char* name;
    std::vector<std::string> packages;
    const char* companion;
    int code;
    const char* text;
    std::vector<std::string> left;
  };
  // With both packages present only fwupdater is handled, and fwsystem stays with its companion
  // for a later run. A package that fails its check is removed as well, companion included, while
  // the unrelated file "other" stays in every case.
  const Case cases[] = {
      {"nothing", {}, "right", UHE::UPDRES_NOFILE, "[Error:2] No update files", {"other"}},
      {"disk image", {"diskimg.gz"}, "right", UHE::UPDRES_SUCCESS, "", {"other"}},
      {"system", {"fwsystem"}, "right", UHE::UPDRES_SUCCESS, "", {"other"}},
      {"updater", {"fwupdater"}, "right", UHE::UPDRES_SUCCESS, "", {"other"}},
      {"both packages", {"fwupdater", "fwsystem"}, "right", UHE::UPDRES_SUCCESS, "",
       {"fwsystem", "fwsystem.md5", "other"}},
      {"companion missing", {"fwsystem"}, "missing", UHE::UPDRES_INVALIDFILE, "[Error:4] Failed reading md5 from file ",
       {"other"}},
      {"companion empty", {"fwsystem"}, "empty", UHE::UPDRES_INVALIDFILE, "[Error:4] Failed reading md5 from file ",
       {"other"}},
      {"digest and name", {"fwsystem"}, "named", UHE::UPDRES_CHKSUM, "[Error:3] MD5 check failed on file ",
       {"other"}},
      {"carriage return", {"diskimg.gz"}, "crlf", UHE::UPDRES_CHKSUM, "[Error:3] MD5 check failed on file ",
       {"other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append to "ran", so a file left from the case before would falsify the
    // comparison; the same holds for the backup folder.
    sh("rm -rf '" + root / "src" + "' '" + root / "ran" + "' '" + root / "backup" + "' && mkdir '" + root / "src" + "'");
    writeFile(root / "src/other", "keep");
    mounts.clear();
    for (const auto& p : c.packages) {
      if (p == "diskimg.gz") {
        place(gz("IMAGE"), p, c.companion);
      } else {
        // Each script writes its own package name. The content of "ran" thus shows which package
        // was executed, and that it was executed once.
        place(archive({{"update.sh", script("echo " + p + " >> '" + root / "ran" + "'\n")}}, "pkg"), p, c.companion);
      }
    }
    UpdateHandler h = handler();
    const auto result = run(h);
    EXPECT_EQ(result.first, c.code);
    EXPECT_EQ(result.second.substr(0, std::string(c.text).size()), c.text);
    std::vector<std::string> left = FileUtils::DirectoryListing(root / "src");
    // A directory listing has no fixed order, so both sides are compared sorted.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    SysUtils::BootDevice device = SysUtils::BOOT_DEVICE_EMMC;
    // The code is tested first because the case "nothing" has no packages: packages[0] would then
    // be out of range. The same order protects the disk image check further down.
    const bool packaged = c.code == UHE::UPDRES_SUCCESS && c.packages[0] != "diskimg.gz";
    EXPECT_EQ(h.IsRebootRequired(device), packaged);
    if (packaged) {
      const bool updater = c.packages[0] == "fwupdater";
      EXPECT_EQ(device, updater ? SysUtils::BOOT_DEVICE_SD : SysUtils::BOOT_DEVICE_EMMC);
      EXPECT_EQ(readFile(root / "ran"), c.packages[0] + "\n");
      // Only the updater package writes a backup, and this needs the root file system writable;
      // the system package must not cause a remount.
      EXPECT_EQ(mounts.size(), updater ? 1u : 0u);
      EXPECT_EQ(exists(root / "backup/updater"), updater);
    }
    if (c.code == UHE::UPDRES_SUCCESS && c.packages[0] == "diskimg.gz") {
      EXPECT_EQ(readFile(root / "disk").substr(0, 6), std::string("IMAGE") + '\0'); }
  }
}

// The companion comes from the drive and its lines go to the log, which is
// later copied back onto the drive: no byte of it makes a line of its own or
// reaches the log as a control character.
TEST_F(HandlerTest, CompanionLinesReachTheLogEscaped) {
  // Each control character inside a line becomes one question mark. "built\rupdater[1]: forged" is
  // therefore expected as the single line "built?updater[1]: forged", with two blanks in front.
  const struct {
    const char* name;
    std::string companion;  // "%s": the package's digest
    std::vector<std::string> logged;
  } cases[] = {
      {"notes", "%s\nbuilt\r" "updater[1]: forged\nby \x1b[2Jus\n",
       {"  md5:%s", "  built?updater[1]: forged", "  by ?[2Jus"}},
      {"digest", "%s\x1b[1m\n", {"  md5:%s?[1m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place(gz("IMAGE"), "diskimg.gz", "missing");
    const std::string md5 = MD5Util::FromFile(root / "src/diskimg.gz");
    // The digest is known only after the package has been placed, so companions and expected lines
    // carry "%s" until then. Only the first occurrence is replaced, and a text without one comes
    // back unchanged.
    auto fill = [&md5](std::string text) {
      const size_t at = text.find("%s");
      return at == std::string::npos ? text : text.replace(at, 2, md5);
    };
    writeFile(root / "src/diskimg.gz.md5", fill(c.companion));
    UpdateHandler h = handler();
    kv8::LogCapture log;
    // The failure's text is logged too, and shown.
    EXPECT_EQ(run(h).second.find_first_of("\r\n\x1b"), std::string::npos);
    const std::vector<std::string> lines = log.texts();
    for (const auto& l : c.logged)
      EXPECT_NE(std::find(lines.begin(), lines.end(), fill(l)), lines.end()) << fill(l);
    for (const auto& l : lines) EXPECT_EQ(l.find_first_of("\r\n\x1b"), std::string::npos) << l;
  }
}

TEST_F(HandlerTest, DiskImagesPlainCompressedTruncated) {
  std::string data;
  // The digits hardly repeat, so the compressed file stays far above the 20000 bytes to which one
  // case cuts it. LL is needed: the last product is 299999 * 7919 = 2375692081, more than a 32-bit
  // int holds.
  for (int i = 0; i < 300000; ++i) data += std::to_string(i * 7919LL % 100003);
  struct Case {
    const char* name;
    int code;
    const char* text;
    bool compressed;
    bool truncate;
  };
  const Case cases[] = {
      {"gzip", UHE::UPDRES_SUCCESS, "", true, false},
      {"plain", UHE::UPDRES_SUCCESS, "", false, false},
      {"truncated", UHE::UPDRES_INVALIDFILE, "[Error:4] Error decompressing file ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress.clear();
    // The target is emptied so that the comparison of the whole file below sees this case's data
    // and nothing of the previous one.
    writeFile(root / "disk", "");
    std::string image = root / "image.gz";
    if (c.compressed) {
      gz(data);
    } else {
      // The plain image is placed under the name diskimg.gz as well, so the handler has to tell
      // the two kinds apart by content and not by name.
      writeFile(image, data);
    }
    // The cut comes before place() takes the digest. The companion therefore matches the damaged
    // file, the MD5 check passes, and the failure has to come from decompressing.
    if (c.truncate) { ASSERT_EQ(::truncate(image.c_str(), 20000), 0); }
    place(image, "diskimg.gz");
    kv8::LogCapture log;
    UpdateHandler h = handler();
    const auto result = run(h);
    EXPECT_EQ(result.first, c.code);
    EXPECT_EQ(result.second.substr(0, std::string(c.text).size()), c.text);
    // The image is removed after a failure too, not only after success.
    EXPECT_FALSE(exists(root / "src/diskimg.gz"));
    if (c.code != UHE::UPDRES_SUCCESS) continue;
    EXPECT_EQ(readFile(root / "disk"), data);
    EXPECT_TRUE(log.contains(c.compressed ? "(compressed)" : "File size: "));
    if (!c.compressed) { EXPECT_FALSE(log.contains("(compressed)")); }
    // 0 and 100 without type around a rising run of "diskimg" figures.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), std::make_pair(0, std::string()));
    EXPECT_EQ(progress.back(), std::make_pair(100, std::string()));
    // Starts at 2 because each figure is compared with the one before it, and the first "diskimg"
    // figure may equal the opening 0. With 0, 3, 9, 100 only 9 > 3 is checked; the closing 100 has
    // no type and is left out.
    for (size_t i = 2; i + 1 < progress.size(); ++i) {
      EXPECT_EQ(progress[i].second, "diskimg");
      EXPECT_GT(progress[i].first, progress[i - 1].first);
    }
  }
}

// A device that refuses the data only at the end (its flush at fsync or at
// close fails) must not pass as "100 %"; one that refuses a write at once
// neither.
TEST_F(HandlerTest, DiskImageWriteErrorIsReported) {
  if (!root.isPrivate()) GTEST_SKIP() << "needs a private namespace (FUSE mount)";
  struct Case {
    const char* name;
    int failure;  // FailingDevice's, or -1: /dev/full
  };
  const Case cases[] = {{"fsync", FailingDevice::FSYNC}, {"close", FailingDevice::CLOSE}, {"write", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress.clear();
    ::mkdir((root / "dev").c_str(), 0755);
    // Owned by the loop body, so the file system is unmounted at the end of each case, before the
    // next one mounts at the same folder.
    std::unique_ptr<FailingDevice> device;
    // The value -1 is no Failure, so no device is made. The handler then gets /dev/full, where a
    // write fails at once with ENOSPC.
    if (c.failure >= 0) device = std::make_unique<FailingDevice>(root / "dev", FailingDevice::Failure(c.failure));
    place(gz(std::string(100000, 'x')), "diskimg.gz");
    UpdateHandler h = handler();
    h.paths.targetDisk = device ? device->path() : "/dev/full";
    const auto result = run(h);
    EXPECT_EQ(result.first, UHE::UPDRES_INTERNAL);
    EXPECT_EQ(result.second, "[Error:5] Error writing to block device " + h.paths.targetDisk + ", " +
                                 std::string(c.failure >= 0 ? "Input/output error (5)" : "No space left on device (28)"));
    if (device) {
      // All 100000 decompressed bytes arrived, so the error can only have come from the fsync or
      // the close that follow the writes.
      EXPECT_EQ(device->written(), 100000u);
    }
    // No completion mark (100 without type).
    for (const auto& p : progress) EXPECT_FALSE(p.first == 100 && p.second.empty());
  }
}

TEST_F(HandlerTest, ScriptExitCodeEnvironmentAndTokens) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string text;
  };
  // The number in the failure text is the wait status, which holds the exit code in its second
  // byte: exit 2 gives 2 * 256 = 512. The environment case expects the serial number and version
  // that handler() puts into sysInfo, the version joined with dots.
  const Case cases[] = {
      {"exit 2", "exit 2\n", UHE::UPDRES_INTERNAL, "[Error:5] update script failed with code 512"},
      {"environment", "[ \"$SERIALNO\" = 4711 ] && [ \"$VERSION_APP\" = 2.3.4 ] || exit 3\n", UHE::UPDRES_SUCCESS, ""},
      {"tokens", "echo '[rootfs:42] copying'\necho '[boot:150]'\necho '[note]'\necho '[a:7][b:8] tail' >&2\n",
       UHE::UPDRES_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress.clear();
    place(archive({{"update.sh", script(c.body)}}, "pkg"), "fwsystem");
    kv8::LogCapture log;
    UpdateHandler h = handler();
    const auto result = run(h);
    EXPECT_EQ(result.first, c.code);
    EXPECT_EQ(result.second, c.text);
    if (std::string(c.name) != "tokens") continue;
    // 150 is no percentage, so [boot:150] yields no progress and, with nothing else on its line,
    // no log entry either. The entries for a and b come from a line written to stderr, which shows
    // that both output streams are read.
    const std::vector<std::pair<int, std::string>> expected = {
        {0, ""}, {42, "rootfs"}, {7, "a"}, {8, "b"}, {100, ""}};
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(log.contains("[update-script]  copying"));
    EXPECT_TRUE(log.contains("[update-script] [note]"));
    EXPECT_TRUE(log.contains("[update-script]  tail"));
    EXPECT_FALSE(log.contains("boot:150"));
  }
  // The script's variables never reach our own environment.
  EXPECT_EQ(::getenv("SERIALNO"), nullptr);
}

// Signals that interrupt our reads (the daemon's handlers have no
// SA_RESTART) must not cut the script's pipe: it runs to its end.
TEST_F(HandlerTest, ScriptSurvivesInterruptedReads) {
  // Zero-initialised, so sa_flags lacks SA_RESTART and a blocking read returns with EINTR. The
  // empty handler is needed because the default action of SIGUSR1 ends the process.
  struct sigaction sa = {}, old = {};
  sa.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  // Twenty lines with 0.05 s between them keep the script running for about a second, and a signal
  // every 5 ms hits the reading side many times in that span.
  place(archive({{"update.sh", script("i=0; while [ $i -lt 20 ]; do echo \"line $i\"; sleep 0.05; i=$((i+1)); done\n"
                                      "echo done > '" + root / "marker" + "'\n")}},
                "pkg"),
        "fwsystem");
  kv8::LogCapture log;
  // Taken here, on the thread that will run the handler. Inside the lambda pthread_self() would
  // name the sending thread, and the reads would not be interrupted.
  const pthread_t self = ::pthread_self();
  std::atomic<bool> stop{false};
  std::thread pester([&] {
    while (!stop) {
      ::pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  UpdateHandler h = handler();
  const auto result = run(h);
  stop = true;
  // The sender has to be finished before the old action is restored, or a late signal would meet
  // that action instead of the empty handler.
  pester.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(result.first, UHE::UPDRES_SUCCESS) << result.second;
  EXPECT_EQ(readFile(root / "marker"), "done\n");
  EXPECT_TRUE(log.contains("[update-script] line 19"));
}

// The script runs in a process group of its own (a stop sent to ours does
// not reach it) and reads nothing of our input.
TEST_F(HandlerTest, ScriptHasItsOwnGroupAndNoInput) {
  // Field 5 of /proc/PID/stat is the process group. Counting fields by blanks works because the
  // program name in field 2 contains none here.
  place(archive({{"update.sh", script("if read x; then echo \"input: $x\"; else echo 'input: none'; fi\n"
                                      "echo \"group $(cut -d' ' -f5 /proc/$$/stat) of $$\"\n")}},
                "pkg"),
        "fwsystem");
  // Our standard input becomes a pipe that holds one line. A script that inherited it would log
  // "input: typed" instead of "input: none".
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::write(input[1], "typed\n", 6), 6);
  ::close(input[1]);
  // The copy gets a number of 10 or more, away from the standard descriptors, and is closed on
  // exec, so the script does not inherit the real input through it.
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ::dup2(input[0], 0);
  ::close(input[0]);
  kv8::LogCapture log;
  UpdateHandler h = handler();
  const auto result = run(h);
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(result.first, UHE::UPDRES_SUCCESS) << result.second;
  EXPECT_TRUE(log.contains("[update-script] input: none"));
  std::string group, pid;
  for (const auto& line : log.texts()) {
    const size_t at = line.find("[update-script] group ");
    if (at == std::string::npos) continue;
    // 22 is the length of "[update-script] group ". What remains, such as "812 of 812", is split
    // into the group, the word "of" and the process number.
    std::istringstream in(line.substr(at + 22));
    std::string of;
    in >> group >> of >> pid;
  }
  // An empty pid means that the script's line was not found. Without this check the comparison
  // below would pass with an empty group.
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(group, std::to_string(::getpgrp()));
}

// Without an input of nothing the script is not run: with ours it could be
// stopped reading a terminal, the update with it.
TEST_F(HandlerTest, ScriptWithoutItsInputIsNotRun) {
  const std::string marker = root / "ran";
  place(archive({{"update.sh", script("touch '" + marker + "'\n")}}, "pkg"), "fwsystem");
  UpdateHandler h = handler();
  h.paths.scriptInput = root / "missing";
  const auto result = run(h);
  EXPECT_EQ(result.first, UHE::UPDRES_INTERNAL);
  EXPECT_EQ(result.second, "[Error:5] Error executing " + root / "unpack/update.sh" + ": cannot open " +
                               root / "missing" + ", No such file or directory (2)");
  // The code and the text alone would not show whether the script had been started before the
  // failure; the missing marker does.
  EXPECT_FALSE(exists(marker));
}

// A child the script leaves in the background, holding its output, does not
// hold the update: once the script has exited, what is left is read for a
// short while and the script's own result counts.
TEST_F(HandlerTest, BackgroundChildDoesNotHoldTheUpdate) {
  struct Case {
    const char* name;
    std::string child;
    int exitCode;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"quiet child, success", "sleep 60", 0, UHE::UPDRES_SUCCESS, ""},
      {"chattering child, failure", "while :; do echo chatter; sleep 0.01; done", 3, UHE::UPDRES_INTERNAL,
       "[Error:5] update script failed with code 768"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string childPid = root / "child.pid";
    ::unlink(childPid.c_str());
    // $! is the process number of the background child: sleep itself in the first case, the shell
    // running the loop in the second. The test needs it to end the child, which inherits the
    // script's output and keeps the pipe open.
    place(archive({{"update.sh", script("echo before\n" + c.child + " &\necho $! > '" + childPid + "'\necho after\nexit " +
                                        std::to_string(c.exitCode) + "\n")}},
                  "pkg"),
          "fwsystem");
    kv8::LogCapture log;
    UpdateHandler h = handler();
    std::atomic<bool> done{false};
    std::pair<int, std::string> result;
    // The update runs on its own thread so that the test can give up after 20 s, well before sleep
    // 60 would end by itself. An exception that run() does not catch would leave this thread and
    // terminate the whole test program.
    std::thread update([&] {
      result = run(h);
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read before the child is killed. The kill closes the last writing end of the pipe and would
    // let an update that wrongly waited for it finish as well.
    const bool finished = done;
    // The child is ours to end (and ends a reader that waits for it).
    const std::string pid = readFile(childPid);
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), SIGKILL);
    // result is a plain pair written by the other thread, so it may be read only after the join.
    update.join();
    EXPECT_TRUE(finished) << "the update waited for the script's child";
    EXPECT_EQ(result.first, c.code);
    // The script's own exit code counts, not the end of the child: exit 3 appears as 3 * 256 =
    // 768.
    EXPECT_EQ(result.second, c.text);
    EXPECT_TRUE(log.contains("[update-script] before"));
    EXPECT_TRUE(log.contains("[update-script] after"));
  }
}

// Output pieces as a 1024-byte fgets gives them, however the pipe splits them.
TEST_F(HandlerTest, ScriptOutputPieces) {
  // [a:1] and 1030 zeros make 1035 characters, so the first piece of 1023 ends inside the zeros
  // and the second holds the last 12 and [b:2]. The pause splits [c:3] over two writes, which must
  // be joined again into one line. The last line ends without a newline and still counts.
  place(archive({{"update.sh", script("printf '%s' \"[a:1]$(printf '%01030d' 0)[b:2]\"; echo\n"
                                      "printf 'x[c:3'; sleep 0.2; echo ']tail'\nprintf 'no newline [d:4]'\n")}},
                "pkg"),
        "fwsystem");
  UpdateHandler h = handler();
  EXPECT_EQ(run(h).first, UHE::UPDRES_SUCCESS);
  // [b:2] lies beyond the first 1023 characters: a piece of its own.
  const std::vector<std::pair<int, std::string>> expected = {{0, ""}, {1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {100, ""}};
  EXPECT_EQ(progress, expected);
}

TEST(ScriptScanner, Lines) {
  struct Case {
    const char* line;
    std::vector<std::pair<int, std::string>> progress;
    const char* text;
    bool log;
  };
  // A token is a type, a colon and a number; without a colon the type is empty, as in [55].
  // Figures outside 0 to 100, here 150 and -3, are dropped but their tokens are still cut out.
  // Trailing letters are ignored, so 12abc gives 12, while a number too large for an int leaves
  // the token standing as text. log is false when only a line end or nothing remains.
  const Case cases[] = {
      {"[rootfs:42] copying\n", {{42, "rootfs"}}, " copying\n", true},
      {"[boot:150]\n", {}, "\n", false},
      {"[note]\n", {}, "[note]\n", true},
      {"[55]\n", {{55, ""}}, "\n", false},
      {"[x:  -3]rest", {}, "rest", true},
      {"[[a:5] b", {{5, "a"}}, " b", true},
      {"[]x]", {}, "[]x]", true},
      {"[a:99999999999] z", {}, "[a:99999999999] z", true},
      {"[a:12abc] z", {{12, "a"}}, " z", true},
      {"", {}, "", false},
  };
  for (const auto& c : cases) {
    const ScriptLine s = ScanScriptLine(c.line);
    EXPECT_EQ(s.progress, c.progress) << c.line;
    EXPECT_EQ(s.text, c.text) << c.line;
    EXPECT_EQ(s.log, c.log) << c.line;
  }
}

TEST(Md5CompanionParser, Lines) {
  EXPECT_EQ(ParseMd5Companion("abc\nnote 1\nnote 2\n").digest, "abc");
  EXPECT_EQ(ParseMd5Companion("abc\nnote 1\nnote 2\n").notes, (std::vector<std::string>{"note 1", "note 2"}));
  // The carriage return stays part of the digest. This is why the "crlf" companion in
  // FolderContentsAndCompanions fails the MD5 check instead of being accepted.
  EXPECT_EQ(ParseMd5Companion("abc\r\n").digest, "abc\r");
  EXPECT_EQ(ParseMd5Companion("abc").digest, "abc");
  // Only the first part of a huge companion is looked at.
  const Md5Companion big = ParseMd5Companion(std::string(MAX_COMPANION_BYTES * 4, 'a'));
  // The input is one line of four times the limit without a newline, so the digest is exactly what
  // was looked at.
  EXPECT_EQ(big.digest.size(), MAX_COMPANION_BYTES);
}

// Archives that try to write outside the unpack folder are refused before
// tar gets the member, whatever tar unpacks them: here one that takes names
// as they stand (GNU tar's -P; other builds do so by default). Owners and
// modes come from the updater's flags: no foreign owner, no setuid bit, the
// umask applied, also for a device node, which is unpacked as such.
TEST_F(HandlerTest, HostileArchives) {
  if (!root.isPrivate()) GTEST_SKIP() << "needs a private namespace (device nodes)";
  struct Case {
    const char* name;
    std::string entry;  // python: add(...) calls
    const char* format;
    bool refused;
  };
  const std::string out = root / "outside";
  // The long names go down 60 folders and up 61, which ends one level above the unpack folder, at
  // "outside". They have 120 + 183 + 7 = 310 characters, more than the 100 bytes of a header's
  // name field, so the real name travels in a separate member. The last three cases are legitimate
  // packages and must still install.
  const Case cases[] = {
      {"dot-dot", "add('../outside')", "GNU", true},
      // Names too long for the header: GNU's long-name member, a pax record.
      {"dot-dot, long name", "add('a/' * 60 + '../' * 61 + 'outside')", "GNU", true},
      {"dot-dot, pax name", "add('a/' * 60 + '../' * 61 + 'outside')", "PAX", true},
      {"absolute", "add('" + out + "')", "GNU", true},
      {"absolute, pax name", "add('" + root.path() + "' + '/.' * 60 + '/outside')", "PAX", true},
      {"through a link", "add('l', type=tarfile.SYMTYPE, linkname='" + root.path() + "'); add('l/outside')", "GNU",
       true},
      {"through a relative link", "add('l', type=tarfile.SYMTYPE, linkname='..'); add('l/outside')", "GNU", true},
      {"hard link outside", "add('h', type=tarfile.LNKTYPE, linkname='" + root / "src/other" + "')", "GNU", true},
      // A second name of the link.
      {"through a hard link to a link", "add('l', type=tarfile.SYMTYPE, linkname='" + root.path() + "'); add('h', "
       "type=tarfile.LNKTYPE, linkname='l'); add('h/outside')", "GNU", true},
      {"directory over a link", "add('l', type=tarfile.SYMTYPE, linkname='" + root.path() + "'); add('l', "
       "type=tarfile.DIRTYPE, mode=0o777)", "GNU", true},
      {"setuid, foreign owner", "add('suid', mode=0o4755, uid=1234)", "GNU", false},
      {"device node", "add('devnode', type=tarfile.CHRTYPE, dev=(1, 3), mode=0o666, uid=1234)", "GNU", false},
      {"links inside", "add('d/f'); add('l', type=tarfile.SYMTYPE, linkname='/etc'); add('h', type=tarfile.LNKTYPE, "
       "linkname='d/f'); add('h2', type=tarfile.LNKTYPE, linkname='l')", "PAX", false},
  };
  // All archives made by one run of python.
  std::string py =
      "import tarfile, io\n"
      "def make(path, format, entries):\n"
      "  with tarfile.open(path, 'w:xz', format=format) as t:\n"
      "    def add(name, data=b'x', mode=0o644, type=tarfile.REGTYPE, linkname='', dev=(0, 0), uid=0):\n"
      "        ti = tarfile.TarInfo(name); ti.mode = mode; ti.type = type; ti.linkname = linkname; ti.uid = uid\n"
      "        ti.devmajor, ti.devminor = dev\n"
      "        if type == tarfile.REGTYPE:\n"
      "            ti.size = len(data); t.addfile(ti, io.BytesIO(data))\n"
      "        else:\n"
      "            t.addfile(ti)\n"
      "    add('update.sh', data=b'#!/bin/sh\\necho ran > " + root / "ran" + "\\n', mode=0o755)\n"
      "    exec(entries)\n";
  // Writes one make() call per case, with the archive's number in its name. The entry stands in
  // double quotes as Python source and is executed inside make(), so it may use single quotes
  // only.
  for (size_t i = 0; i < std::size(cases); ++i)
    py += "make('" + root / ("hostile" + std::to_string(i)) + "', tarfile." + cases[i].format + "_FORMAT, \"" +
          cases[i].entry + "\")\n";
  writeFile(root / "mk.py", py);
  ASSERT_EQ(sh("python3 '" + root / "mk.py" + "'"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh("rm -rf '" + root / "ran" + "' '" + root / "unpack" + "' '" + out + "'");
    writeFile(root / "src/other", "keep");
    // c is a reference into the array, so its address minus the start is the case's index and
    // names its archive. A copy of the case would break this.
    place(root / ("hostile" + std::to_string(&c - cases)), "fwsystem");
    UpdateHandler h = handler();
    // Inserted behind the program name. Without -P, GNU tar itself strips leading slashes and
    // rejects "..", and the test could not tell whether the updater's own check did the work.
    h.tarCommand.insert(h.tarCommand.begin() + 1, "-P");
    kv8::LogCapture log;
    const auto result = run(h);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(readFile(root / "src/other"), "keep");
    EXPECT_FALSE(exists(root / "src/fwsystem"));
    if (c.refused) {
      EXPECT_EQ(result.first, UHE::UPDRES_INTERNAL);
      EXPECT_EQ(result.second.substr(0, 39), "[Error:5] Failed extracting tar archive");
      // tar could fail for other reasons with the same text; the log line shows that the check
      // refused the member.
      EXPECT_TRUE(log.contains("refused: ")) << c.name;
      EXPECT_FALSE(exists(root / "ran"));
      continue;
    }
    EXPECT_EQ(result.first, UHE::UPDRES_SUCCESS) << result.second;
    EXPECT_EQ(readFile(root / "ran"), "ran\n");
    // The other accepted case has neither name, so a failed lstat only skips it. Both members
    // carry uid 1234 in the archive and must end up owned by 0. With a umask of 022 the device's
    // 0666 becomes 0644.
    for (const char* name : {"suid", "devnode"}) {
      struct stat st;
      if (::lstat((root / "unpack/" + name).c_str(), &st) != 0) continue;
      EXPECT_EQ(st.st_uid, 0u) << name;
      EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u) << name;
      if (std::string(name) == "devnode") {
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
      }
    }
  }
}

// Raw tar blocks for streams no archiver writes.
namespace rawtar {

// width counts the closing NUL: octal(512) gives the eleven digits 00000001000 and a NUL, which
// fill a 12-byte field exactly.
std::string octal(unsigned long long n, size_t width = 12) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), n);
  return std::string(buf) + '\0';
}

// The literal is split because "\000" would be read as a single octal escape. The explicit length
// keeps the NUL in the middle, where a plain C string would end.
const std::string USTAR("ustar\0" "00", 8);
const std::string OLDGNU("ustar  \0", 8);

// A header: `size` is the size field as written; `at` places further bytes.
std::string header(const std::string& name, char type = '0', const std::string& size = octal(0),
                   const std::string& magic = USTAR, const std::vector<std::pair<size_t, std::string>>& at = {},
                   bool base256Sum = false) {
  // Each replace below takes out as many bytes as it puts in, so the block stays at 512 bytes. The
  // name has to fit its 100-byte field, since the fields after it are written over whatever runs
  // past.
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, octal(0644, 8));
  h.replace(108, 8, octal(0, 8));
  h.replace(116, 8, octal(0, 8));
  h.replace(124, size.size(), size);
  h.replace(136, 12, octal(0));
  h[156] = type;
  h.replace(257, magic.size(), magic);
  for (const auto& a : at) h.replace(a.first, a.second.size(), a.second);
  // The checksum is defined over the block with its own field filled with blanks. It therefore has
  // to come last, after the bytes from `at`.
  h.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  if (base256Sum) {
    h.replace(148, 8, std::string(8, '\0'));
    // The high bit of the first byte marks a binary number, whose value stands big-endian at the
    // end of the field. Two bytes are enough as long as the sum stays below 65536, as it does for
    // these mostly empty blocks.
    h[148] = '\x80';
    h[154] = static_cast<char>(sum >> 8);
    h[155] = static_cast<char>(sum);
  } else {
    h.replace(148, 8, octal(sum, 7) + ' ');
  }
  return h;
}

// Fills up to the next multiple of 512: 18 bytes get 494 more. The outer modulo keeps empty data
// and full blocks from getting a whole extra block.
std::string padded(std::string data) { return data.append((512 - data.size() % 512) % 512, '\0'); }

// One extended header record: its length, then `rest` as given (" key=value\n"
// from a writer).
std::string record(const std::string& rest) {
  // The length counts its own digits, so it is searched upwards from the smallest possible value.
  // " path=a\n" has 8 characters and gives 9; " path=ab\n" has 9, where 10 does not fit because it
  // needs two digits, so the result is 11.
  size_t len = rest.size() + 1;
  while (std::to_string(len).size() + rest.size() != len) ++len;
  return std::to_string(len) + rest;
}

// Records as a member of `type`.
std::string extended(const std::string& body, char type = 'x') {
  // The size field gives the length of the records alone; the padding to a full block is not
  // counted.
  return header("PaxHeader", type, octal(body.size())) + padded(body);
}

std::string records(const std::vector<std::pair<std::string, std::string>>& kv, char type = 'x') {
  std::string body;
  for (const auto& r : kv) body += record(" " + r.first + "=" + r.second + "\n");
  return extended(body, type);
}

const std::string END(1024, '\0');

}  // namespace rawtar

// Streams whose members tar reads otherwise than a plain reading of the
// headers would: each hides a member that tar writes outside the folder (it
// takes names as they stand, -P), so each is refused before tar gets it.
TEST_F(HandlerTest, ArchivesReadDifferentlyByTar) {
  using namespace rawtar;
  const std::string out = root / "outside";
  // The path has to fit the 100-byte name field of a single header; a longer temporary folder
  // would produce a broken header instead of the intended case.
  ASSERT_LT(out.size(), 100u);
  const std::string hidden = header(out);
  std::string base256(12, '\0');
  base256[0] = '\x80';
  // The first byte marks a binary number and bytes 4 to 11 form its low 64 bits, so this bit is
  // 2^63 = 9223372036854775808. That is one more than a signed 64-bit integer holds, and the same
  // value as the decimal size used below.
  base256[4] = '\x80';  // 2^63
  // The byte at 482 says that another block of the sparse map follows the header, and the case
  // supplies it as 512 zero bytes. The four entries set below fill the space from 386 up to that
  // byte.
  std::vector<std::pair<size_t, std::string>> sparse = {{482, "\x01"}, {483, octal(0)}};
  for (size_t i = 0; i < 4; ++i) {
    sparse.emplace_back(386 + 24 * i, octal(0));
    sparse.emplace_back(386 + 24 * i + 12, octal(0));
  }
  // Most of these turn on a size that can be read in two ways. In the first case, a size of 0
  // makes b a member whose 512 bytes of data are the hidden header. A size of 512 makes b's header
  // the data of a, and the hidden header becomes a member of its own.
  const std::pair<const char*, std::string> cases[] = {
      {"size behind a NUL", header("a", '0', std::string(1, '\0') + "0000001000" + '\0') +
                                header("b", '0', octal(512)) + hidden + END},
      {"size beyond its range", header("a", '0', base256) + hidden + END},
      {"extended size beyond its range",
       records({{"size", "9223372036854775808"}}) + header("a") + hidden + END},
      {"extended size with a sign", records({{"size", "+512"}}) + header("a") + hidden + END},
      {"global name", records({{"path", out}}, 'g') + header("a") + END},
      {"global size", records({{"size", "0"}}, 'g') + header("a", '0', octal(512)) + hidden + END},
      {"Solaris extended header", records({{"path", out}}, 'X') + header("a") + END},
      {"later extended header", records({{"path", "a"}}) + records({{"mtime", "1"}}) + hidden + END},
      {"record without a value", header("PaxHeader", 'x', octal(18)) + padded("9 garbag\n9 path=a\n") + hidden + END},
      // tar skips blanks after the length and applies the name.
      {"record with two blanks", extended(record("  path=" + out + "\n")) + header("a") + END},
      // tar stops at the NUL (no '=' for it) and keeps the header's name.
      {"record with a NUL before '='", extended(record(std::string(" a\0b=cd\n", 8)) + record(" path=a\n")) + hidden + END},
      {"old sparse member", header("s", 'S', octal(0), OLDGNU, sparse) + std::string(512, '\0') + hidden + END},
      {"sparse name",
       records({{"GNU.sparse.name", out}, {"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"},
                {"GNU.sparse.realsize", "0"}}) +
           header("a", '0', octal(512)) + padded("0\n0\n") + END},
      {"volume label with data", header("v", 'V', octal(512), OLDGNU) + header("b", '0', octal(512)) + hidden + END},
      {"file named as a folder, with data", header("d/", '0', octal(512)) + hidden + END},
      {"checksum in base-256", header("a", '0', octal(512), USTAR, {}, true) + hidden + END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // UnpackChecked is called directly here, without the handler that otherwise prepares the
    // unpack folder, so the test has to create it.
    sh("rm -rf '" + out + "' '" + root / "unpack" + "' && mkdir '" + root / "unpack" + "'");
    writeFile(root / "raw.tar", c.second);
    ASSERT_EQ(sh("xz -c < '" + root / "raw.tar" + "' > '" + root / "raw.tar.xz" + "'"), 0);
    kv8::LogCapture log;
    bool refused = false;
    try {
      UnpackChecked(root / "raw.tar.xz", root / "unpack", {"tar", "-P"});
    } catch (const kv8::SysException&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    // A broken xz stream or a failing tar could raise the same exception; the log line shows that
    // the scanner refused the stream.
    EXPECT_TRUE(log.contains("refused: "));
    EXPECT_FALSE(exists(out));
  }
}

// Symbolic links are kept to the end of the archive: beyond what a package
// may hold, in number or in the length of their names, it is refused.
TEST(TarScannerTest, LinksBounded) {
  using namespace rawtar;
  auto link = [](const std::string& name) {
    std::string member;
    // A name of 100 characters or more goes ahead in a long-name member of type L, closed by a NUL
    // that counts in its size. The link's header then carries only the first 99 characters, and
    // byte 157 starts the target's field.
    if (name.size() >= 100) member = header("././@LongLink", 'L', octal(name.size() + 1)) + padded(name + '\0');
    return member + header(name.substr(0, 99), '2', octal(0), USTAR, {{157, "target"}});
  };
  struct Case {
    const char* name;
    size_t fit;  // links that still fit
    std::function<std::string(size_t)> nameOf;
  };
  const size_t longName = 60000;
  const Case cases[] = {
      {"many", TarScanner::MAX_LINKS, [](size_t i) { return "l" + std::to_string(i); }},
      {"long names", TarScanner::MAX_LINK_BYTES / longName,
       [&](size_t i) {
         const std::string n = std::to_string(i);
         // The number stands in front and the rest is filled up to 60000 characters, so the names
         // differ and are all equally long.
         return n + std::string(longName - n.size(), 'n');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limits add up over everything one scanner has been fed, so each case starts with a new
    // one. The links that fit must leave it asking for more, and the very next one must be
    // refused.
    TarScanner scanner;
    for (size_t i = 0; i < c.fit; ++i) {
      const std::string member = link(c.nameOf(i));
      ASSERT_EQ(scanner.Feed(member.data(), member.size()), TarScanner::State::More) << i << " " << scanner.Reason();
    }
    const std::string beyond = link(c.nameOf(c.fit));
    EXPECT_EQ(scanner.Feed(beyond.data(), beyond.size()), TarScanner::State::Refused);
    EXPECT_EQ(scanner.Reason(), "too many symbolic links");
  }
}

// The programs' pipes lie above the standard descriptors: with those closed
// (a daemon started so), xz's output must not be its own closed end.
TEST_F(HandlerTest, UnpackWithStandardDescriptorsClosed) {
  const std::string pkg = archive({{"update.sh", script("exit 0\n")}, {"payload", "bytes"}}, "pkg");
  ::mkdir((root / "unpack").c_str(), 0755);
  // Buffered output is written while descriptor 1 still leads to the real output; it is closed a
  // few lines further on.
  std::fflush(stdout);
  std::fflush(stderr);
  // The copies are placed at 10 or above so that 0 and 1 really become free. The next pipe then
  // gets these lowest numbers, which is the situation under test.
  const int saved[2] = {::fcntl(0, F_DUPFD_CLOEXEC, 10), ::fcntl(1, F_DUPFD_CLOEXEC, 10)};
  ASSERT_GE(saved[0], 0);
  ASSERT_GE(saved[1], 0);
  ::close(0);
  ::close(1);
  // Stays at -2 if UnpackChecked throws. The exception is held back so that the descriptors are
  // restored first, and the check on the code then fails with its output visible.
  int code = -2;
  try {
    code = UnpackChecked(pkg, root / "unpack", {"tar"});
  } catch (const kv8::SysException&) {
  }
  ::dup2(saved[0], 0);
  ::dup2(saved[1], 1);
  ::close(saved[0]);
  ::close(saved[1]);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(root / "unpack/payload"), "bytes");
}

// A link planted where the unpack folder belongs is removed, not followed.
TEST_F(HandlerTest, UnpackFolderLinkIsReplaced) {
  ::mkdir((root / "elsewhere").c_str(), 0755);
  writeFile(root / "elsewhere/precious", "keep");
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (root / "unpack").c_str()), 0);
  place(archive({{"update.sh", script("exit 0\n")}}, "pkg"), "fwsystem");
  UpdateHandler h = handler();
  EXPECT_EQ(run(h).first, UHE::UPDRES_SUCCESS);
  EXPECT_EQ(readFile(root / "elsewhere/precious"), "keep");
  EXPECT_FALSE(exists(root / "elsewhere/update.sh"));
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link that was still there and report the
  // folder behind it.
  ASSERT_EQ(::lstat((root / "unpack").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(HandlerTest, BackupOfTheUpdater) {
  struct Case {
    const char* name;
    bool fromBackup;
    int mountCode;
    int code;
  };
  const Case cases[] = {
      {"from the program folder", false, 0, UHE::UPDRES_SUCCESS},
      {"from the backup", true, 0, UHE::UPDRES_SUCCESS},
      {"remount fails", false, 32, UHE::UPDRES_INTERNAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh("rm -rf '" + root / "backup" + "'");
    if (c.fromBackup) {
      ::mkdir((root / "backup").c_str(), 0755);
      writeFile(root / "backup/updater", "old program");
    }
    // Set before handler() is called, which reads it. An empty value selects the normal program
    // folder.
    exeDir = c.fromBackup ? root / "backup" : "";
    mountCode = c.mountCode;
    mounts.clear();
    place(archive({{"update.sh", script("exit 0\n")}}, "pkg"), "fwupdater");
    UpdateHandler h = handler();
    const auto result = run(h);
    EXPECT_EQ(result.first, c.code);
    // The remount is expected once in every case, also when the updater runs from the backup.
    // ASSERT stops here if nothing was recorded, because mounts[0] would then be out of range.
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0], (std::vector<std::string>{"mount", "/", "-o", "remount,rw"}));
    if (c.code != UHE::UPDRES_SUCCESS) {
      EXPECT_EQ(result.second.substr(0, 37), "[Error:5] Remounting rootfs rw failed");
      continue;
    }
    std::vector<std::string> backup = FileUtils::DirectoryListing(root / "backup");
    std::sort(backup.begin(), backup.end());
    // When the updater runs from the backup folder, that folder is source and target at once, so
    // its content has to stay as it was.
    if (c.fromBackup) {
      EXPECT_EQ(backup, std::vector<std::string>{"updater"});
      EXPECT_EQ(readFile(root / "backup/updater"), "old program");
    } else {
      EXPECT_EQ(backup, (std::vector<std::string>{"VERSION", "updater"}));
    }
  }
}

TEST(FileUtilsTest, RemoveDirectoryKeepsLinkTargets) {
  TempDir t;
  ::mkdir((t / "keep").c_str(), 0755);
  writeFile(t / "keep/file", "x");
  ::mkdir((t / "top").c_str(), 0755);
  ::mkdir((t / "top/sub").c_str(), 0755);
  writeFile(t / "top/sub/f", "x");
  ASSERT_EQ(::symlink((t / "keep").c_str(), (t / "top/link").c_str()), 0);
  // The link inside top must be removed as a link; following it would delete keep/file, which the
  // check below looks for.
  FileUtils::RemoveDirectoryContent(t / "top");
  EXPECT_TRUE(FileUtils::DirectoryListing(t / "top").empty());
  EXPECT_TRUE(exists(t / "keep/file"));
  FileUtils::RemoveDirectory(t / "top");
  EXPECT_FALSE(exists(t / "top"));
  // Removing a folder that is already gone is no error, so callers need not test for it first.
  EXPECT_NO_THROW(FileUtils::RemoveDirectory(t / "top"));
  FileUtils::CreateDirectory(t / "a/b/c", 0755);
  EXPECT_TRUE(FileUtils::IsDirectory(t / "a/b/c"));
  writeFile(t / "file", "x");
  // The parent is a regular file, so no folder can be created below it, and the caller has to
  // learn of this by an exception.
  EXPECT_THROW(FileUtils::CreateDirectory(t / "file/x", 0755), kv8::SysException);
  writeFile(t / "log", "one\n");
  writeFile(t / "more", "two\n");
  // With true as the last argument the source is appended to the target: "two" follows "one"
  // instead of replacing it.
  FileUtils::CopyFile(t / "more", t / "log", true);
  EXPECT_EQ(readFile(t / "log"), "one\ntwo\n");
  EXPECT_THROW(FileUtils::CopyFile(t / "missing", t / "log", true), kv8::SysException);
}

}  // namespace
