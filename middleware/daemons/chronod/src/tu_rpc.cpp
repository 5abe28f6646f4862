/*
 * Maps remote calls by method name onto the event handlers, the timing unit service, the clocks
 * and the GPS objects. Execute parses the request, runs it and answers with RPCSimpleResp, or with
 * RPCError when something throws. Queries arrive as RPCSimpleReq and go on to simpleRequest, which
 * returns a typed reply. The objects behind the calls are set from outside and may be absent,
 * which the caller sees as an error reply.
 */
#include "tu_rpc.h"

#include "kv8log.h"
#include "tu_events.h"
#include "tu_service.h"
#include "utils/formatter.h"

namespace {

// Throws on malformed data, which Execute turns into an error reply before anything has been
// changed.
template <typename T>
T parse(const std::string& data) {
  T msg;
  if (!msg.ParseFromString(data)) throw TuRPCException("Malformed message");
  return msg;
}

// The protobuf type name travels as the method name, which tells the client how to decode the
// data.
RPCResult reply(const google::protobuf::Message& msg) {
  return RPCResult(msg.GetDescriptor()->name(), msg.SerializeAsString());
}

RPCResult errorReply(uint32_t reqtype, const std::string& text) {
  TuMessages::RPCError err;
  err.set_reqtype(static_cast<TuMessages::RPCRequestType>(reqtype));
  err.set_message(text);
  return reply(err);
}

// Event types that only the timing unit produces: a remote caller must not
// be able to drive the GPS alignment with a fake pulse.
bool reservedEventType(int type) {
  // A range test on enum values, both ends included: a type numbered between the two becomes
  // reserved as well.
  return type >= TuMessages::EVTTYPE_FPGA_1588 && type <= TuMessages::EVTTYPE_BT_CONNECT_REMOTE;
}

}  // namespace

TuRPC::TuRPC(zmq::context_t& ctx, const std::string& endpoint, TuRPCPlatform p)
    : ZmqRPC(ctx, endpoint), platform(std::move(p)) {}

RPCResult TuRPC::ErrorResult(const std::string&, const std::string& text) { return errorReply(kNoRequestType, text); }

// Turns a missing service into an exception, so that a request fails with a message instead of a
// null dereference. events() does the same for the event side.
TuService& TuRPC::service() {
  if (!tuService) throw TuRPCException("Timing unit service is not available");
  return *tuService;
}

TuEvents& TuRPC::events() {
  if (!tuEvents) throw TuRPCException("Event handling is not available");
  return *tuEvents;
}

RPCResult TuRPC::Execute(RPCRequest& request) {
  // Each supported branch sets this before it parses, so even the error for a malformed message
  // names its request. An unknown method keeps kNoRequestType.
  uint32_t reqtype = kNoRequestType;
  const std::string& m = request.Method;
  const std::string& d = request.Data;
  try {
    if (m == "RegisterEventHandler") {
      reqtype = TuMessages::REGISTER_EVENT_HANDLER;
      auto msg = parse<TuMessages::RegisterEventHandler>(d);
      // Sends straight away, so a client that registers again gets its pending event without
      // waiting for the timer, unless the resend period is still running.
      events().RegisterHandler(msg.id()).sendEvent();
    } else if (m == "ConfirmEvent") {
      reqtype = TuMessages::CONFIRM_EVENT;
      auto msg = parse<TuMessages::ConfirmEvent>(d);
      EvtHandler& h = events().GetHandler(msg.id());
      // Without ack the event stays at the head of the queue and goes out again later.
      if (msg.ack()) {
        // Throws when the id is not the one at the head; the client then gets an error and nothing
        // is removed or sent.
        h.clearEvent(msg.eventid());
        // Passes on the next event at once, so a client works through a backlog at the pace of its
        // confirmations.
        h.sendEvent();
      }
    } else if (m == "ClearAllEvents") {
      reqtype = TuMessages::CLEAR_ALL_EVENTS;
      events().GetHandler(parse<TuMessages::ClearAllEvents>(d).id()).clearAllEvents();
    } else if (m == "TestRadioSerial") {
      throw TuRPCException("TestRadioSerial is unsupported");
    } else if (m == "RPCSimpleReq") {
      auto msg = parse<TuMessages::RPCSimpleReq>(d);
      // The type is inside the message here, so it is known only after parsing. Setting it before
      // the call lets errors thrown by simpleRequest carry it.
      reqtype = static_cast<uint32_t>(msg.reqtype());
      return simpleRequest(msg);
    } else if (m == "GPSSetSync") {
      reqtype = TuMessages::GPS_SET_SYNC;
      auto msg = parse<TuMessages::GPSSetSync>(d);
      if (!tuGPSSync) throw TuRPCException("GPSSetSync: GPS synchronisation is not available");
      tuGPSSync->ApplyGPSSetSync(msg);
    } else if (m == "SetEvtMask") {
      reqtype = TuMessages::TU_CMD_SETEVTMASK;
      service().SetEvtMask(parse<TuMessages::SetEvtMask>(d));
    } else if (m == "SetTickTime") {
      reqtype = TuMessages::TU_CMD_SETTICKTIME;
      service().SetTickTime(parse<TuMessages::SetTickTime>(d));
      // The ticks are read back rather than taken from the request, so the system clock and the
      // RTC follow the timing unit's own counter. This must come after SetTickTime, or they would
      // take over the old time.
      SetClocksFromTicks(*platform.clock, platform.clock->ReadTicks());
    } else if (m == "SetPIO") {
      reqtype = TuMessages::TU_CMD_SETPIO;
      service().SetPIO(parse<TuMessages::SetPIO>(d));
    } else if (m == "ClearPIO") {
      reqtype = TuMessages::TU_CMD_CLEARPIO;
      service().ClearPIO(parse<TuMessages::ClearPIO>(d));
    } else if (m == "SetAdcTimingLimits") {
      reqtype = TuMessages::TU_CMD_SETADCTIMING_LIMITS;
      service().SetAdcTimingLimits(parse<TuMessages::SetAdcTimingLimits>(d));
    } else if (m == "SetOutputTriggerTime") {
      reqtype = TuMessages::TU_CMD_SETOUTPUTTRIG_TIME;
      service().SetOutputTriggerTime(parse<TuMessages::SetOutputTriggerTime>(d));
    } else if (m == "SetTimInpMirrorOut") {
      reqtype = TuMessages::SET_TIMINP_MIRROR_OUT;
      service().SetTimingInputMirror(parse<TuMessages::SetTimInpMirrorOut>(d));
    } else if (m == "SetNoiseFilter") {
      reqtype = TuMessages::TU_CMD_SETNOISEFILTER;
      service().SetNoiseFilter(parse<TuMessages::SetNoiseFilter>(d));
    } else if (m == "EventInput") {
      reqtype = TuMessages::EVENT_INPUT;
      auto msg = parse<TuMessages::EventInput>(d);
      if (reservedEventType(msg.type()))
        throw TuRPCException(Formatter("Event type %i comes only from the timing unit", static_cast<int>(msg.type())));
      // Joins the same path as events from the tty: it gets a fresh id and reaches the observers
      // and handlers.
      events().AddEvent(msg);
    } else if (m == "TembraReady") {
      throw TuRPCException("Request TEMBRA_READY is not supported");
    } else {
      throw TuRPCException("Unknown RPC method");
    }
    // Shared by the branches that have no result of their own; reaching this point means that
    // nothing threw.
    TuMessages::RPCSimpleResp ok;
    ok.set_reqtype(static_cast<TuMessages::RPCRequestType>(reqtype));
    return reply(ok);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "RPC exception, %s\n", e.what());
    return errorReply(reqtype, e.what());
  } catch (...) {
    kv8::log(LOG_ERR, "RPC exception, unspecified\n");
    return RPCResult();
  }
}

// Returns the reply for a query and throws for whatever it cannot serve; Execute makes the error
// reply from that.
RPCResult TuRPC::simpleRequest(const TuMessages::RPCSimpleReq& req) {
  using namespace TuMessages;
  switch (static_cast<int>(req.reqtype())) {
    case GPS_SYNC_STATUS:
      if (!tuGPSSync) throw TuRPCException("GPS_SYNC_STATUS: GPS synchronisation is not available");
      return reply(tuGPSSync->GetGPSSyncStatus());
    case GET_TICK: {
      RespGetTick r;
      r.set_ticks(platform.clock->ReadTicks());
      return reply(r);
    }
    // The three calibration commands share the check for a missing object and a plain
    // acknowledgement, which says that the call was made and not how the calibration went.
    case CHECK_CALIBRATION:
    case EXEC_CALIBRATION:
    case STOP_CALIBRATION: {
      if (!tuGPSCalib)
        throw TuRPCException(RPCRequestType_Name(req.reqtype()) + ": calibration is not available");
      if (req.reqtype() == CHECK_CALIBRATION)
        tuGPSCalib->StartTest();
      else if (req.reqtype() == EXEC_CALIBRATION)
        tuGPSCalib->StartCalibration();
      else
        tuGPSCalib->Stop();
      RPCSimpleResp ok;
      ok.set_reqtype(req.reqtype());
      return reply(ok);
    }
    // Reports what the files hold now, not what was last written to the hardware. An unusable DAC
    // entry shows the default value with its valid flag false, so clients must read the flag
    // first.
    case GET_CALIBRATION: {
      RespGetCalibration r;
      uint32_t dac = 0;
      int32_t rtc = 0;
      r.set_dac_calib_valid(TuDACCalibration::ReadFromFile(dac, platform.dacCalibrationFile));
      r.set_dac_calib(dac);
      r.set_rtc_offset_valid(TuRTCCalibration::ReadFromFile(rtc, platform.rtcCalibrationFile));
      r.set_rtc_offset(rtc);
      return reply(r);
    }
    case GET_DEVICEINFO:
      return reply(GetDeviceInfo());
    case ENABLE_EVENT_KEYBOARD:
    case DISABLE_EVENT_KEYBOARD:
      // There is no keyboard of timing keys: say so rather than claim success.
      throw TuRPCException(RPCRequestType_Name(req.reqtype()) + " is unsupported: no event keyboard");
    case GET_TIMINP_MIRROR_OUT:
      return reply(service().GetTimingInputMirror());
    case TU_CMD_GETINFOHWSW:
      return reply(service().GetInfoHwSw());
    case TU_CMD_GETADC:
      // Refused by name, so the client can tell a request this platform lacks from an unknown
      // number, which ends in the default branch.
      throw TuServiceException("TU_CMD_GETADC is unsupported on KV8");
    case TU_CMD_GETEVTMASK:
      return reply(service().GetEvtMask());
    case TU_CMD_GETTARLO:
      throw TuServiceException("TU_CMD_GETTARLO is unsupported on KV8");
    case TU_CMD_GETPIO:
      return reply(service().GetPIO());
    case TU_CMD_GETADCTIMING:
      throw TuServiceException("TU_CMD_GETADCTIMING is unsupported on KV8");
    case TU_CMD_GETADCTIMING_LIMITS:
      return reply(service().GetAdcTimingLimits());
    case TU_CMD_GETOUTPUTTRIG_TIME:
      return reply(service().GetOutputTriggerTime());
    case TU_CMD_GETNOISEFILTER:
      return reply(service().GetNoiseFilter());
    default:
      throw TuRPCException("Unsupported request type");
  }
}
