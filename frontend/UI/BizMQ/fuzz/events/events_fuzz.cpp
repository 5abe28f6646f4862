// libFuzzer over the events the UI clients receive from chronod (BizTU),
// voltd (BizPower), navd (BizGPS) and hubd (BizConn), delivered through
// each client's own subscription wiring. Invariants: nothing escapes the
// receiver; a message is at most one signal; no signal unless the message
// has two frames and a known topic and its payload parses, and then the
// signal carries exactly the parsed message.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QList>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <zmq.hpp>

#include "bizconn.h"
#include "bizgps.h"
#include "bizpower.h"
#include "biztu.h"

using namespace Vt::Korvex::BizMQ;
namespace pb = google::protobuf;

namespace {

// The abort makes libFuzzer stop and save the current input as a crash. Being noreturn, it lets
// the checks below carry on as if their condition held, such as reading frames.at(1) after the
// test for two frames.
[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

// Drops every Qt log message, since malformed events come by the thousand and logging each one
// would slow the run and bury the report of a broken invariant.
void QuietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

// The daemon's side of the clients' events: frames go in on the event
// socket's signal, as a subscription would deliver them.
template <class Client>
struct Fed : Client {
  using Client::Client;
  // Emits on the calling thread, and nothing here runs the event loop. LLVMFuzzerTestOneInput
  // reads `seen` right after this returns, so only signals raised during the emit are judged.
  void feed(const QList<QByteArray>& frames) {
    if (!this->socketEvents) Broken("client without an event socket");
    emit this->socketEvents->messageReceived(frames);
  }
};

// What the receivers saw of one message.
struct Seen {
  // Counts across all signals of the fed client, so two different signals for one message also
  // show up as 2.
  int count = 0;
  std::string type;   // message type of the last signal
  std::string bytes;  // its serialised form
  QString topic;
  void take(const pb::Message& m) {
    ++count;
    type = m.GetDescriptor()->full_name();
    // Comparing bytes instead of field values lets a NaN in a float field equal itself.
    m.SerializeToString(&bytes);
  }
};
// Global, so that the captureless lambdas in ConnectAll can reach it. It must be reset before each
// message, or an earlier signal would count towards the next one.
Seen seen;

// Fields of a message set from the input, so that well-formed events of
// every kind reach the receivers, not only those the mutator hits upon.
void Fill(pb::Message* m, FuzzedDataProvider& in, int depth = 0) {
  const pb::Descriptor* d = m->GetDescriptor();
  const pb::Reflection* r = m->GetReflection();
  // Stops when the input runs out and leaves the remaining fields unset, so a short input still
  // gives a usable message.
  for (int i = 0; i < d->field_count() && in.remaining_bytes() > 0; ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // The Set calls below are for singular fields only; calling them on a repeated field is a
    // fatal error in protobuf. A singular field costs one bool even when it stays unset.
    if (f->is_repeated() || !in.ConsumeBool()) continue;
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(m, f, in.ConsumeIntegral<int32_t>()); break;
      case pb::FieldDescriptor::CPPTYPE_INT64: r->SetInt64(m, f, in.ConsumeIntegral<int64_t>()); break;
      case pb::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(m, f, in.ConsumeIntegral<uint32_t>()); break;
      case pb::FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(m, f, in.ConsumeIntegral<uint64_t>()); break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(m, f, in.ConsumeFloatingPoint<double>()); break;
      case pb::FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(m, f, in.ConsumeFloatingPoint<float>()); break;
      case pb::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(m, f, in.ConsumeBool()); break;
      // One signed byte gives numbers from -128 to 127, so values that the enum does not define
      // turn up as well as defined ones.
      case pb::FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(m, f, in.ConsumeIntegral<int8_t>()); break;
      // The text can be any bytes, not just valid UTF-8, which a proto3 parser refuses in a string
      // field. A filled message therefore need not parse, and the final check asks Parses instead
      // of assuming it.
      case pb::FieldDescriptor::CPPTYPE_STRING: r->SetString(m, f, in.ConsumeRandomLengthString(40)); break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        // Bounds the recursion for message types that contain themselves: the outermost message
        // has depth 0, nested ones go down to depth 3, and a message field chosen at depth 3 stays
        // unset.
        if (depth < 3) Fill(r->MutableMessage(m, f), in, depth + 1);
        break;
    }
  }
}

// chronod answers the registration of the timing client once.
std::string RegistrationEndpoint(zmq::context_t& ctx, std::thread& responder) {
  // Shared with the thread's lambda, so the socket outlives this function and closes when the last
  // owner lets go. After the thread starts, only the thread uses it, as a ZeroMQ socket must not
  // be used from two threads at once.
  auto rep = std::make_shared<zmq::socket_t>(ctx, zmq::socket_type::rep);
  rep->set(zmq::sockopt::linger, 0);
  rep->bind("tcp://127.0.0.1:*");
  // The wildcard bind picks a free port, and this reads back the address with the real number.
  // Binding before the thread starts means the client can connect as soon as this function
  // returns.
  const std::string endpoint = rep->get(zmq::sockopt::last_endpoint);
  responder = std::thread([rep] {
    zmq::message_t m;
    // A REP socket may only answer once it has received the whole request, so every frame is read
    // and its content ignored.
    do {
      if (!rep->recv(m)) return;
    } while (m.more());
    std::string body;
    TuMessages::RPCSimpleResp().SerializeToString(&body);
    // A reply is two frames, the type name and then the serialised message; sndmore ties them into
    // one.
    rep->send(zmq::str_buffer("RPCSimpleResp"), zmq::send_flags::sndmore);
    rep->send(zmq::buffer(body));
  });
  return endpoint;
}

// Set once in LLVMFuzzerInitialize and never deleted, so the same clients serve every input of the
// process.
struct Clients {
  Fed<BizTU>* tu = nullptr;
  Fed<BizPower>* power = nullptr;
  Fed<BizGPS>* gps = nullptr;
  Fed<BizConn>* conn = nullptr;
};
Clients clients;

// Event topics of each client and the message type each one carries.
struct Topic {
  const char* name;
  const pb::Descriptor* type;
};
// Serves twice: to pick a known topic for the input, and to decide whether a random topic was a
// known one. An event connected in ConnectAll but absent here would be reported as a signal for an
// unknown topic.
const Topic kTuTopics[] = {
    {"EventInput", TuMessages::EventInput::descriptor()},
    {"EventBrisel", TuMessages::EventBrisel::descriptor()},
    {"EventRadioSignalQuality", TuMessages::EventRadioSignalQuality::descriptor()},
    {"EventFwUpdate", TuMessages::EventFwUpdate::descriptor()},
    {"EventGPSSync", TuMessages::EventGPSSync::descriptor()},
    {"EventCalibCheckStatus", TuMessages::EventCalibCheckStatus::descriptor()},
    {"EventCalibCheckResult", TuMessages::EventCalibCheckResult::descriptor()},
    {"EventCalibCheckError", TuMessages::EventCalibCheckError::descriptor()},
    {"EventCalibStatus", TuMessages::EventCalibStatus::descriptor()},
    {"EventCalibResult", TuMessages::EventCalibResult::descriptor()},
    {"EventCalibError", TuMessages::EventCalibError::descriptor()},
    {"EventBTConnect", TuMessages::EventBTConnect::descriptor()},
};
const Topic kHubdTopics[] = {
    {"protoHubd::router::Event", protoHubd::router::Event::descriptor()},
    {"protoHubd::net::Event", protoHubd::net::Event::descriptor()},
    {"protoHubd::bt::Event", protoHubd::bt::Event::descriptor()},
    {"protoHubd::usb::Event", protoHubd::usb::Event::descriptor()},
};

void ConnectAll() {
  auto* tu = clients.tu;
// A connection to a lambda without a context object runs directly in the emitting thread, so
// take() has finished by the time the client's emit returns.
#define TU(sig, T) QObject::connect(tu, &BizTU::sig, [](const TuMessages::T& m) { seen.take(m); })
  TU(eventInputReceived, EventInput);
  TU(eventBriselReceived, EventBrisel);
  TU(eventRadioSignalQualityReceived, EventRadioSignalQuality);
  TU(eventFwUpdateReceived, EventFwUpdate);
  TU(eventGPSSyncReceived, EventGPSSync);
  TU(eventCalibCheckStatusReceived, EventCalibCheckStatus);
  TU(eventCalibCheckResultReceived, EventCalibCheckResult);
  TU(eventCalibCheckErrorReceived, EventCalibCheckError);
  TU(eventCalibStatusReceived, EventCalibStatus);
  TU(eventCalibResultReceived, EventCalibResult);
  TU(eventCalibErrorReceived, EventCalibError);
  TU(eventBTConnectReceived, EventBTConnect);
#undef TU
  // The topic is kept as well, because this client and the GPS one pass it on with the message and
  // it is compared with the first frame.
  QObject::connect(clients.power, &BizPower::eventBatteryValue,
                   [](const QString& topic, const PowerMessages::RespBatteryValue& m) {
                     seen.take(m);
                     seen.topic = topic;
                   });
  QObject::connect(clients.gps, &BizGPS::eventEventStatus, [](const QString& topic, const GPSMessages::EventStatus& m) {
    seen.take(m);
    seen.topic = topic;
  });
  // hubd's events come out as their inner messages: counted, not compared.
  auto* conn = clients.conn;
#define HUB(sig, T) QObject::connect(conn, &BizConn::sig, [](const T&) { ++seen.count; })
  HUB(eventInterfaceRegistered, protoHubd::router::EventInterfaceRegistered);
  HUB(eventInterfaceUnregistered, protoHubd::router::EventInterfaceUnregistered);
  HUB(eventWifiStatus, protoHubd::net::EventWifiStatusChanged);
  HUB(eventWifiScanResults, protoHubd::net::EventWifiScanResultChanged);
  HUB(eventUSBDeviceAdded, protoHubd::usb::EvtUSBDeviceAdded);
  HUB(eventUSBDeviceRemoved, protoHubd::usb::EvtUSBDeviceRemoved);
  HUB(eventBTDiscoveryChanged, protoHubd::bt::EvtDiscoveryChanged);
  HUB(eventBTEnabledChanged, protoHubd::bt::EvtEnabledChanged);
  HUB(eventBTDeviceChanged, protoHubd::bt::EvtDeviceChanged);
  HUB(eventBTPairingPasskeyRequest, protoHubd::bt::EvtPairingPasskeyRequest);
  HUB(eventBTPairingShowPasskey, protoHubd::bt::EvtPairingShowPasskey);
  HUB(eventBTPairingCompleted, protoHubd::bt::EvtPairingCompleted);
  HUB(eventBTPairingCanceled, protoHubd::bt::EvtPairingCanceled);
  HUB(eventBTPairingFailed, protoHubd::bt::EvtPairingFailed);
  HUB(eventBTConnected, protoHubd::bt::EvtDeviceConnected);
  HUB(eventBTDisconnected, protoHubd::bt::EvtDeviceDisconnected);
  HUB(eventBTTembraCompleted, protoHubd::bt::EvtTembraCompleted);
  HUB(eventBTTembraFailed, protoHubd::bt::EvtTembraFailed);
#undef HUB
}

// The payload: a filled message of a chosen type, or raw bytes.
std::string Payload(FuzzedDataProvider& in, const pb::Descriptor* type) {
  // Without a type, as after a random topic, only raw bytes are possible. With one, the input
  // chooses, so payloads that do not fit their topic are tried too.
  if (type && in.ConsumeBool()) {
    std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
    Fill(m.get(), in);
    std::string out;
    m->SerializeToString(&out);
    return out;
  }
  return in.ConsumeRandomLengthString(256);
}

// The message of `type` the payload is, if it parses.
bool Parses(const pb::Descriptor* type, const std::string& payload, std::string* canonical) {
  std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
  if (!m->ParseFromString(payload)) return false;
  // Serialising the parsed message again removes differences of encoding. For an integer field 1,
  // the bytes 08 81 00 and 08 01 both mean the value 1, and both come out as 08 01.
  m->SerializeToString(canonical);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(QuietHandler);
  // QCoreApplication keeps a reference to argc and the argv pointer, so both must live as long as
  // the application does.
  static int argc = 1;
  static char name[] = "bizmq_events_fuzz";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
  // Events only: the request sockets point at ports nobody serves.
  static zmq::context_t ctx(1);
  std::thread responder;
  const std::string rpc = RegistrationEndpoint(ctx, responder);
  // ZeroMQ connects in the background, so connecting succeeds even though no peer answers.
  const kv8zmq::Address quiet{"tcp://127.0.0.1:9", "tcp://127.0.0.1:9"};
  clients.tu = new Fed<BizTU>(kv8zmq::Address{rpc, quiet.pub});
  // Waits for the one registration to be served, so it must follow the construction of the timing
  // client, which sends it. Joining also keeps the thread object from being destroyed while
  // joinable, which would terminate the process.
  responder.join();
  clients.power = new Fed<BizPower>(quiet, QVector<QString>{QString()});
  clients.gps = new Fed<BizGPS>(quiet);
  clients.conn = new Fed<BizConn>();
  ConnectAll();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Picks the client: 0 timing, 1 power, 2 GPS, 3 hubd. An exhausted input yields the lower bound,
  // so empty data feeds the timing client a message without frames.
  const int which = in.ConsumeIntegralInRange<int>(0, 3);
  const int count = in.ConsumeIntegralInRange<int>(0, 3);
  QList<QByteArray> frames;
  const pb::Descriptor* type = nullptr;  // the type the topic names
  bool knownTopic = false;
  for (int i = 0; i < count; ++i) {
    std::string f;
    if (i == 0) {
      if (in.ConsumeBool()) {
        if (which == 0) {
          const Topic& t = kTuTopics[in.ConsumeIntegralInRange<size_t>(0, std::size(kTuTopics) - 1)];
          f = t.name;
          type = t.type;
          // Queued events carry the handler's id before the name.
          if (in.ConsumeBool()) f = (in.ConsumeBool() ? "default_handler." : in.ConsumeRandomLengthString(20) + ".") + f;
        } else if (which == 3) {
          const Topic& t = kHubdTopics[in.ConsumeIntegralInRange<size_t>(0, std::size(kHubdTopics) - 1)];
          f = t.name;
          type = t.type;
        } else {
          // These two clients have no fixed topic names here: any text will do, and the payload
          // type depends on the client alone.
          f = in.ConsumeRandomLengthString(40);
          type = which == 1 ? PowerMessages::RespBatteryValue::descriptor() : GPSMessages::EventStatus::descriptor();
        }
        knownTopic = true;
      } else {
        // May still spell a known name by chance, which is why the checks look the topic up again
        // when knownTopic is false.
        f = in.ConsumeRandomLengthString(64);
      }
    } else {
      f = Payload(in, type);
    }
    frames.append(QByteArray::fromStdString(f));
  }

  seen = Seen();
  try {
    switch (which) {
      case 0: clients.tu->feed(frames); break;
      case 1: clients.power->feed(frames); break;
      case 2: clients.gps->feed(frames); break;
      default: clients.conn->feed(frames); break;
    }
  } catch (...) {
    Broken("an exception left an event receiver");
  }

  if (seen.count > 1) Broken("one message, several signals");
  // Silence is always accepted: the checks limit what a signal may be, not when one has to come.
  if (seen.count == 0) return 0;
  if (frames.size() != 2) Broken("a signal for a message without two frames");
  if (which == 3) return 0;  // hubd's topics: a NUL may end them, checked by hubd's tests
  if (which == 0 && !knownTopic) {
    // Only a known name, bare or after exactly "default_handler.", is an event.
    const QByteArray& topic = frames.at(0);
    // For "default_handler.EventInput" the dot is at 15, so the handler is the first 15 bytes and
    // the name starts at 16. Only the first dot counts: "default_handler.a.EventInput" gives the
    // name "a.EventInput", which is unknown.
    const int dot = topic.indexOf('.');
    const QByteArray name = dot < 0 ? topic : topic.mid(dot + 1);
    if (dot >= 0 && topic.left(dot) != "default_handler") Broken("an event of another handler was taken");
    bool known = false;
    for (const Topic& t : kTuTopics)
      if (name == t.name) {
        known = true;
        // The random topic left `type` null, and the comparisons below dereference it.
        type = t.type;
      }
    if (!known) Broken("a signal for an unknown topic");
  }
  if (which == 0 && knownTopic) {
    const QByteArray& topic = frames.at(0);
    const int dot = topic.indexOf('.');
    if (dot >= 0 && topic.left(dot) != "default_handler") Broken("an event of another handler was taken");
  }
  // Set regardless of how the topic was made, as a random one left it null.
  if (which == 1) type = PowerMessages::RespBatteryValue::descriptor();
  if (which == 2) type = GPSMessages::EventStatus::descriptor();
  if (seen.type != type->full_name()) Broken("the signal carries another message type than its topic names");
  std::string canonical;
  if (!Parses(type, frames.at(1).toStdString(), &canonical)) Broken("a signal for a payload that does not parse");
  if (canonical != seen.bytes) Broken("the signal carries another message than the payload");
  // Both sides go through the same UTF-8 decoding, so invalid bytes are replaced alike.
  if ((which == 1 || which == 2) && seen.topic != QString::fromUtf8(frames.at(0))) Broken("the topic was changed");
  return 0;
}
