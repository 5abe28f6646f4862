#pragma once
// Frames of the timing unit on its tty: "$" or "!", four hex digits of total
// length L, four of command id, L - 12 of payload, two of checksum, CR.

#include <cstdint>
#include <memory>
#include <string>

#include "kv8exceptions.h"

struct TuFrame {
  uint8_t frmId = 0;   // start byte as received
  uint16_t cmdId = 0;  // command id
  std::string dataHex; // payload, unconverted
};

class TuParserException : public kv8::GenericException {
 public:
  using kv8::GenericException::GenericException;
};

// Stateless; the reader owns one.
class TuParser {
 public:
  // `line` runs from the start byte to the CR. A rejected frame is logged and
  // gives an empty pointer; an unconvertible command id throws TuParserException.
  std::shared_ptr<TuFrame> Parse(std::string line);

  // Hex field of `len` characters at `offset` (len even). A field running past
  // the end of `s` is converted from what is there; an offset past the end
  // throws std::out_of_range; a failed conversion throws TuParserException.
  static int32_t hextoi(const std::string& s, int offset, int len);
  static uint64_t hextoull(const std::string& s, int offset, int len);
};
