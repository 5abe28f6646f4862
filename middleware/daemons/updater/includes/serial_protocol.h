#pragma once
// Frames of the USB serial bridge: STX, length (4 bytes, little-endian, the
// whole frame), type, LF, data, ETX. No escaping: the length ends the data.

#include <cstdint>
#include <string>

class SerialProtocol {
 public:
  static constexpr uint8_t STX = 0x02;
  static constexpr uint8_t ETX = 0x03;
  static constexpr uint8_t LF = 0x0a;
  static constexpr uint32_t MAX_FRAME_LEN = 4048;
  static constexpr uint32_t MIN_FRAME_LEN = 7;

  struct DataFrame {
    uint32_t frameLength = 0;
    std::string protoBufTypeName;
    std::string data;
  };

  // Throws kv8::GenericException when the frame would be too long.
  static std::string createFrame(const std::string& type, const std::string& data);
  // True when the byte completes a frame.
  bool parse(uint8_t byte);
  DataFrame getFrame() const { return mFrame; }

 private:
  void error();

  int mParserState = 0;
  std::string mBuffer;
  DataFrame mFrame;
};
