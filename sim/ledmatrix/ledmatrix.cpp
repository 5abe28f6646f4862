/*
 * Renders 16 by 48 frames as letters, terminal colours or a PNG, compares two frames and parses
 * the letter form back. The converters look colours up in tables indexed by the pixel byte.
 * Recorder puts the three renderers behind one worker thread: Offer leaves the newest frame in a
 * single slot, Run takes it at a limited pace, and WriteAll renders it outside the lock. One mutex
 * guards the slot and the flags, and one condition variable serves both the worker and callers
 * waiting in Flush.
 */
#include "ledmatrix.h"

#include <QImage>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ledmatrix {

namespace {

// The index is the colour byte, so Y sits at 3, red 1 plus green 2. ParseAscii turns a letter's
// position back into the byte, so the order matters in both directions.
const char kLetters[] = ".RGYBMCW";
// ANSI foreground colours for 1..7 (bright red, green, yellow, blue, magenta, cyan, white).
const int kAnsi[] = {0, 91, 92, 93, 94, 95, 96, 97};
// Entry 0 is dark grey rather than black, so an unlit LED still stands out from the black gaps
// WritePng leaves.
const uint32_t kRgb[] = {0x202020, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

bool WriteFileAtomically(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  {
    // The inner block closes the stream before the rename. The temporary file sits beside the
    // target, so the rename stays on one file system and readers see the old file or the complete
    // new one.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << data;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

char ColourLetter(uint8_t colour) { return colour <= 7 ? kLetters[colour] : '?'; }

std::string ToAscii(const Frame& frame) {
  std::string out;
  out.reserve(kRows * (kColumns + 1));
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) out += ColourLetter(frame[r * kColumns + c]);
    out += '\n';
  }
  return out;
}

bool ParseAscii(const std::string& text, Frame& frame, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::istringstream in(text);
  std::string line;
  int row = 0, lineNo = 0;
  // Rows are collected here and copied out only at the end, so a refused text leaves the caller's
  // frame untouched.
  Frame out{};
  while (std::getline(in, line)) {
    ++lineNo;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (row == kRows) return fail("line " + std::to_string(lineNo) + ": more than 16 rows");
    if (line.size() != static_cast<size_t>(kColumns))
      return fail("line " + std::to_string(lineNo) + ": " + std::to_string(line.size()) + " columns, not 48");
    for (int c = 0; c < kColumns; ++c) {
      // The length 8 leaves out the string's terminator; otherwise a NUL byte in the text would be
      // found at index 8 and pass as a colour.
      const char* at = std::char_traits<char>::find(kLetters, 8, line[c]);
      if (!at) return fail("line " + std::to_string(lineNo) + ": unknown pixel '" + line[c] + "'");
      out[row * kColumns + c] = static_cast<uint8_t>(at - kLetters);
    }
    ++row;
  }
  if (row != kRows) return fail(std::to_string(row) + " rows, not 16");
  frame = out;
  return true;
}

std::string Diff(const Frame& expected, const Frame& actual) {
  if (expected == actual) return {};
  // 8 letters plus 43 spaces make 51, the width of the left picture and " | ", so "actual" starts
  // above the right one.
  std::string out = "expected" + std::string(kColumns - 8 + 3, ' ') + "actual\n";
  int count = 0;
  for (int r = 0; r < kRows; ++r) {
    std::string marks;
    for (int c = 0; c < kColumns; ++c) out += ColourLetter(expected[r * kColumns + c]);
    out += " | ";
    for (int c = 0; c < kColumns; ++c) {
      const int i = r * kColumns + c;
      out += ColourLetter(actual[i]);
      marks += expected[i] == actual[i] ? ' ' : '^';
      count += expected[i] != actual[i];
    }
    out += '\n';
    if (marks.find('^') != std::string::npos) out += std::string(kColumns + 3, ' ') + marks + '\n';
  }
  out += std::to_string(count) + " pixels differ\n";
  return out;
}

std::string ToAnsi(const Frame& frame) {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t p = frame[r * kColumns + c];
      if (p == 0 || p > 7)
        out += p == 0 ? "\u00b7" : "?";
      else
        out += "\033[" + std::to_string(kAnsi[p]) + "m\u2588\033[0m";
    }
    out += '\n';
  }
  return out;
}

bool WritePng(const Frame& frame, const std::string& path, int scale) {
  if (scale < 1) scale = 1;
  QImage image(kColumns * scale, kRows * scale, QImage::Format_RGB32);
  image.fill(0);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t p = frame[r * kColumns + c];
      const QRgb rgb = 0xff000000u | (p <= 7 ? kRgb[p] : 0x808080u);
      // A dark gap between LEDs, as on the panel.
      for (int y = 1; y < scale; ++y)
        for (int x = 1; x < scale; ++x) image.setPixel(c * scale + x, r * scale + y, rgb);
    }
  const std::string tmp = path + ".tmp";
  // The format is named because the temporary name ends in .tmp, from which Qt could not tell it.
  if (!image.save(QString::fromStdString(tmp), "PNG")) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Ten a second gives 100 ms between writes. The thread starts in the initialiser list, which works
// because thread_ is declared last and Run finds the other members ready.
Recorder::Recorder(std::string dir, int maxPerSecond)
    : dir_(std::move(dir)), interval_(1000 / (maxPerSecond > 0 ? maxPerSecond : 1)), thread_([this] { Run(); }) {}

Recorder::~Recorder() {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Recorder::Offer(const Frame& frame) {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    pending_ = frame;
    hasPending_ = true;
  }
  // Flush callers wait on the same condition variable, so waking just one thread might miss the
  // worker.
  cv_.notify_all();
}

bool Recorder::Flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(mtx_);
  // busy_ is needed too: Run clears hasPending_ before it starts writing.
  return cv_.wait_for(lk, limit, [this] { return !hasPending_ && !busy_; });
}

unsigned long Recorder::Written() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return written_;
}

bool Recorder::WriteAll(const Frame& frame) {
  const std::string base = dir_ + "/matrix";
  bool ok = WriteFileAtomically(base + ".txt", ToAscii(frame));
  // The call stands left of && so that a failed earlier file does not keep the later ones from
  // being written.
  ok = WriteFileAtomically(base + ".ansi", ToAnsi(frame)) && ok;
  return WritePng(frame, base + ".png") && ok;
}

void Recorder::Run() {
  std::unique_lock<std::mutex> lk(mtx_);
  // Backdating by one interval lets the first frame go out at once.
  auto last = std::chrono::steady_clock::now() - interval_;
  for (;;) {
    cv_.wait(lk, [this] { return stop_ || hasPending_; });
    if (!hasPending_) return;  // stopping with nothing left
    // Pace the writes; a newer frame arriving meanwhile replaces this one.
    const auto due = last + interval_;
    if (!stop_ && std::chrono::steady_clock::now() < due) {
      // Offer's notifications do not end this wait, as only stop_ does so early. The loop then
      // starts over, and on stopping it writes a pending frame without pacing before it returns.
      cv_.wait_until(lk, due, [this] { return stop_; });
      continue;
    }
    Frame frame = pending_;
    hasPending_ = false;
    busy_ = true;
    // Rendering and disk access run unlocked, so Offer never waits for them; a frame offered
    // meanwhile is picked up in the next round.
    lk.unlock();
    const bool ok = WriteAll(frame);
    lk.lock();
    busy_ = false;
    last = std::chrono::steady_clock::now();
    if (ok) ++written_;
    cv_.notify_all();
  }
}

}  // namespace ledmatrix
