// Received files: chunks in any order, digests, names the sender may use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "file_stream.h"
#include "file_utils.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "temp_dir.h"

using namespace updtest;

namespace {

Updater::SendFile chunk(const std::string& name, uint32_t offset, const std::string& data, bool more,
                        const std::string& md5 = "") {
  Updater::SendFile c;
  c.set_filename(name);
  c.set_offset(offset);
  c.set_size(static_cast<uint32_t>(data.size()));
  c.set_data(data);
  c.set_hasmore(more);
  c.set_md5(md5);
  return c;
}

std::string md5of(const std::string& data) {
  Md5Digest d;
  d.Update(data.data(), data.size());
  return d.Hex();
}

std::vector<std::string> listing(const std::string& dir) {
  auto names = FileUtils::DirectoryListing(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir((root / "update").c_str(), 0755); }
  // One chunk; after the last, until its file is checked.
  void handle(const Updater::SendFile& c) {
    stream.HandleSendFile(c);
    if (!c.hasmore()) {
      EXPECT_TRUE(stream.Settle(std::chrono::seconds(10)));
    }
  }
  TempDir root;
  FileStream stream{root / "update"};
};

TEST_F(FileStreamTest, OneChunkAndReversedChunks) {
  handle(chunk("fwsystem.md5", 0, "digest\n", false, md5of("digest\n")));
  EXPECT_EQ(readFile(root / "update/fwsystem.md5"), "digest\n");

  const std::string a(4096, 'a'), b = "tail of the file";
  handle(chunk("fwsystem", 4096, b, true));
  handle(chunk("fwsystem", 0, a, false, md5of(a + b)));
  EXPECT_EQ(readFile(root / "update/fwsystem"), a + b);
  EXPECT_FALSE(stream.InProgress());
}

// A transfer started again, without anything between, over an abandoned
// longer one of the same name: the shorter file is stored whole, without
// the longer one's tail, in whatever order its chunks come. A file that is
// wrong however cut is still removed.
TEST_F(FileStreamTest, TransferStartedAgainDropsTheOldTail) {
  std::string longer, shorter;
  for (int i = 0; longer.size() < 4000; ++i) longer += "old" + std::to_string(i);
  for (int i = 0; shorter.size() < 2500; ++i) shorter += "new" + std::to_string(i);
  longer.resize(4000);
  shorter.resize(2500);
  const size_t size = 1000;
  struct Case {
    const char* name;
    std::vector<size_t> order;  // chunks of the shorter file, as sent
    bool damaged;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2}, false},
      {"last chunk first", {2, 1, 0}, false},
      {"middle chunk last", {0, 2, 1}, false},
      {"damaged", {0, 1, 2}, true},
  };
  std::atomic<size_t> read{0};
  stream.beforeCheckRead = [&](uint64_t, size_t n) { read += n; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((root / "update/fwsystem").c_str());
    read = 0;
    for (size_t i = 0; i < 3; ++i) handle(chunk("fwsystem", i * size, longer.substr(i * size, size), true));
    kv8::LogCapture log;
    for (size_t k = 0; k < c.order.size(); ++k) {
      const size_t i = c.order[k];
      std::string data = shorter.substr(i * size, size);
      if (c.damaged && i == 1) data[0] ^= 1;
      const bool last = k + 1 == c.order.size();
      handle(chunk("fwsystem", i * size, data, !last, last ? md5of(shorter) : ""));
    }
    EXPECT_FALSE(stream.InProgress());
    if (c.damaged) {
      EXPECT_FALSE(exists(root / "update/fwsystem"));
      EXPECT_TRUE(log.contains("FILE-STREAM: Error MD5 check failed on file"));
    } else {
      EXPECT_TRUE(readFile(root / "update/fwsystem") == shorter) << readFile(root / "update/fwsystem").size();
      EXPECT_TRUE(log.contains("FILE-STREAM: File " + root / "update/fwsystem" +
                               " cut to 2500 bytes, the rest was left by an earlier transfer"));
    }
    // Sent in order, the file itself is not read again: only the old tail
    // behind it, to see that the whole is not the file.
    if (c.order == std::vector<size_t>{0, 1, 2} && !c.damaged)
      EXPECT_EQ(read, 0u);
    else
      EXPECT_LE(read, longer.size());
    EXPECT_EQ(listing(root / "update"), c.damaged ? std::vector<std::string>{} : std::vector<std::string>{"fwsystem"});
  }
}

// A file being received never stands under its final name: the update
// folder holds no package until the last chunk checked out; a file already
// there under that name stays until then.
TEST_F(FileStreamTest, HalfReceivedFileIsNoPackage) {
  const std::string old = "old, complete package";
  writeFile(root / "update/fwsystem", old);
  const std::string a(4096, 'a'), b = "tail";
  for (const bool good : {false, true}) {
    SCOPED_TRACE(good);
    handle(chunk("diskimg.gz", 0, a, true));
    EXPECT_FALSE(exists(root / "update/diskimg.gz"));
    handle(chunk("diskimg.gz", 4096, b, false, good ? md5of(a + b) : md5of("other")));
    EXPECT_EQ(exists(root / "update/diskimg.gz"), good);
    EXPECT_EQ(readFile(root / "update/fwsystem"), old);
  }
  EXPECT_EQ(readFile(root / "update/diskimg.gz"), a + b);
  EXPECT_EQ(listing(root / "update"), (std::vector<std::string>{"diskimg.gz", "fwsystem"}));
  // A received file replaces one of its name only once complete.
  handle(chunk("fwsystem", 0, "new", true));
  EXPECT_EQ(readFile(root / "update/fwsystem"), old);
  handle(chunk("fwsystem", 3, " one", false, md5of("new one")));
  EXPECT_EQ(readFile(root / "update/fwsystem"), "new one");
}

// Leftovers of a run that ended mid-transfer or mid-check are cleared at the
// next start; what is not the stream's stays.
TEST_F(FileStreamTest, LeftoverPartsRemovedAtStart) {
  writeFile(root / ("update/" + FileStream::PartName("fwsystem")), "half");
  writeFile(root / ("update/" + FileStream::PartName("fwsystem.md5")), "half");
  writeFile(root / "update/.diskimg.gz.check12", "unchecked");
  writeFile(root / "update/.fwsystem.checked", "not ours");
  writeFile(root / "update/fwsystem", "complete");
  FileStream fresh(root / "update");
  EXPECT_EQ(listing(root / "update"), (std::vector<std::string>{".fwsystem.checked", "fwsystem"}));
}

// The check reads only what did not come in order: a file sent in order is
// not read again at all.
TEST_F(FileStreamTest, CheckReadsOnlyWhatCameOutOfOrder) {
  const size_t size = 64 << 10, chunks = 50;
  std::string file;
  for (size_t i = 0; file.size() < size * chunks - 100; ++i) file += std::to_string(i) + ";";
  file.resize(size * chunks - 100);
  const std::string md5 = md5of(file);
  std::vector<size_t> inOrder(chunks);
  for (size_t i = 0; i < chunks; ++i) inOrder[i] = i;
  auto moved = [&](size_t from, size_t to) {
    std::vector<size_t> o = inOrder;
    o.erase(o.begin() + static_cast<long>(from));
    o.insert(o.begin() + static_cast<long>(to), from);
    return o;
  };
  std::vector<size_t> twice = inOrder;
  twice.insert(twice.begin() + 4, 2);
  struct Case {
    const char* name;
    std::vector<size_t> order;
    size_t read;
  };
  const Case cases[] = {
      {"in order", inOrder, 0},
      {"last chunk first", moved(chunks - 1, 0), file.size() - (chunks - 1) * size},
      // In order behind chunk 19 too: only the chunks after it are read.
      {"chunk 20 last", moved(20, chunks - 1), file.size() - 21 * size},
      {"chunk 2 sent again after 3", twice, file.size()},
  };
  std::atomic<size_t> read{0};
  stream.beforeCheckRead = [&](uint64_t, size_t n) { read += n; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    read = 0;
    for (size_t k = 0; k < c.order.size(); ++k) {
      const size_t i = c.order[k];
      const bool last = k + 1 == c.order.size();
      handle(chunk("diskimg.gz", static_cast<uint32_t>(i * size), file.substr(i * size, size), !last,
                   last ? md5 : ""));
    }
    EXPECT_TRUE(readFile(root / "update/diskimg.gz") == file);
    EXPECT_EQ(read, c.read);
  }
}

// Holds the check's reading until opened; opens when it goes, so a test
// that stops early leaves no check waiting.
class ReadGate {
 public:
  ~ReadGate() { Open(); }
  void Pass() {
    std::unique_lock<std::mutex> lk(mtx);
    held = true;
    cv.notify_all();
    cv.wait(lk, [this] { return open; });
  }
  bool WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mtx);
    return cv.wait_for(lk, limit, [this] { return held; });
  }
  void Open() {
    std::lock_guard<std::mutex> lk(mtx);
    open = true;
    cv.notify_all();
  }

 private:
  std::mutex mtx;
  std::condition_variable cv;
  bool held = false, open = false;
};

// The last chunk's request returns while its file is checked, however long
// that takes, and the next file is taken meanwhile; both are stored once
// the check goes on.
TEST_F(FileStreamTest, TheNextFileIsTakenWhileACheckRuns) {
  ReadGate gate;
  stream.beforeCheckRead = [&](uint64_t, size_t) { gate.Pass(); };
  const std::string a(4096, 'a'), b = "tail of the package";
  const std::string md5 = md5of(a + b);
  auto returns = [&](const Updater::SendFile& c) {
    auto call = std::async(std::launch::async, [&] { stream.HandleSendFile(c); });
    const bool returned = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) gate.Open();
    call.get();
    return returned;
  };
  EXPECT_TRUE(returns(chunk("fwsystem", 4096, b, true)));
  EXPECT_TRUE(returns(chunk("fwsystem", 0, a, false, md5)));  // out of order: to be read
  ASSERT_TRUE(gate.WaitHeld(std::chrono::seconds(5)));
  EXPECT_TRUE(returns(chunk("fwsystem.md5", 0, md5 + "\n", false, md5of(md5 + "\n"))));
  EXPECT_EQ(stream.Checking(), 2u);
  EXPECT_FALSE(exists(root / "update/fwsystem"));
  gate.Open();
  EXPECT_TRUE(stream.Settle(std::chrono::seconds(10)));
  EXPECT_EQ(readFile(root / "update/fwsystem"), a + b);
  EXPECT_EQ(readFile(root / "update/fwsystem.md5"), md5 + "\n");
  EXPECT_EQ(listing(root / "update"), (std::vector<std::string>{"fwsystem", "fwsystem.md5"}));
}

TEST_F(FileStreamTest, DigestMismatchRemovesTheFile) {
  for (const std::string md5 : {"", "0123456789abcdef0123456789abcdef"}) {
    kv8::LogCapture log;
    handle(chunk("diskimg.gz", 0, "data", false, md5));
    EXPECT_FALSE(exists(root / "update/diskimg.gz"));
    EXPECT_TRUE(log.contains("FILE-STREAM: Error MD5 check failed on file " + root / "update/diskimg.gz" + ", " +
                             md5of("data") + ", expected " + md5));
  }
}

TEST_F(FileStreamTest, SecondFileAbortsTheFirst) {
  kv8::LogCapture log;
  handle(chunk("fwsystem", 0, "half", true));
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{FileStream::PartName("fwsystem")});
  handle(chunk("fwupdater", 0, "b", true));
  EXPECT_TRUE(log.contains("FILE-STREAM: Previous file transfer of file fwsystem not completed"));
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{FileStream::PartName("fwupdater")});
  EXPECT_EQ(stream.FileName(), "fwupdater");
  EXPECT_THROW(stream.Transfer("fwsystem", 0, "x"), kv8::GenericException);
}

// Only the package names and their companions; nothing else is created,
// and a planted link is not followed.
TEST_F(FileStreamTest, HostileNamesCreateNothing) {
  ::mkdir((root / "victim").c_str(), 0755);
  ASSERT_EQ(::symlink((root / "victim/target").c_str(), (root / "update/fwupdater").c_str()), 0);
  const std::string names[] = {"../escaped", root / "absolute", "fwsystem/../../escaped", "", ".", "..",
                               "fwsystem.md5.md5", "diskimg.gz/", std::string("fwsystem\0x", 10), "update.sh"};
  for (const auto& name : names) {
    kv8::LogCapture log;
    handle(chunk(name, 0, "evil", false, md5of("evil")));
    EXPECT_TRUE(log.contains("FILE-STREAM: Error")) << name;
  }
  handle(chunk("fwupdater", 0, "evil", false, md5of("evil")));
  EXPECT_FALSE(exists(root / "escaped"));
  EXPECT_FALSE(exists(root / "absolute"));
  EXPECT_FALSE(exists(root / "victim/target"));
  // The planted link is replaced, never followed.
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{"fwupdater"});
  EXPECT_EQ(readFile(root / "update/fwupdater"), "evil");
  EXPECT_EQ(listing(root / "victim"), std::vector<std::string>{});
}

// A chunk that would end beyond the free room is not written.
TEST_F(FileStreamTest, ChunkBeyondFreeRoomIsRefused) {
  if (!root.isPrivate()) GTEST_SKIP() << "needs a private namespace (small tmpfs)";
  kv8::LogCapture log;
  handle(chunk("diskimg.gz", 4000000000u, "x", true));
  EXPECT_TRUE(log.contains("Write file error: No space left on device"));
  struct stat st;
  ASSERT_EQ(::stat((root / ("update/" + FileStream::PartName("diskimg.gz"))).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Later chunks of that file are dropped; the last one removes it.
  handle(chunk("diskimg.gz", 0, "x", false, md5of("x")));
  EXPECT_FALSE(exists(root / "update/diskimg.gz"));
}

// A check that takes longer than the wait for it is given up: its file is
// removed and said to be, later files are checked as ever; a stream that
// goes while a check runs stops it and leaves nothing behind.
TEST_F(FileStreamTest, ChecksTooSlowAreGivenUp) {
  const std::string file(16 << 20, 'x');
  const std::string md5 = md5of(file);
  // Its second half is read (8 pieces), slowly.
  auto sendReversed = [&](FileStream& s, std::atomic<int>& pieces) {
    s.beforeCheckRead = [&pieces](uint64_t, size_t) {
      ++pieces;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    const size_t half = file.size() / 2;
    s.HandleSendFile(chunk("diskimg.gz", half, file.substr(half), true));
    s.HandleSendFile(chunk("diskimg.gz", 0, file.substr(0, half), false, md5));
  };
  kv8::LogCapture log;
  std::atomic<int> pieces{0};
  sendReversed(stream, pieces);
  EXPECT_FALSE(stream.Settle(std::chrono::milliseconds(150)));
  EXPECT_LT(pieces, 8);
  EXPECT_TRUE(log.contains("FILE-STREAM: Check of file " + root / "update/diskimg.gz" + " given up, the file is removed"));
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{});
  handle(chunk("fwsystem.md5", 0, "digest\n", false, md5of("digest\n")));
  EXPECT_EQ(readFile(root / "update/fwsystem.md5"), "digest\n");

  std::atomic<int> going{0};
  {
    FileStream s(root / "update");
    sendReversed(s, going);
  }
  EXPECT_LT(going, 8);
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{"fwsystem.md5"});
}

}  // namespace

namespace {

size_t openDescriptors() { return FileUtils::DirectoryListing("/proc/self/fd").size(); }

// Files finished while a long check runs wait for theirs, one per name: a
// newer file of a name replaces the older waiting one, so a sender that
// finishes file after file piles up neither checks, open files nor hidden
// files, and each name ends with its latest file.
TEST_F(FileStreamTest, FilesWaitingForTheirCheckAreOnePerName) {
  ReadGate gate;
  stream.beforeCheckRead = [&](uint64_t, size_t) { gate.Pass(); };
  const std::string a(4096, 'a'), b = "tail";
  stream.HandleSendFile(chunk("diskimg.gz", 4096, b, true));
  stream.HandleSendFile(chunk("diskimg.gz", 0, a, false, md5of(a + b)));  // out of order: read, held
  ASSERT_TRUE(gate.WaitHeld(std::chrono::seconds(5)));
  const size_t descriptors = openDescriptors();
  const std::string names[] = {"diskimg.gz", "diskimg.gz.md5", "fwsystem", "fwsystem.md5", "fwupdater",
                               "fwupdater.md5"};
  kv8::LogCapture log;
  for (int i = 0; i < 600; ++i) {
    const std::string data = "file " + std::to_string(i);
    stream.HandleSendFile(chunk(names[i % 6], 0, data, false, md5of(data)));
  }
  EXPECT_EQ(stream.Checking(), 7u);
  EXPECT_LE(openDescriptors(), descriptors + 6);
  EXPECT_EQ(listing(root / "update").size(), 7u);
  EXPECT_TRUE(log.contains("FILE-STREAM: File " + root / "update/fwsystem" + " replaced by a newer one before its check"));
  gate.Open();
  EXPECT_TRUE(stream.Settle(std::chrono::seconds(10)));
  for (int i = 594; i < 600; ++i) EXPECT_EQ(readFile(root / ("update/" + names[i % 6])), "file " + std::to_string(i));
  EXPECT_EQ(listing(root / "update").size(), 6u);
  EXPECT_TRUE(stream.Unstored().empty());
}

// A finished file that was not stored (its check failed, was given up or
// stopped, it could not be stored) leaves its name without a package: the
// older file of that name goes at once, the other file of its package
// stays. The name stays marked until a whole file of it is stored.
TEST_F(FileStreamTest, UnstoredFileLetsNoOlderOneStandIn) {
  const std::string good = "package", bad = "other package";
  const auto storeOlder = [&] {
    handle(chunk("fwsystem", 0, good, false, md5of(good)));
    handle(chunk("fwsystem.md5", 0, md5of(good) + "\n", false, md5of(md5of(good) + "\n")));
    ASSERT_EQ(readFile(root / "update/fwsystem"), good);
  };
  using Unstored = std::map<std::string, std::string>;

  ASSERT_NO_FATAL_FAILURE(storeOlder());
  handle(chunk("fwsystem", 0, bad, false, md5of(good)));
  EXPECT_EQ(stream.Unstored(), (Unstored{{"fwsystem", "its MD5 check failed"}}));
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{"fwsystem.md5"});

  // The same for the companion; a newer file of the name stored whole
  // clears it.
  ASSERT_NO_FATAL_FAILURE(storeOlder());
  EXPECT_TRUE(stream.Unstored().empty());
  handle(chunk("fwsystem.md5", 0, "x\n", false, md5of("y\n")));
  handle(chunk("fwupdater", 0, bad, false, md5of(good)));
  handle(chunk("fwupdater", 0, good, false, md5of(good)));
  EXPECT_EQ(stream.Unstored(), (Unstored{{"fwsystem.md5", "its MD5 check failed"}}));
  EXPECT_EQ(listing(root / "update"), (std::vector<std::string>{"fwsystem", "fwupdater"}));

  // Its place taken by a folder: it cannot be stored.
  ASSERT_NO_FATAL_FAILURE(storeOlder());
  ASSERT_EQ(::unlink((root / "update/fwsystem").c_str()), 0);
  ASSERT_EQ(::mkdir((root / "update/fwsystem").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root / "update/fwsystem/in").c_str(), 0755), 0);
  handle(chunk("fwsystem", 0, good, false, md5of(good)));
  const Unstored marked = stream.Unstored();
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked.begin()->second.rfind("it could not be stored: ", 0), 0u) << marked.begin()->second;
  EXPECT_EQ(readFile(root / "update/fwsystem.md5"), md5of(good) + "\n");
  FileUtils::RemoveDirectory(root / "update/fwsystem");

  // A check given up at the time limit, or at a stop signal long before it.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    ASSERT_NO_FATAL_FAILURE(storeOlder());
    ReadGate gate;
    stream.beforeCheckRead = [&](uint64_t, size_t) { gate.Pass(); };
    stream.HandleSendFile(chunk("fwsystem", 4, good.substr(4), true));
    stream.HandleSendFile(chunk("fwsystem", 0, good.substr(0, 4), false, md5of(good)));
    ASSERT_TRUE(gate.WaitHeld(std::chrono::seconds(5)));
    std::atomic<bool> flag{false};
    auto settle = std::async(std::launch::async, [&] {
      return stream.Settle(stop ? std::chrono::seconds(100) : std::chrono::milliseconds(100), &flag);
    });
    if (stop) {
      EXPECT_EQ(settle.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      flag = true;
    }
    // Given up by now; the check goes on to its next piece and stops there.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    gate.Open();
    EXPECT_FALSE(settle.get());
    stream.beforeCheckRead = nullptr;
    EXPECT_EQ(stream.Unstored(), (Unstored{{"fwsystem", "its check was given up"}}));
    EXPECT_EQ(listing(root / "update"), (std::vector<std::string>{"fwsystem.md5", "fwupdater"}));
  }
}

// A name whose latest file was not stored stays without a package however
// often it is asked for and whatever else arrives, until a whole file of
// that name is stored; asking removes nothing. Each way a name is marked.
TEST_F(FileStreamTest, UnstoredNameStaysUntilAWholeFileOfItIsStored) {
  const std::string older = "older package", newer = "newer package";
  const std::string part = root / ("update/" + FileStream::PartName("fwsystem"));
  struct Case {
    const char* name;
    // A whole file of the name is in its check, held there, when the newer
    // one is sent; it is let go after.
    bool held;
    bool damaged;  // else its last chunk cannot be written
    const char* why;
  };
  const Case cases[] = {
      {"its MD5 check failed", false, true, "its MD5 check failed"},
      {"its last chunk could not be written", false, false, "Failed creating file: "},
      {"an older one still in its check", true, false, "Failed creating file: "},
      {"an older one still in its check, the newer damaged", true, true, "its MD5 check failed"},
  };
  using Names = std::vector<std::string>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handle(chunk("fwsystem", 0, older, false, md5of(older)));
    handle(chunk("fwsystem.md5", 0, md5of(newer) + "\n", false, md5of(md5of(newer) + "\n")));
    ReadGate gate;
    if (c.held) {
      // Out of order, so it is read.
      stream.beforeCheckRead = [&](uint64_t, size_t) { gate.Pass(); };
      stream.HandleSendFile(chunk("fwsystem", 4, newer.substr(4), true));
      stream.HandleSendFile(chunk("fwsystem", 0, newer.substr(0, 4), false, md5of(newer)));
      ASSERT_TRUE(gate.WaitHeld(std::chrono::seconds(5)));
    }
    // The name it is received under taken: its last chunk is not written.
    if (!c.damaged) {
      ASSERT_EQ(::mkdir(part.c_str(), 0755), 0);
    }
    stream.HandleSendFile(chunk("fwsystem", 0, newer, false, md5of(c.damaged ? older : newer)));
    if (!c.damaged) {
      ASSERT_EQ(::rmdir(part.c_str()), 0);
    }
    gate.Open();
    EXPECT_TRUE(stream.Settle(std::chrono::seconds(10)));
    stream.beforeCheckRead = nullptr;
    const auto marked = stream.Unstored();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked.count("fwsystem"), 1u);
    EXPECT_EQ(marked.begin()->second.rfind(c.why, 0), 0u) << marked.begin()->second;
    // The older file went with the mark; the companion stays.
    EXPECT_EQ(listing(root / "update"), Names{"fwsystem.md5"});
    // Asked again; other files, a part of one of its name.
    for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(stream.Unstored(), marked);
    handle(chunk("fwupdater", 0, older, false, md5of(older)));
    handle(chunk("diskimg.gz.md5", 0, "x\n", false, md5of("x\n")));
    handle(chunk("fwsystem", 0, newer.substr(0, 4), true));
    handle(chunk("fwupdater", 0, newer, false, md5of(newer)));  // aborts the part of fwsystem
    EXPECT_EQ(stream.Unstored(), marked);
    EXPECT_EQ(listing(root / "update"), (Names{"diskimg.gz.md5", "fwsystem.md5", "fwupdater"}));
    // A whole file of the name clears it.
    handle(chunk("fwsystem", 0, newer, false, md5of(newer)));
    EXPECT_TRUE(stream.Unstored().empty());
    EXPECT_EQ(readFile(root / "update/fwsystem"), newer);
    sh("rm -f '" + root / "update" + "'/*");
  }
}

// A last chunk that cannot be written leaves its name without a package.
TEST_F(FileStreamTest, LastChunkNotWrittenLetsNoOlderOneStandIn) {
  if (!root.isPrivate()) GTEST_SKIP() << "needs a private namespace (small tmpfs)";
  handle(chunk("fwupdater", 0, "older", false, md5of("older")));
  for (const bool more : {true, false}) {
    SCOPED_TRACE(more);
    // Beyond the room: the chunk, or a chunk before the last.
    handle(chunk("fwupdater", 4000000000u, "x", more));
    if (more) handle(chunk("fwupdater", 0, "x", false, md5of("x")));
    const auto marked = stream.Unstored();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked.count("fwupdater"), 1u);
    EXPECT_EQ(listing(root / "update"), std::vector<std::string>{});
    handle(chunk("fwupdater", 0, "older", false, md5of("older")));
    EXPECT_TRUE(stream.Unstored().empty());
  }
}

}  // namespace
