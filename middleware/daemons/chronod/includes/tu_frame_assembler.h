#pragma once
// The reader's byte state machine: collects the characters from "$" to CR.
// A "$" always starts a new frame; bytes outside a frame are ignored; a frame
// that grows past the buffer limit is logged and dropped up to the next "$".

#include <string>

class TuFrameAssembler {
 public:
  static constexpr int kMaxBufferLen = 256;

  // Takes one received byte; true when it completed a frame, now in Line().
  bool Push(char c) {
    if (c == '$') {
      buf_.assign(1, '$');
      n_ = 1;
      return false;
    }
    if (n_ > kMaxBufferLen) {
      overflow();
      n_ = 0;
      return false;
    }
    if (n_ == 0) return false;
    buf_ += c;
    if (c != '\r') {
      ++n_;
      return false;
    }
    n_ = 0;
    return true;
  }
  const std::string& Line() const { return buf_; }
  void Reset() { n_ = 0; }

 private:
  static void overflow();
  std::string buf_;
  int n_ = 0;  // characters of the current frame, 0 outside a frame
};
