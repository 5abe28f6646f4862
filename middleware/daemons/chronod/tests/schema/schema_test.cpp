// The timing schema's wire contract: numbers peers rely on.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "timing_unit.pb.h"

namespace {

// A peer may send a request type this build does not know. Parsing must succeed and keep the
// number, so that 4242 comes back as 4242 and not as the enum's default.
TEST(TimingSchema, RequestNumbersOutsideTheEnumStillParse) {
  TuMessages::RPCSimpleReq req;
  req.set_reqtype(static_cast<TuMessages::RPCRequestType>(4242));
  TuMessages::RPCSimpleReq back;
  ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.reqtype()), 4242);
}

// Protobuf sends field numbers, not names, so a renumbered field would be misread by peers built
// from the former schema. A row without a name demands that its number stays free.
TEST(TimingSchema, FieldNumbersKeptOnTheWire) {
  struct Case {
    const google::protobuf::Descriptor* message;
    int number;
    const char* field;  // nullptr: the number is unused
  };
  const Case cases[] = {
      {TuMessages::EventEth1588::descriptor(), 1, nullptr},
      {TuMessages::EventEth1588::descriptor(), 2, "ticks"},
      {TuMessages::EventCalibResult::descriptor(), 1, nullptr},
      {TuMessages::EventCalibResult::descriptor(), 2, "offset_ns"},
      {TuMessages::EventInput::descriptor(), 1, "eventId"},
      {TuMessages::EventInput::descriptor(), 4, "edge"},
      {TuMessages::ConfirmEvent::descriptor(), 3, "ack"},
      {TuMessages::SetAdcTimingLimits::descriptor(), 8, "an_start_low"},
      {TuMessages::RespDeviceInfo::descriptor(), 14, "tu_ver_revision"},
  };
  for (const auto& c : cases) {
    const auto* f = c.message->FindFieldByNumber(c.number);
    if (!c.field) {
      EXPECT_EQ(f, nullptr) << c.message->name() << " " << c.number;
    } else {
      // ASSERT because f is dereferenced next; a missing field ends the test and the rows after it
      // are not checked.
      ASSERT_NE(f, nullptr) << c.message->name() << " " << c.number;
      EXPECT_EQ(f->name(), c.field);
    }
  }
}

TEST(TimingSchema, PodEventTypes) {
  const auto* e = TuMessages::EventType_descriptor();
  int pods = 0;
  for (int i = 0; i < e->value_count(); ++i)
    if (e->value(i)->name().rfind("EVTTYPE_POD", 0) == 0) ++pods;
  // Ten pods with eight lines each. The values named below fit 16 * (pod + 1) + line - 1, so
  // POD9_LINE8 is 16 * 10 + 7 = 167, with eight numbers left between one pod and the next.
  EXPECT_EQ(pods, 80);
  const std::pair<const char*, int> named[] = {{"EVTTYPE_POD0_LINE1", 16},
                                               {"EVTTYPE_POD0_LINE8", 23},
                                               {"EVTTYPE_POD1_LINE1", 32},
                                               {"EVTTYPE_POD9_LINE8", 167},
                                               {"EVTTYPE_GNSS_PULSE", 519},
                                               {"EVTTYPE_BT_CONNECT_REMOTE", 521}};
  for (const auto& [name, value] : named) {
    const auto* v = e->FindValueByName(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->number(), value) << name;
  }
}

}  // namespace
