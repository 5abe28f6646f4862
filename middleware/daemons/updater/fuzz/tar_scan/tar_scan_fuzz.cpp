// A package's tar stream as the archive check reads it (the first input byte
// sets a piece size, the rest is the stream): it never fails, and the pieces
// the stream arrives in do not change the verdict, its reason or the member.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 97 + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const size_t len = size - 1;
  TarScanner whole, pieces;
  whole.Feed(stream, len);
  whole.Finish();
  for (size_t at = 0; at < len && pieces.Current() == TarScanner::State::More; at += piece)
    pieces.Feed(stream + at, std::min(piece, len - at));
  pieces.Finish();
  if (whole.Current() != pieces.Current() || whole.Reason() != pieces.Reason() || whole.Member() != pieces.Member())
    abort();
  if (whole.Current() == TarScanner::State::More) abort();
  return 0;
}
