/*
 * Opens a pseudo-terminal pair and writes timing-unit frames into its master side. The event
 * methods take a tick from the shared counter or the caller, build a frame and pass it to Write,
 * the one place that touches the descriptor for output. A mutex covers both Write and HangUp, so
 * frames from several threads do not interleave and the master is not closed in the middle of a
 * write.
 */
#include "tusim/timing_unit_sim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tusim {

namespace {
[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("tusim: ") + what + ": " + std::strerror(errno));
}
}  // namespace

TimingUnitSim::TimingUnitSim(std::shared_ptr<TickCounter> ticks) : ticks_(std::move(ticks)) {
  char name[128] = {};
  termios raw{};
  // On a zeroed termios this mainly sets 8-bit characters; echo, line editing and CR translation
  // are off because their bits are already zero.
  cfmakeraw(&raw);
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) Fail("openpty");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  slavePath_ = name;
}

TimingUnitSim::~TimingUnitSim() {
  HangUp();
  if (slave_ >= 0) close(slave_);
}

void TimingUnitSim::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (master_ < 0) throw std::runtime_error("tusim: write after hang-up");
  while (!bytes.empty()) {
    // The terminal may accept part of the data, so the loop drops what was taken and sends the
    // rest. A signal before any byte was taken just repeats the call.
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void TimingUnitSim::WritePieces(const std::vector<std::string>& pieces, std::chrono::microseconds gap) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The lock is held per piece, not across the pause, so another thread's frame can land between
    // two pieces.
    if (i) std::this_thread::sleep_for(gap);
    Write(pieces[i]);
  }
}

int64_t TimingUnitSim::Input(uint32_t flags, bool rising) {
  const int64_t t = ticks_->Now();
  InputAt(t, flags, rising);
  return t;
}

void TimingUnitSim::InputAt(int64_t ticks, uint32_t flags, bool rising) {
  Write(TimingInputFrame(ticks, rising, flags));
}

void TimingUnitSim::GnssPulse(int64_t ticks) { Write(TimingInputFrame(ticks, true, kFlagGnss)); }

void TimingUnitSim::Radio(uint8_t radioInput, uint8_t headerCode, const std::vector<uint8_t>& data) {
  Write(RadioFrame(ticks_->Now(), radioInput, headerCode, data));
}

void TimingUnitSim::BtConnect(const std::array<uint8_t, 4>& address) {
  Write(BtConnectFrame(ticks_->Now(), address));
}

size_t TimingUnitSim::Burst(size_t maxBytes, int64_t step) {
  size_t n = 0;
  // The qualified name is needed because the member Burst hides the free function.
  Write(tusim::Burst(maxBytes, ticks_->Now(), step, &n));
  return n;
}

void TimingUnitSim::HangUp() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (master_ >= 0) {
    close(master_);
    // Marks the side as closed: a later Write throws, and the destructor's own HangUp does
    // nothing.
    master_ = -1;
  }
}

}  // namespace tusim
