/*
 * Checks a text line from the timing unit and splits it into a frame. A line holds a start
 * character, 4 hex digits of length, 4 of command, the data, 2 of checksum and one closing
 * character. Parse logs a line that fails these checks and returns null. The hextoi and hextoull
 * helpers also serve callers that decode the data, and report bad digits as TuParserException.
 */
#include "tu_parser.h"

#include <cassert>
#include <climits>
#include <stdexcept>

#include "kv8log.h"
#include "utils/formatter.h"

namespace {

// Runs a std::sto* conversion and turns its failures into TuParserException.
template <typename Convert>
auto convert(const std::string& s, int offset, int len, Convert conv) {
  assert(len % 2 == 0 && "len % 2 == 0");
  // An offset beyond the string throws std::out_of_range from here, outside the try. A field that
  // runs over the end is just shortened.
  const std::string field = s.substr(static_cast<size_t>(offset), static_cast<size_t>(len));
  try {
    return conv(field);
  } catch (const std::invalid_argument& e) {
    throw TuParserException(
        Formatter("hextoi('%s', %i, %i), invalid argument: %s", field.c_str(), offset, len, e.what()).str());
  } catch (const std::out_of_range& e) {
    throw TuParserException(
        Formatter("hextoi('%s', %i, %i), out of range: %s", field.c_str(), offset, len, e.what()).str());
  } catch (const std::exception& e) {
    throw TuParserException(
        Formatter("hextoi('%s', %i, %i), conversion error: %s", field.c_str(), offset, len, e.what()).str());
  }
}

// Carries the reason from any check in Parse to the single place that logs it.
struct Rejected {
  std::string text;
};

}  // namespace

int32_t TuParser::hextoi(const std::string& s, int offset, int len) {
  return convert(s, offset, len, [](const std::string& f) {
    const long v = std::stol(f, nullptr, 16);
    // Where long has 64 bits, stol accepts 80000000, which does not fit int32_t; a full 32-bit
    // word needs hextoull.
    if (v > INT32_MAX || v < INT32_MIN) throw std::out_of_range("stol");
    return static_cast<int32_t>(v);
  });
}

uint64_t TuParser::hextoull(const std::string& s, int offset, int len) {
  return convert(s, offset, len, [](const std::string& f) {
    return static_cast<uint64_t>(std::stoull(f, nullptr, 16));
  });
}

std::shared_ptr<TuFrame> TuParser::Parse(std::string line) {
  const int size = static_cast<int>(line.size());
  int length = 0;
  try {
    if (line.size() < 12) throw Rejected{"Invalid length; too short, len = " + std::to_string(line.size())};
    const unsigned char start = static_cast<unsigned char>(line[0]);
    if (start != '$' && start != '!') throw Rejected{Formatter("Invalid start byte 0x%02X\n", start).str()};
    try {
      length = hextoi(line, 1, 4);
    } catch (const TuParserException& e) {
      throw Rejected{e.what()};
    }
    if (length < 12 || length > 65535 || length > size)
      throw Rejected{Formatter("Invalid length value %i, %i\n", length, size).str()};
    unsigned sum = 0;
    // Sums the characters as sent, start character included, up to the checksum. The low byte
    // counts: a sum of 0x2A5 must arrive as A5.
    for (int i = 0; i < length - 3; ++i) sum += static_cast<unsigned char>(line[static_cast<size_t>(i)]);
    sum &= 0xFF;
    int32_t received = 0;
    try {
      received = hextoi(line, length - 3, 2);
    } catch (const TuParserException& e) {
      throw Rejected{e.what()};
    }
    if ((static_cast<uint32_t>(received) & 0xFF) != sum)
      throw Rejected{Formatter("checksum error (calc:%02x,is:%02x)\n", sum, static_cast<unsigned>(received)).str()};
  } catch (const Rejected& r) {
    kv8::log(LOG_ERR, "Parser error: %s\n", r.text.c_str());
    return nullptr;
  }
  auto frame = std::make_shared<TuFrame>();
  frame->frmId = static_cast<uint8_t>(line[0]);
  // Converted outside the try, so bad command digits reach the caller as an exception instead of
  // null.
  frame->cmdId = static_cast<uint16_t>(hextoi(line, 5, 4));
  // Twelve characters are framing: a length of 38 leaves 26 data digits. Anything in the line
  // beyond the length is ignored.
  frame->dataHex = line.substr(9, static_cast<size_t>(length - 12));
  return frame;
}
