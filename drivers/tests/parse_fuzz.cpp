// The drivers' kernel-free logic under arbitrary input: the attribute parse
// agrees with the stand-in's, ring copy plans stay inside the ring, and the
// position rules stay inside their windows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv8/kv8_cfg.h"
#include "kv8/kv8_pos.h"
#include "kv8/kv8_ring.h"
#include "tu_config_driver.h"

namespace {
// Takes the next sizeof(T) bytes off the input and moves p and n past them. When fewer remain, the
// missing bytes stay zero, so short or empty input still gives defined values.
template <typename T>
T Get(const uint8_t*& p, size_t& n) {
  T v{};
  size_t k = n < sizeof v ? n : sizeof v;
  std::memcpy(&v, p, k);
  p += k;
  n -= k;
  return v;
}
// Aborts so that the fuzzer records the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t n = size;
  // Declarators are evaluated left to right, so the input layout is fixed: 12 bytes here, 21 for
  // the position rules, and the attribute text from byte 33 on. Changing the order or types gives
  // saved inputs another meaning.
  const uint32_t head = Get<uint32_t>(p, n), tail = Get<uint32_t>(p, n), want = Get<uint32_t>(p, n);
  for (auto plan : {kv8_ring_get_plan(head, tail, want), kv8_ring_put_plan(head, tail, want)}) {
    Check(plan.first_off < KV8_RING_SIZE);
    Check(plan.first_off + plan.first_len <= KV8_RING_SIZE);
    // A second piece may exist only when the first runs right up to the ring's end.
    Check(plan.second_len == 0 || plan.first_off + plan.first_len == KV8_RING_SIZE);
    Check(kv8_ring_plan_len(plan) <= KV8_RING_SIZE - 1 && kv8_ring_plan_len(plan) <= want);
  }
  // The plans take raw indexes, but the count is asked for with reduced ones, as head and tail can
  // be any 32-bit value here.
  Check(kv8_ring_plan_len(kv8_ring_get_plan(head, tail, want)) <=
        kv8_ring_count(kv8_ring_index(head), kv8_ring_index(tail)));
  Check(kv8_ring_plan_len(kv8_ring_put_plan(head, tail, want)) <=
        kv8_ring_room(kv8_ring_index(head), kv8_ring_index(tail)));

  const int64_t cur = Get<int64_t>(p, n), off = Get<int64_t>(p, n);
  // Gives 0 to 3: the three standard whence values and one that is unknown.
  const int whence = static_cast<int>(Get<uint8_t>(p, n) % 4);
  const size_t count = Get<uint32_t>(p, n);
  const kv8_off_t pos = kv8_window_seek(cur, off, whence, KV8_CFG_LED_MASK_LEN);
  Check(pos == -EINVAL || (pos >= 0 && pos < KV8_CFG_LED_MASK_LEN));
  const long w = kv8_window_write_len(cur, KV8_CFG_LED_MASK_LEN, count);
  Check(w == -ENOMEM || (w >= 0 && cur + w <= KV8_CFG_LED_MASK_LEN));
  const size_t r = kv8_window_read_len(cur, KV8_CFG_LED_MASK_LEN, count);
  // The sum is formed only once cur is known not to be negative, as cur can be any 64-bit value.
  // The check on t follows the same pattern.
  Check(r == 0 || (cur >= 0 && cur + static_cast<int64_t>(r) <= KV8_CFG_LED_MASK_LEN));
  const size_t t = kv8_text_read_len(cur, KV8_CFG_TICK_TEXT, count);
  Check(t == 0 || (cur >= 0 && cur + static_cast<int64_t>(t) <= KV8_CFG_TICK_TEXT));

  // The rest is an attribute text, as sysfs hands it over: up to its NUL.
  std::string text(reinterpret_cast<const char*>(p), n);
  // Without a NUL, find returns npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  int64_t a = 0, b = 0;
  const int ra = kv8_parse_s64(text.c_str(), &a);
  const int rb = tusim::ParseKernelInt(text, b);
  Check(ra == rb);
  // Values are compared only after a successful parse; on failure the return codes alone must
  // match.
  Check(ra != 0 || a == b);
  return 0;
}
