// Frames of the serial bridge as byte streams.
#include <gtest/gtest.h>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "serial_protocol.h"

namespace {

// Builds a frame by hand, so the length field can disagree with the bytes that follow, which
// createFrame would not allow. Layout: 0x02, four length bytes, type, newline, data, last byte.
// The length counts the whole frame, hence 7 bytes besides type and data.
std::string frameOfLength(uint32_t length, const std::string& type, char fill = 'd', char last = 0x03) {
  std::string f;
  f += '\x02';
  // Least significant byte first: 4048 (0x0FD0) goes out as D0 0F 00 00.
  for (int i = 0; i < 4; ++i) f += static_cast<char>((length >> (8 * i)) & 0xff);
  f += type;
  f += '\n';
  // Signed, so a length too small for its type goes negative instead of wrapping to a huge size: 9
  // with a 15-letter type gives -13, and no data is added.
  const long data = static_cast<long>(length) - static_cast<long>(type.size()) - 7;
  f += std::string(data > 0 ? static_cast<size_t>(data) : 0, fill);
  f += last;
  return f;
}

TEST(SerialProtocolTest, ByteStreams) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> types;  // of the completed frames, in order
    bool warning;
  };
  std::string withEtx = SerialProtocol::createFrame("SendFile", std::string("a\x03\x03z", 4));
  std::string withStx = SerialProtocol::createFrame("GetStatus", std::string("\x02\x02", 2));
  const Case cases[] = {
      {"L = 6", frameOfLength(6, "") + SerialProtocol::createFrame("GetStatus", ""), {"GetStatus"}, false},
      {"L = 7", frameOfLength(7, ""), {""}, false},
      {"L = 16", frameOfLength(16, "GetStatus"), {"GetStatus"}, false},
      {"L = 4048", frameOfLength(4048, "SendFile"), {"SendFile"}, false},
      {"L = 4049", frameOfLength(4049, "SendFile") + SerialProtocol::createFrame("Ping", ""), {"Ping"}, false},
      {"ETX inside the data", withEtx, {"SendFile"}, false},
      {"STX inside the data", withStx, {"GetStatus"}, false},
      {"last byte not ETX", frameOfLength(20, "GetStatus", 'd', 'x') + SerialProtocol::createFrame("Ping", ""),
       {"Ping"}, true},
      {"type runs past the length", frameOfLength(9, "TooLongTypeName") + SerialProtocol::createFrame("Ping", ""),
       {"Ping"}, true},
      {"noise before a frame", std::string("\x00\x03\x0a xyz", 7) + SerialProtocol::createFrame("Ping", "p"),
       {"Ping"}, false},
  };
  // One parser takes all bytes of a case, so a good frame behind a bad one shows that parsing
  // recovers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv8::LogCapture log;
    SerialProtocol p;
    std::vector<std::string> types;
    for (unsigned char b : c.bytes)
      if (p.parse(b)) types.push_back(p.getFrame().protoBufTypeName);
    EXPECT_EQ(types, c.types);
    // Checked both ways: lengths 6 and 4049 must be dropped without this warning.
    EXPECT_EQ(log.contains("Serial frame error: Receiving more data than frame length indicated"), c.warning);
  }
}

TEST(SerialProtocolTest, RoundTripAndLimit) {
  // The explicit size 4 keeps the data from ending at its leading zero byte. The last case fills a
  // frame to 4048 bytes: 1 + 4040 + 7.
  const std::pair<std::string, std::string> cases[] = {
      {"GetStatus", ""}, {"SendFile", std::string("\x00\x02\x03\x0a", 4)}, {"X", std::string(4040, '\x03')}};
  for (const auto& c : cases) {
    SerialProtocol p;
    const std::string frame = SerialProtocol::createFrame(c.first, c.second);
    EXPECT_EQ(frame.size(), c.first.size() + c.second.size() + 7);
    int done = 0;
    for (size_t i = 0; i < frame.size(); ++i) done += p.parse(static_cast<uint8_t>(frame[i])) ? 1 : 0;
    ASSERT_EQ(done, 1);
    EXPECT_EQ(p.getFrame().protoBufTypeName, c.first);
    EXPECT_EQ(p.getFrame().data, c.second);
    EXPECT_EQ(p.getFrame().frameLength, frame.size());
  }
  try {
    // 12 + 4030 + 7 is 4049, one byte over the limit; the 4029 below fits exactly.
    SerialProtocol::createFrame("RespInfoHwSw", std::string(4030, 'x'));
    FAIL() << "no exception";
  } catch (const kv8::GenericException& e) {
    EXPECT_STREQ(e.what(), "Serial frame of type RespInfoHwSw exceeds max frame length");
  }
  EXPECT_NO_THROW(SerialProtocol::createFrame("RespInfoHwSw", std::string(4029, 'x')));
}

}  // namespace
