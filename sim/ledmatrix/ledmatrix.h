// The LED matrix as a recorder sees it: a 768-byte frame (16 rows of 48
// pixels, one colour byte each: red 1, green 2, blue 4) written out as ASCII
// art, ANSI colour text or PNG, and read back from ASCII for golden files.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ledmatrix {

constexpr int kRows = 16;
constexpr int kColumns = 48;
constexpr int kSize = kRows * kColumns;
using Frame = std::array<uint8_t, kSize>;

// One character per pixel: "." off, R G Y B M C W for the colours 1 to 7,
// "?" for any other byte; 16 lines of 48, each ended by a newline.
std::string ToAscii(const Frame& frame);
char ColourLetter(uint8_t colour);

// Reads ToAscii's text back. Lines starting with "#" are comments; blank
// lines and trailing blanks are ignored. False (with a reason) for a wrong
// shape or an unknown character.
bool ParseAscii(const std::string& text, Frame& frame, std::string* error = nullptr);

// Empty when equal; otherwise both pictures side by side (expected | actual)
// with a marker row under the differing columns and the number of pixels.
std::string Diff(const Frame& expected, const Frame& actual);

// Coloured blocks for a terminal.
std::string ToAnsi(const Frame& frame);

// PNG, `scale` screen pixels per LED. False when it cannot be written.
bool WritePng(const Frame& frame, const std::string& path, int scale = 8);

// Writes DIR/matrix.txt, .ansi and .png (each replaced atomically) for the
// latest frame, at most `maxPerSecond` times a second; the last frame
// offered is always written in the end.
class Recorder {
 public:
  explicit Recorder(std::string dir, int maxPerSecond = 10);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void Offer(const Frame& frame);
  // Waits until everything offered is on disk (bounded by `limit`).
  bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(5));
  unsigned long Written() const;

 private:
  void Run();
  bool WriteAll(const Frame& frame);

  std::string dir_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mtx_;
  std::condition_variable cv_;
  Frame pending_{};
  bool hasPending_ = false;
  bool busy_ = false;
  bool stop_ = false;
  unsigned long written_ = 0;
  std::thread thread_;
};

}  // namespace ledmatrix
