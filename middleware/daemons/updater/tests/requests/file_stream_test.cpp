// Received files: chunks in any order, digests, names the sender may use.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  TempDir t;
  writeFile(t / "f", data);
  return MD5Util::FromFile(t / "f");
}

std::vector<std::string> listing(const std::string& dir) {
  auto names = FileUtils::DirectoryListing(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir((root / "update").c_str(), 0755); }
  TempDir root;
  FileStream stream{root / "update"};
};

TEST_F(FileStreamTest, OneChunkAndReversedChunks) {
  stream.HandleSendFile(chunk("fwsystem.md5", 0, "digest\n", false, md5of("digest\n")));
  EXPECT_EQ(readFile(root / "update/fwsystem.md5"), "digest\n");

  const std::string a(4096, 'a'), b = "tail of the file";
  stream.HandleSendFile(chunk("fwsystem", 4096, b, true));
  stream.HandleSendFile(chunk("fwsystem", 0, a, false, md5of(a + b)));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((root / "update/fwsystem").c_str());
    for (size_t i = 0; i < 3; ++i) stream.HandleSendFile(chunk("fwsystem", i * size, longer.substr(i * size, size), true));
    kv8::LogCapture log;
    for (size_t k = 0; k < c.order.size(); ++k) {
      const size_t i = c.order[k];
      std::string data = shorter.substr(i * size, size);
      if (c.damaged && i == 1) data[0] ^= 1;
      const bool last = k + 1 == c.order.size();
      stream.HandleSendFile(chunk("fwsystem", i * size, data, !last, last ? md5of(shorter) : ""));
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
    stream.HandleSendFile(chunk("diskimg.gz", 0, a, true));
    EXPECT_FALSE(exists(root / "update/diskimg.gz"));
    stream.HandleSendFile(chunk("diskimg.gz", 4096, b, false, good ? md5of(a + b) : md5of("other")));
    EXPECT_EQ(exists(root / "update/diskimg.gz"), good);
    EXPECT_EQ(readFile(root / "update/fwsystem"), old);
  }
  EXPECT_EQ(readFile(root / "update/diskimg.gz"), a + b);
  EXPECT_EQ(listing(root / "update"), (std::vector<std::string>{"diskimg.gz", "fwsystem"}));
  // A received file replaces one of its name only once complete.
  stream.HandleSendFile(chunk("fwsystem", 0, "new", true));
  EXPECT_EQ(readFile(root / "update/fwsystem"), old);
  stream.HandleSendFile(chunk("fwsystem", 3, " one", false, md5of("new one")));
  EXPECT_EQ(readFile(root / "update/fwsystem"), "new one");
}

// Leftovers of a run that ended mid-transfer are cleared at the next start.
TEST_F(FileStreamTest, LeftoverPartsRemovedAtStart) {
  writeFile(root / ("update/" + FileStream::PartName("fwsystem")), "half");
  writeFile(root / ("update/" + FileStream::PartName("fwsystem.md5")), "half");
  writeFile(root / "update/fwsystem", "complete");
  FileStream fresh(root / "update");
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{"fwsystem"});
}

TEST_F(FileStreamTest, DigestMismatchRemovesTheFile) {
  for (const std::string md5 : {"", "0123456789abcdef0123456789abcdef"}) {
    kv8::LogCapture log;
    stream.HandleSendFile(chunk("diskimg.gz", 0, "data", false, md5));
    EXPECT_FALSE(exists(root / "update/diskimg.gz"));
    EXPECT_TRUE(log.contains("FILE-STREAM: Error MD5 check failed on file " + root / "update/diskimg.gz" + ", " +
                             md5of("data") + ", expected " + md5));
  }
}

TEST_F(FileStreamTest, SecondFileAbortsTheFirst) {
  kv8::LogCapture log;
  stream.HandleSendFile(chunk("fwsystem", 0, "half", true));
  EXPECT_EQ(listing(root / "update"), std::vector<std::string>{FileStream::PartName("fwsystem")});
  stream.HandleSendFile(chunk("fwupdater", 0, "b", true));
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
    stream.HandleSendFile(chunk(name, 0, "evil", false, md5of("evil")));
    EXPECT_TRUE(log.contains("FILE-STREAM: Error")) << name;
  }
  stream.HandleSendFile(chunk("fwupdater", 0, "evil", false, md5of("evil")));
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
  stream.HandleSendFile(chunk("diskimg.gz", 4000000000u, "x", true));
  EXPECT_TRUE(log.contains("Write file error: No space left on device"));
  struct stat st;
  ASSERT_EQ(::stat((root / ("update/" + FileStream::PartName("diskimg.gz"))).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Later chunks of that file are dropped; the last one removes it.
  stream.HandleSendFile(chunk("diskimg.gz", 0, "x", false, md5of("x")));
  EXPECT_FALSE(exists(root / "update/diskimg.gz"));
}

}  // namespace
