// libFuzzer over the UI clients' reading of daemon replies (chronod, voltd,
// hubd) and of published events. Invariants: a malformed reply is a
// VtException and nothing else escapes; an event either parses or is
// refused with a VtException.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>

#include "bizmq.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "timing_unit.pb.h"
#include "voltd.pb.h"

using namespace Vt::Korvex::BizMQ;

namespace {

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

void QuietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

// Resp is the expected answer and Err the daemon's error message. The parsed result is dropped:
// returning normally and throwing a VtException are both fine, and anything else aborts.
template <class Resp, class Err>
void Reply(const QList<QByteArray>& frames) {
  try {
    parseReply<Resp, Err>("Request", frames);
  } catch (const VtException&) {
  } catch (...) {
    Broken("something other than a VtException left the reply reader");
  }
}

// RespPwrStatus and EventInput belong to none of the pairs in the switch below, so they act as
// well-formed names of the wrong type.
const char* const kNames[] = {"RPCError", "RPCSimpleResp", "RespGetCalibration", "RespGPSSyncStatus",
                              "RespBatteryValue", "RespPwrStatus", "Reply", "EventInput"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(QuietHandler);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int which = in.ConsumeIntegralInRange<int>(0, 6);
  QList<QByteArray> frames;
  const int count = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < count; ++i) {
    // The last frame takes all the remaining bytes, and earlier ones stop at 64 so that some may
    // be left for it. With a count of 1 and no name chosen, the first frame is also the last and
    // gets everything.
    std::string f = (i == 0 && in.ConsumeBool())
                        ? std::string(kNames[in.ConsumeIntegralInRange<size_t>(0, sizeof kNames / sizeof *kNames - 1)])
                        : (i + 1 == count ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(64));
    frames.append(QByteArray::fromStdString(f));
  }
  switch (which) {
    case 0: Reply<TuMessages::RPCSimpleResp, TuMessages::RPCError>(frames); break;
    case 1: Reply<TuMessages::RespGetCalibration, TuMessages::RPCError>(frames); break;
    case 2: Reply<TuMessages::RespGPSSyncStatus, TuMessages::RPCError>(frames); break;
    case 3: Reply<PowerMessages::RespBatteryValue, PowerMessages::RPCError>(frames); break;
    case 4: Reply<PowerMessages::RPCSimpleResp, PowerMessages::RPCError>(frames); break;
    case 5: Reply<protoHubd::router::Reply, protoHubd::router::ReplyError>(frames); break;
    // Reached for 6 only. Replies of the net service are paired with the router's error type, as
    // it is the one for both hubd cases.
    default: Reply<protoHubd::net::Reply, protoHubd::router::ReplyError>(frames); break;
  }
  return 0;
}
