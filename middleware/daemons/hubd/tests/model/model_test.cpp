// Link ids, the buffering wrapper and the data-stream framing as plain
// functions: no sockets, no threads.
#include <gtest/gtest.h>

#include <functional>

#include "data_stream.h"
#include "hubd_intf.pb.h"
#include "interface.h"
#include "kv8log.h"
#include "test_interfaces.h"

using hubd::Bytes;
using hubd::BufferedInterface;
using hubd::DataStreamFramer;
using hubdtest::ScriptedInterface;

namespace {

// Converts text to the byte container that Write takes. A literal ends at its first NUL byte, so
// the payloads here must not contain one.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The expected ids are fixed numbers and are not computed here, so a change to the hash or its
// seed fails the test. An empty name also has a nonzero id.
TEST(LinkId, MurmurHashOfTheName) {
  const struct {
    std::string name;
    uint32_t id;
  } cases[] = {
      {"serialUSB-OTG", 502741663u}, {"srv-tcp-0.0.0.0:21967", 2533699326u}, {"NullInterface", 1481770769u},
      {"serialUSB1", 548076472u},    {"", 3990065800u},                      {"abc", 3350977461u},
  };
  for (const auto& c : cases) EXPECT_EQ(hubd::CalcLinkIDFromName(c.name), c.id) << c.name;
  // Bytes above 0x7f count as unsigned: a signed char would change the id.
  EXPECT_NE(hubd::CalcLinkIDFromName("\xe4"), hubd::CalcLinkIDFromName("\x64"));
  // An interface built with a name carries that name's hash as its ID, the same number as in the
  // first table row.
  ScriptedInterface intf("serialUSB-OTG");
  EXPECT_EQ(intf.ID(), 502741663u);
}

// The buffer owns the child. The raw pointer is kept to script and inspect the child, and is valid
// as long as buf lives.
struct BufferedFixture : ::testing::Test {
  BufferedFixture() {
    auto c = std::make_unique<ScriptedInterface>();
    // Must be read before the move below, which leaves c null.
    child = c.get();
    buf = std::make_unique<BufferedInterface>(std::move(c), 64);
  }
  ScriptedInterface* child;
  std::unique_ptr<BufferedInterface> buf;
};

TEST_F(BufferedFixture, PartialWriteQueuesTheRestAndKeepsOrder) {
  // accept limits how many bytes the child takes per write call, so "0123456789" is split into
  // "012" taken and 7 bytes left over.
  child->accept = 3;
  // The return value counts queued bytes as written: 3 taken plus 7 queued gives 10.
  EXPECT_EQ(buf->Write(B("0123456789")), 10u);
  EXPECT_EQ(child->taken, "012");
  EXPECT_TRUE(buf->IsWritePending());
  EXPECT_EQ(buf->QueuedBytes(), 7u);
  // Queued behind: nothing of the 5 bytes may go before the 7.
  child->accept = 100;
  // This write first pushes out the 7 waiting bytes. Although the child could take 100, "abcde"
  // stays queued until the next WritePending.
  EXPECT_EQ(buf->Write(B("abcde")), 5u);
  EXPECT_EQ(child->taken, "0123456789");
  EXPECT_TRUE(buf->IsWritePending());
  buf->WritePending();
  EXPECT_EQ(child->taken, "0123456789abcde");
  EXPECT_FALSE(buf->IsWritePending());
}

// With one byte taken per call, four queued bytes need four calls: pending must hold after the
// third and clear on the fourth.
TEST_F(BufferedFixture, PendingTurnsFalseExactlyWithTheLastByte) {
  child->accept = 0;
  EXPECT_EQ(buf->Write(B("abcd")), 4u);
  child->accept = 1;
  for (int i = 0; i < 3; ++i) {
    buf->WritePending();
    EXPECT_TRUE(buf->IsWritePending()) << i;
  }
  buf->WritePending();
  EXPECT_FALSE(buf->IsWritePending());
  EXPECT_EQ(child->taken, "abcd");
}

TEST_F(BufferedFixture, ClosedChildDropsTheQueueAndTheWriteStillReportsItsLength) {
  child->accept = 2;
  EXPECT_EQ(buf->Write(B("hello")), 5u);
  child->open = false;
  // "llo" is still queued when the child closes. Those 3 bytes and the 5 of "world" are all lost,
  // yet the call returns 5, so a caller can't learn of the loss from the return value.
  EXPECT_EQ(buf->Write(B("world")), 5u);
  EXPECT_FALSE(buf->IsWritePending());
  EXPECT_EQ(buf->QueuedBytes(), 0u);
  EXPECT_EQ(child->taken, "he");
}

// Cap 64: a packet is taken whole or refused whole, never cut.
TEST_F(BufferedFixture, CapTakesWholePacketsWhileLessThanTheCapWaits) {
  // Longer than the cap: refused before anything goes, even to a child that
  // would take it all.
  EXPECT_EQ(buf->Write(Bytes(65, 'x')), 0u);
  // No write call reached the child, so the length is checked before any byte is passed on.
  EXPECT_EQ(child->writes, 0);
  // An empty queue keeps what the child does not take, up to the cap.
  child->accept = 10;
  // Exactly the cap is still allowed: 10 bytes go to the child and 54 wait.
  EXPECT_EQ(buf->Write(Bytes(64, 'a')), 64u);
  EXPECT_EQ(buf->QueuedBytes(), 54u);
  // 54 wait, less than the cap: the next packet is kept whole behind them.
  child->accept = 0;
  // The cap is compared with what already waits, not with the sum, so the queue can grow past 64:
  // 54 + 64 = 118. The most it can reach is 63 + 64 = 127.
  EXPECT_EQ(buf->Write(Bytes(64, 'b')), 64u);
  EXPECT_EQ(buf->QueuedBytes(), 118u);
  // The cap or more waits: refused whole, the queue unchanged.
  EXPECT_EQ(buf->Write(Bytes(1, 'c')), 0u);
  EXPECT_EQ(buf->QueuedBytes(), 118u);
  // Raised before the loop below, because a child that takes nothing would keep the queue pending
  // and the loop would not end.
  child->accept = 1000;
  while (buf->IsWritePending()) buf->WritePending();
  EXPECT_EQ(child->taken, std::string(64, 'a') + std::string(64, 'b'));
  // With the queue drained, a write is accepted again and reaches the child at once.
  EXPECT_EQ(buf->Write(Bytes(1, 'd')), 1u);
  EXPECT_EQ(child->taken.back(), 'd');
}

// Queued bytes that go unwritten are named once, with the link's name and
// their count; a close after the drop, or a second close, names nothing.
TEST(BufferedInterface, EveryDropOfQueuedBytesIsNamedOnceWithItsCount) {
  const struct {
    const char* what;
    // Runs on a fresh child and buffer. It must leave the queue empty, since the loop checks that
    // before its own Close.
    std::function<void(ScriptedInterface&, BufferedInterface&)> act;
    std::vector<std::string> named;  // the warnings, in order
  } cases[] = {
      {"closed with bytes queued, the front written in part",
       [](ScriptedInterface& c, BufferedInterface& b) {
         c.accept = 3;
         EXPECT_EQ(b.Write(B("0123456789")), 10u);
         // This write moves "345" out of the queue first, so 6 bytes are taken and "6789" and
         // "abc" wait. The next WritePending takes "67", leaving "89" and "abc", 5 bytes.
         EXPECT_EQ(b.Write(B("abc")), 3u);
         c.accept = 2;
         b.WritePending();
         EXPECT_EQ(c.taken, "01234567");  // 5 of the 13 wait
         b.Close();
       },
       {"[link] Closed: 5 queued bytes dropped"}},
      {"closed with nothing queued",
       [](ScriptedInterface&, BufferedInterface& b) {
         EXPECT_EQ(b.Write(B("all of it")), 9u);
         b.Close();
       },
       {}},
      {"the child closed, then its pending write",
       [](ScriptedInterface& c, BufferedInterface& b) {
         c.accept = 3;
         EXPECT_EQ(b.Write(B("0123456789")), 10u);
         c.open = false;
         // The closed child is noticed here, when the buffer next tries to write, and the
         // remaining 10 - 3 = 7 bytes are dropped.
         b.WritePending();
         EXPECT_FALSE(b.IsWritePending());
       },
       {"[link] The link is not open: 7 queued bytes dropped"}},
      {"the child closed, then a write behind the queue",
       [](ScriptedInterface& c, BufferedInterface& b) {
         c.accept = 2;
         EXPECT_EQ(b.Write(B("hello")), 5u);
         c.open = false;
         // The new packet is counted with the old queue in one warning: 3 bytes of "hello" plus 5
         // of "world" make 8.
         EXPECT_EQ(b.Write(B("world")), 5u);
       },
       {"[link] The link is not open: 8 queued bytes dropped"}},
      {"a write to a child that is not open: nothing waits for it to open",
       [](ScriptedInterface& c, BufferedInterface& b) {
         c.open = false;
         EXPECT_EQ(b.Write(B("abc")), 3u);
         EXPECT_FALSE(b.IsWritePending());
         c.open = true;
         EXPECT_EQ(b.Write(B("de")), 2u);
       },
       {"[link] The link is not open: 3 queued bytes dropped"}},
      {"a caller that names the queue itself takes it out",
       [](ScriptedInterface& c, BufferedInterface& b) {
         c.accept = 1;
         EXPECT_EQ(b.Write(B("abcd")), 4u);
         // DropQueued returns the count and logs nothing itself, leaving the report to the caller.
         // The Close after it finds an empty queue and stays silent too.
         EXPECT_EQ(b.DropQueued(), 3u);
         EXPECT_FALSE(b.IsWritePending());
         b.Close();
       },
       {}},
  };
  for (const auto& c : cases) {
    kv8::LogCapture cap;
    {
      auto child = std::make_unique<ScriptedInterface>("link");
      // The reference outlives the move below, which hands over the pointer and leaves the object
      // in place.
      ScriptedInterface& ch = *child;
      BufferedInterface buf(std::move(child), 64);
      c.act(ch, buf);
      EXPECT_EQ(buf.QueuedBytes(), 0u) << c.what;
      // A further close, which must add no warning to the list compared below.
      buf.Close();
      EXPECT_EQ(buf.QueuedBytes(), 0u) << c.what;
    }
    // Compared after the inner block ends, so a warning logged while the buffer is destroyed would
    // count as well.
    EXPECT_EQ(cap.texts(LOG_WARNING), c.named) << c.what;
  }
}

TEST(BufferedInterface, DefaultCapIsWhatALinkCarries) {
  auto c = std::make_unique<ScriptedInterface>();
  ScriptedInterface* child = c.get();
  // Taking nothing keeps the whole packet in the queue, so one packet of the largest size fills it
  // and the single byte after it is refused.
  child->accept = 0;
  BufferedInterface buf(std::move(c));
  EXPECT_EQ(buf.Write(Bytes(kv8zmq::LINK_PACKET_MAX_BYTES + 1, 'x')), 0u);
  EXPECT_EQ(buf.Write(Bytes(kv8zmq::LINK_PACKET_MAX_BYTES, 'x')), kv8zmq::LINK_PACKET_MAX_BYTES);
  EXPECT_EQ(buf.Write(Bytes(1, 'y')), 0u);
  buf.Close();
  EXPECT_FALSE(buf.IsWritePending());
}

TEST(BufferedInterface, CopiesTheChildsDescriptorAndForwards) {
  auto c = std::make_unique<ScriptedInterface>("serialUSB1");
  ScriptedInterface* child = c.get();
  BufferedInterface buf(std::move(c));
  // The same id as for "serialUSB1" in the hash table above: the wrapper shows the child's
  // identity, not one of its own.
  EXPECT_EQ(buf.ID(), 548076472u);
  EXPECT_EQ(buf.Name(), "serialUSB1");
  EXPECT_EQ(buf.GetInternalInterface(), child);
  buf.Close();
  EXPECT_FALSE(child->open);
}

std::string Packet(const std::string& data) {
  protoHubd::intf::DataPacket p;
  p.set_data(data);
  return p.SerializeAsString();
}
std::string Check(bool loopback) {
  protoHubd::intf::ConnCheck c;
  c.set_enable_loopback(loopback);
  return c.SerializeAsString();
}

TEST(Framing, ReceivedMessages) {
  // The length byte says 5 but two bytes follow. The literal is split because "\x05ab" would be
  // read as one longer hex escape.
  const std::string malformed("\x0a\x05" "ab", 4);  // length beyond the end
  const struct {
    const char* what;
    hubd::Frames frames;
    // Kept apart from data, because an empty payload parses as a valid packet with empty data,
    // which differs from no packet at all.
    bool packet;
    std::string data;
    bool answer;
    std::string log;  // a line that must be logged, empty: nothing at error level
  } cases[] = {
      {"to all", {"DSTINTF:", "DataPacket", Packet("hi")}, true, "hi", false, ""},
      {"to this link", {"DSTINTF:123", "DataPacket", Packet("x")}, true, "x", false, ""},
      {"prefix of another link", {"DSTINTF:12", "DataPacket", Packet("x")}, false, "", false, ""},
      {"leading zero", {"DSTINTF:0123", "DataPacket", Packet("x")}, false, "", false, ""},
      {"longer id", {"DSTINTF:1234", "DataPacket", Packet("x")}, false, "", false, ""},
      {"from a link", {"SRCINTF:123", "DataPacket", Packet("x")}, false, "", false, ""},
      {"two frames", {"DSTINTF:123", "DataPacket"}, false, "", false, ""},
      {"four frames", {"DSTINTF:123", "DataPacket", Packet("x"), "y"}, false, "", false, ""},
      {"unknown type", {"DSTINTF:", "Text", "abc"}, false, "", false, "Unsupported message type 'Text' received"},
      {"malformed packet", {"DSTINTF:", "DataPacket", malformed}, false, "", false, "Malformed DataPacket"},
      {"malformed check", {"DSTINTF:", "ConnCheck", malformed}, false, "", false, "Malformed ConnCheck"},
      {"check", {"DSTINTF:", "ConnCheck", Check(false)}, false, "", true, ""},
      {"empty packet", {"DSTINTF:123", "DataPacket", ""}, true, "", false, ""},
  };
  for (const auto& c : cases) {
    kv8::LogCapture cap;
    // The id is matched as whole text, so 12, 0123 and 1234 are all passed over. A foreign topic
    // or a wrong frame count is ignored without an error line.
    DataStreamFramer f("123");
    auto r = f.OnMessage(c.frames);
    EXPECT_EQ(r.packet.has_value(), c.packet) << c.what;
    if (r.packet) {
      EXPECT_EQ(*r.packet, c.data) << c.what;
    }
    EXPECT_EQ(r.answerConnCheck, c.answer) << c.what;
    if (c.log.empty()) {
      EXPECT_TRUE(cap.texts(LOG_ERR).empty()) << c.what;
    } else {
      // Stops the test here, since indexing an empty list on the next line would be undefined.
      ASSERT_EQ(cap.texts(LOG_ERR).size(), 1u) << c.what;
      EXPECT_NE(cap.texts(LOG_ERR)[0].find("[DataStreamConnector:123] " + c.log), std::string::npos) << c.what;
    }
  }
}

TEST(Framing, LoopbackSwitchAndAnswers) {
  kv8::LogCapture cap;
  DataStreamFramer f("7");
  EXPECT_FALSE(f.Loopback());
  EXPECT_TRUE(f.OnMessage({"DSTINTF:7", "ConnCheck", Check(true)}).answerConnCheck);
  EXPECT_TRUE(f.Loopback());
  EXPECT_TRUE(f.OnMessage({"DSTINTF:", "ConnCheck", Check(true)}).answerConnCheck);
  EXPECT_TRUE(f.OnMessage({"DSTINTF:", "ConnCheck", Check(false)}).answerConnCheck);
  EXPECT_FALSE(f.Loopback());
  // Three checks give two lines: the second one asks for loopback that is already on, so it is
  // answered but not logged.
  EXPECT_EQ(cap.texts(LOG_INFO), (std::vector<std::string>{"[DataStreamConnector:7] Loopback enabled",
                                                           "[DataStreamConnector:7] Loopback disabled"}));
  // The answer is always "loopback off", under the link's own topic.
  const auto answer = f.ConnCheckMessage();
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], "SRCINTF:7");
  EXPECT_EQ(answer[1], "ConnCheck");
  protoHubd::intf::ConnCheck c;
  ASSERT_TRUE(c.ParseFromString(answer[2]));
  EXPECT_FALSE(c.enable_loopback());
  const auto data = f.DataPacketMessage("abc");
  // Outgoing packets carry the SRCINTF topic, which OnMessage ignores on the way in, as the "from
  // a link" case shows.
  EXPECT_EQ(data, (hubd::Frames{"SRCINTF:7", "DataPacket", Packet("abc")}));
}

// An answer repeats the id of the check it answers, whatever the check asks
// of loopback, and says whether a link answers or the null interface.
TEST(Framing, AnAnswerRepeatsItsChecksIdAndSaysWhoAnswers) {
  const struct {
    const char* what;
    hubd::CheckAnswer as;
    // The values above 32 bits fail the test if the id is narrowed anywhere on the way through.
    uint64_t id;
    bool loopback;
    bool fromLink;
  } cases[] = {
      {"a link, no id (an older client)", hubd::CheckAnswer::AsLink, 0, false, true},
      {"a link", hubd::CheckAnswer::AsLink, 0x1234567890ull, true, true},
      {"a link, the largest id", hubd::CheckAnswer::AsLink, ~0ull, false, true},
      {"the null interface", hubd::CheckAnswer::AsNullInterface, 42, true, false},
  };
  for (const auto& c : cases) {
    DataStreamFramer f("9", c.as);
    protoHubd::intf::ConnCheck check;
    check.set_enable_loopback(c.loopback);
    check.set_check_id(c.id);
    const auto r = f.OnMessage({"DSTINTF:", "ConnCheck", check.SerializeAsString()});
    ASSERT_TRUE(r.answerConnCheck) << c.what;
    // The id travels in the result of OnMessage and is handed back here by the caller, which ties
    // the answer to its check.
    const auto answer = f.ConnCheckMessage(r.checkId);
    ASSERT_EQ(answer.size(), 3u) << c.what;
    EXPECT_EQ(answer[0], "SRCINTF:9") << c.what;
    protoHubd::intf::ConnCheck a;
    ASSERT_TRUE(a.ParseFromString(answer[2])) << c.what;
    EXPECT_EQ(a.check_id(), c.id) << c.what;
    EXPECT_EQ(a.from_link(), c.fromLink) << c.what;
    // Holds even for the checks that asked for loopback to be on, so the flag is not an echo of
    // the request.
    EXPECT_FALSE(a.enable_loopback()) << c.what;
  }
}

}  // namespace
