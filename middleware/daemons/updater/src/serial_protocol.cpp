/*
 * Builds and parses serial frames made of STX, four length bytes, a type name ended by LF, the
 * data and ETX. createFrame returns a whole frame at once, while parse takes one byte per call,
 * keeps its place in mParserState and returns true once mFrame is complete. The length counts
 * type, data and MIN_FRAME_LEN together, so the data may hold STX, LF or ETX bytes.
 */
#include "serial_protocol.h"

#include "kv8exceptions.h"
#include "kv8log.h"

std::string SerialProtocol::createFrame(const std::string& type, const std::string& data) {
  const size_t length = type.size() + data.size() + MIN_FRAME_LEN;
  if (length > MAX_FRAME_LEN)
    throw kv8::GenericException("Serial frame of type " + type + " exceeds max frame length");
  std::string frame;
  frame.reserve(length);
  frame += static_cast<char>(STX);
  // Least significant byte first: a length of 300 goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((length >> (8 * i)) & 0xff);
  frame += type;
  frame += static_cast<char>(LF);
  frame += data;
  frame += static_cast<char>(ETX);
  return frame;
}

void SerialProtocol::error() {
  kv8::log(LOG_WARNING, "Serial frame error: Receiving more data than frame length indicated\n");
  // Back to waiting for STX. The byte that caused the error is dropped, and the next STX clears
  // the partial frame.
  mParserState = 0;
}

bool SerialProtocol::parse(uint8_t byte) {
  switch (mParserState) {
    case 0:
      if (byte == STX) {
        mFrame = DataFrame();
        mBuffer.clear();
        mParserState = 1;
      }
      return false;
    case 1:
      mBuffer += static_cast<char>(byte);
      if (mBuffer.size() == 4) {
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(mBuffer[i]);
        mBuffer.clear();
        mFrame.frameLength = length;
        // A length out of range drops the frame without a log entry.
        mParserState = (length >= MIN_FRAME_LEN && length <= MAX_FRAME_LEN) ? 2 : 0;
      }
      return false;
    case 2:
      if (byte == LF) {
        // A type that leaves no room for the end cannot make a frame.
        if (mFrame.protoBufTypeName.size() + MIN_FRAME_LEN > mFrame.frameLength) {
          error();
          return false;
        }
        mParserState = 3;
        return false;
      }
      mFrame.protoBufTypeName += static_cast<char>(byte);
      if (mFrame.protoBufTypeName.size() + 3 >= mFrame.frameLength) error();
      return false;
    default: {
      const size_t sofar = mFrame.protoBufTypeName.size() + mFrame.data.size() + MIN_FRAME_LEN;
      // With a type of 3 characters and a length of MIN_FRAME_LEN + 5, two data bytes are taken
      // and the next byte must be ETX.
      if (sofar < mFrame.frameLength) {
        mFrame.data += static_cast<char>(byte);
        return false;
      }
      if (byte != ETX) {
        error();
        return false;
      }
      mParserState = 0;
      return true;
    }
  }
}
