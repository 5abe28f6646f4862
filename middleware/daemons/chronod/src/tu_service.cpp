/*
 * Carries out commands for a timing unit by reading and writing text attributes below sysfs_path
 * through an AttributeStore. A request is range-checked or merged with bits already set, turned
 * into decimal text and stored; the getters go the other way and fill a reply message. The
 * constructor must find the unit ready before an object exists. Public commands take execCmdMtx so
 * that sequences of several accesses do not interleave, while helpers such as setLimits, changePio
 * and writeMasks take no lock and rely on their caller holding it. An access the store refuses
 * ends as a TuServiceException.
 */
#include "tu_service.h"

#include <cinttypes>
#include <stdexcept>

#include "kv8log.h"
#include "utils/formatter.h"

namespace {
// Joined to sysfs_path without a separator, so the leading slash has to stay.
const char kRedg[] = "/config/evt_mask_redg";
const char kFedg[] = "/config/evt_mask_fedg";
const char kOpMask[] = "/config/op_mask";
const char kOutState[] = "/config/tim_out_state";
}  // namespace


TuService::TuService(std::string path, std::shared_ptr<AttributeStore> store, TuIdentity identity)
    : sysfs_path(std::move(path)), store_(std::move(store)), identity_(std::move(identity)) {
  // The body must use the member sysfs_path, because the parameter path has already been moved
  // from. A ready text that is not a number leaves through the exception of std::stoul, not as a
  // TuServiceException.
  std::string text;
  if (!store_->Read(sysfs_path + "/status/ready", text) || text.empty() || std::stoul(text) == 0)
    throw TuServiceException("Timing unit has not been started");
}

// For a signed T, "-5" becomes 2^64 - 5 in std::stoull and the cast brings back -5. Text that is
// not a number throws the standard library's exception instead of TuServiceException, so callers
// have to expect both.
template <typename T>
T TuService::ReadSysfs(const std::string& path) {
  std::string text;
  if (!store_->Read(path, text) || text.empty()) throw TuServiceException("Unable to read " + path);
  // Unsigned conversion: a negative value written earlier reads back unchanged.
  return static_cast<T>(std::stoull(text));
}

template <typename T>
void TuService::WriteSysfs(const std::string& path, T value) {
  if (!store_->Write(path, std::to_string(value))) throw TuServiceException("Unable to write " + path);
}

// The template bodies live in this source file, so other translation units can link only against
// instantiations made here. A new value type used elsewhere needs its own line.
template int TuService::ReadSysfs<int>(const std::string&);
template unsigned int TuService::ReadSysfs<unsigned int>(const std::string&);
template int64_t TuService::ReadSysfs<int64_t>(const std::string&);
template void TuService::WriteSysfs<unsigned int>(const std::string&, unsigned int);
template void TuService::WriteSysfs<int>(const std::string&, int);
template void TuService::WriteSysfs<int64_t>(const std::string&, int64_t);

template <typename T>
T TuService::read(const std::string& rel) {
  return ReadSysfs<T>(sysfs_path + rel);
}

void TuService::write(const std::string& rel, const std::string& text) {
  if (!store_->Write(sysfs_path + rel, text)) throw TuServiceException("Unable to write " + sysfs_path + rel);
}

namespace {

// Needs execCmdMtx held by the caller. The rising edge mask goes first, so if the falling edge
// write is refused the new rising mask is already in place.
void writeMasks(AttributeStore& store, const std::string& base, uint32_t maskPos, uint32_t maskNeg) {
  kv8::log(LOG_DEBUG, "SetEvtMask: pos=%08X, neg=%08X\n", maskPos, maskNeg);
  if (!store.Write(base + kRedg, std::to_string(maskPos)))
    throw TuServiceException(Formatter("Unable to write pos event mask, %08X", maskPos));
  if (!store.Write(base + kFedg, std::to_string(maskNeg)))
    throw TuServiceException(Formatter("Unable to write neg event mask, %08X", maskNeg));
}

}  // namespace

void TuService::SetEvtMask(uint32_t maskPos, uint32_t maskNeg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  writeMasks(*store_, sysfs_path, maskPos, maskNeg);
}

// The fixed bits are merged into the request, so a client cannot switch them off: a request of 0x1
// with fixedEvtMaskP at 0x4 writes 0x5.
void TuService::SetEvtMask(const TuMessages::SetEvtMask& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  writeMasks(*store_, sysfs_path, msg.mask_pos_edge() | fixedEvtMaskP, msg.mask_neg_edge() | fixedEvtMaskN);
}

// Reports what the attributes hold, so fixed bits merged in by other calls show up here even if
// the client did not ask for them.
TuMessages::RespGetEvtMask TuService::GetEvtMask() {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  TuMessages::RespGetEvtMask r;
  std::string text;
  if (!store_->Read(sysfs_path + kRedg, text) || text.empty()) throw TuServiceException("Unable to read evt_mask_redg");
  r.set_mask_pos_edge(static_cast<uint32_t>(std::stoull(text)));
  if (!store_->Read(sysfs_path + kFedg, text) || text.empty()) throw TuServiceException("Unable to read evt_mask_fedg");
  r.set_mask_neg_edge(static_cast<uint32_t>(std::stoull(text)));
  return r;
}

// Adds bits that later SetEvtMask messages must keep, and switches them on at once while leaving
// the bits that are already active.
void TuService::SetFixedEvtMask(uint32_t maskPos, uint32_t maskNeg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  // Both masks are read before the members change: if a read throws, the fixed masks are still as
  // they were.
  const uint32_t pos = read<uint32_t>(kRedg);
  const uint32_t neg = read<uint32_t>(kFedg);
  fixedEvtMaskP |= maskPos;
  fixedEvtMaskN |= maskNeg;
  writeMasks(*store_, sysfs_path, pos | fixedEvtMaskP, neg | fixedEvtMaskN);
}

// Drops the bits from the fixed masks and also from the active ones, even where a client had
// requested the same bit. With 0x7 active, clearing 0x4 leaves 0x3.
void TuService::ClearFixedEvtMask(uint32_t maskPos, uint32_t maskNeg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  const uint32_t pos = read<uint32_t>(kRedg);
  const uint32_t neg = read<uint32_t>(kFedg);
  fixedEvtMaskP &= ~maskPos;
  fixedEvtMaskN &= ~maskNeg;
  writeMasks(*store_, sysfs_path, pos & ~maskPos, neg & ~maskNeg);
}

// Input 0 maps to i0 and 1 to i1. Anything higher is rejected before a write, as otherwise it
// would silently land on i1.
void TuService::SetTimingInputMirror(const TuMessages::SetTimInpMirrorOut& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  if (msg.timing_input() > 1)
    throw TuServiceException(Formatter("Timing input %i out of range", static_cast<int>(msg.timing_input())));
  write(msg.timing_input() == 0 ? "/config/tim_inp_i0_mirror" : "/config/tim_inp_i1_mirror", msg.outputs());
}

TuMessages::RespGetTimInpMirrorOut TuService::GetTimingInputMirror() {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  TuMessages::RespGetTimInpMirrorOut r;
  r.set_i0_outputs(read<uint32_t>("/config/tim_inp_i0_mirror"));
  r.set_i1_outputs(read<uint32_t>("/config/tim_inp_i1_mirror"));
  return r;
}

void TuService::SetOutputTriggerTime(const TuMessages::SetOutputTriggerTime& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  kv8::log(LOG_DEBUG, "SetOutputTriggerTime: %lld\n", static_cast<long long>(msg.trigger_time()));
  write("/config/tim_out_trig", std::to_string(msg.trigger_time()));
}

TuMessages::RespGetOutputTriggerTime TuService::GetOutputTriggerTime() {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  TuMessages::RespGetOutputTriggerTime r;
  // The time is signed 64 bit, so it must be read with the int64_t variant; a 32 bit read would
  // cut it off.
  r.set_trigger_time(read<int64_t>("/config/tim_out_trig"));
  return r;
}

namespace {

// A filtered input needs a time of 1 to 5000; an unfiltered one gets at least 1.
uint32_t checkFilterTime(uint32_t mask, uint32_t bit, uint32_t time, const char* name) {
  // With the bit set, 1 and 5000 pass while 0 and 5001 throw. Without it, 0 becomes 1 and other
  // values are returned unchanged.
  if (mask & bit) {
    if (time < 1 || time > 5000) throw TuServiceException(std::string("Noise filter ") + name + " time out of range");
    return time;
  }
  return time == 0 ? 1 : time;
}

}  // namespace

void TuService::SetNoiseFilter(const TuMessages::SetNoiseFilter& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  const uint32_t mask = msg.mask();
  // The four checks come before the first write, so a rejected message leaves the unit's filter
  // settings untouched. Their order also decides which input the error names when several are
  // wrong.
  checkFilterTime(mask, TuMessages::NOISE_FILTER_MASK_AUX, msg.aux_evt_filter_time(), "aux");
  checkFilterTime(mask, TuMessages::NOISE_FILTER_MASK_STOP, msg.stop_evt_filter_time(), "stop");
  const uint32_t lap = checkFilterTime(mask, TuMessages::NOISE_FILTER_MASK_LAP, msg.lap_evt_filter_time(), "lap");
  const uint32_t start =
      checkFilterTime(mask, TuMessages::NOISE_FILTER_MASK_START, msg.start_evt_filter_time(), "start");
  // The unit filters two lines: the aux and stop times are checked, not written.
  write("/config/nf_time_line0", start);
  write("/config/nf_time_line1", lap);
  write("/config/evt_noise_mask", mask);
}

TuMessages::RespGetNoiseFilter TuService::GetNoiseFilter() {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  TuMessages::RespGetNoiseFilter r;
  r.set_mask(read<uint32_t>("/config/evt_noise_mask"));
  r.set_lap_evt_filter_time(read<uint32_t>("/config/nf_time_line1"));
  r.set_start_evt_filter_time(read<uint32_t>("/config/nf_time_line0"));
  return r;
}

// Needs execCmdMtx held by the caller. Going from 100..200 to 300..400 by writing the low limit
// directly would put 300 above the old 200; by way of zero the pairs are 0/200, 0/0, 0/400 and
// 300/400.
void TuService::setLimits(const char* input, uint32_t high, uint32_t low) {
  kv8::log(LOG_DEBUG, "SetAdcTimingLimits: %8s, H:%04i mV, L:%04i mV\n", input, static_cast<int>(high),
           static_cast<int>(low));
  const std::string lowAttr = std::string("/config/inp_") + input + "_limit_low_mV";
  const std::string highAttr = std::string("/config/inp_") + input + "_limit_high_mV";
  // Both limits go to 0 first, so no moment has low above high.
  write(lowAttr, 0u);
  write(highAttr, 0u);
  write(highAttr, high);
  write(lowAttr, low);
}

// Start belongs to input i0 and lap to i1. One lock covers both, but a failure on i1 leaves the
// new i0 limits in force.
void TuService::SetAdcTimingLimits(const TuMessages::SetAdcTimingLimits& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  setLimits("i0", msg.an_start_high(), msg.an_start_low());
  setLimits("i1", msg.an_lap_high(), msg.an_lap_low());
}

TuMessages::RespGetAdcTimingLimits TuService::GetAdcTimingLimits() {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  TuMessages::RespGetAdcTimingLimits r;
  r.set_an_start_high(read<uint32_t>("/config/inp_i0_limit_high_mV"));
  r.set_an_start_low(read<uint32_t>("/config/inp_i0_limit_low_mV"));
  r.set_an_lap_high(read<uint32_t>("/config/inp_i1_limit_high_mV"));
  r.set_an_lap_low(read<uint32_t>("/config/inp_i1_limit_low_mV"));
  return r;
}

// Sets or clears bits in two independent attributes by read, modify and write, which is safe from
// lost updates only while the caller holds execCmdMtx. A zero mask skips its attribute entirely,
// and who merely labels the log line.
void TuService::changePio(uint32_t nios, uint32_t digio, bool set, const char* who) {
  const uint32_t opBits = PIONiosMaskToOperationMask(nios);
  if (opBits) {
    const uint32_t old = read<uint32_t>(kOpMask);
    const uint32_t now = set ? (old | opBits) : (old & ~opBits);
    // Unchanged values are not written. With 0x05 stored, setting 0x02 writes 0x07, while clearing
    // 0x02 changes nothing and writes nothing.
    if (now != old) {
      kv8::log(LOG_DEBUG, "%s: op_mask=%02X\n", who, now);
      write(kOpMask, now);
    }
  }
  if (digio) {
    const uint32_t old = read<uint32_t>(kOutState);
    const uint32_t now = set ? (old | digio) : (old & ~digio);
    if (now != old) {
      kv8::log(LOG_DEBUG, "%s: tim_out_state=%02X\n", who, now);
      write(kOutState, now);
    }
  }
}

void TuService::SetPIO(const TuMessages::SetPIO& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  changePio(msg.nios_outputs(), msg.digio_out(), true, "SetPIO");
}

void TuService::ClearPIO(const TuMessages::ClearPIO& msg) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  changePio(msg.nios_outputs(), msg.digio_out(), false, "ClearPIO");
}

TuMessages::RespGetPIO TuService::GetPIO() {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  TuMessages::RespGetPIO r;
  r.set_timing_inputs(read<uint32_t>("/status/timinp_lines"));
  // Direction, digio state and nios inputs are constants here, not readings of the unit.
  r.set_digio_direction(3);
  r.set_digio_out(read<uint32_t>(kOutState));
  r.set_digio_state(0);
  // The operation mask holds these outputs two bits higher than the message does: a stored 0x0C is
  // reported as 3.
  r.set_nios_outputs(read<uint32_t>(kOpMask) >> 2);
  r.set_nios_inputs(0);
  return r;
}

// The mode flag is written before the ticks it applies to, and the lock spans both writes so no
// other command gets in between. If the ticks are refused, the new flag stays behind.
void TuService::SetTickTime(int64_t ticks, bool absolute) {
  std::lock_guard<std::mutex> lk(execCmdMtx);
  kv8::log(LOG_DEBUG, absolute ? "SetTickTime: Setting to %lld ticks\n" : "SetTickTime: Adjusting by %lld ticks\n",
           static_cast<long long>(ticks));
  if (!store_->Write(sysfs_path + "/config/adj_ticks_absolute", absolute ? "1" : "0"))
    throw TuServiceException("Unable to write adj_ticks_absolute");
  if (!store_->Write(sysfs_path + "/config/adj_ticks_ticks", std::to_string(ticks)))
    throw TuServiceException("Unable to write adj_ticks_ticks");
}

// Takes no lock itself: the overload it calls locks execCmdMtx, and a std::mutex must not be
// locked twice by one thread.
void TuService::SetTickTime(const TuMessages::SetTickTime& msg) {
  if (msg.use_absolute())
    SetTickTime(msg.absolute_ticks(), true);
  else
    SetTickTime(msg.relative_ticks(), false);
}

TuMessages::RespGetInfoHwSw TuService::GetInfoHwSw() {
  // Declared outside the locked block so that parsing and the identity_ callbacks run after the
  // mutex is released.
  std::string version;
  {
    // The firmware answers the version in the word that adj_ticks_absolute
    // shares: a read between the two tick writes would corrupt the counter.
    std::lock_guard<std::mutex> lk(execCmdMtx);
    if (!store_->Read(sysfs_path + "/status/version", version)) throw TuServiceException("Unable to read version");
  }
  TuMessages::RespGetInfoHwSw r;
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = version.find('.');
    if (dot == std::string::npos) break;
    parts[i] = std::stoi(version.substr(0, dot));
    version.erase(0, dot + 1);
  }
  r.set_app_ver_major(static_cast<uint32_t>(parts[0]));
  r.set_app_ver_minor(static_cast<uint32_t>(parts[1]));
  r.set_app_ver_rev(static_cast<uint32_t>(parts[2]));
  r.set_flags(0xF1FFC000u);
  r.set_pcb_code(identity_.pcbCode());
  r.set_serial(identity_.serial());
  r.set_product_type(identity_.productName());
  return r;
}
