/*
 * Keeps the table of channels, registered interfaces and the routes between them, and serves it
 * over ZeroMQ: requests arrive on a REP socket, changes go out as events on a PUB socket. Router2
 * runs one thread that passes a request frame to RouterRegistry::HandleFrame, then to Execute,
 * which edits the table and attaches or detaches channel backends. The registry's methods take no
 * lock: the constructor attaches before the thread starts, and the destructor frees after joining
 * it. Other threads reach the router thread through an inproc socket, with DRAIN to empty the
 * channels and KILL to end it. RouterProxy2 is the client side, and RouterRegistration ties a
 * registration to an object's lifetime.
 */
#include "router.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/formatter.h"
#include "zmq/zmq_kv8.h"

namespace hubd {

using namespace protoHubd::router;

namespace {
std::string NotExistsInterface(LinkID id) {
  return "An interface with id " + std::to_string(id) + " does not exist";
}
std::string NotExistsChannel(int id) { return "A channel with id " + std::to_string(id) + " does not exist"; }
}  // namespace

// Opens the socket itself instead of using SendRequest, because a registration and its possible
// withdrawal must share one connection. A refusal by the router, such as a duplicate id, is an
// answer and not a failed exchange: it goes to the final ThrowIfNotReplyOk without a withdrawal,
// so whoever already holds the id stays registered.
void RouterProxy2::RegisterInterface(const InterfaceConnectorInfo& info, int timeoutMs, int stopFd) const {
  kv8::log(LOG_DEBUG, "[RouterProxy::RegisterInterface] %u, %s\n", info.intfDesc.id, info.intfDesc.name.c_str());
  Request req;
  auto* i = req.mutable_registerinterface()->mutable_interface();
  i->set_linkid(info.intfDesc.id);
  i->set_type(static_cast<InterfaceType>(info.intfDesc.transpType));
  i->set_name(info.intfDesc.name);
  i->set_description(info.intfDesc.description);
  i->set_endpointpub(info.epPub);
  i->set_endpointsub(info.epSub);
  i->set_endpointreq(info.epReq);
  zmq::socket_t sock = Open();
  Reply reply;
  try {
    reply = Exchange(sock, req, timeoutMs, stopFd);
  } catch (const kv8::GenericException& e) {
    // Unanswered: the router may apply it later. The withdrawal travels on
    // the same connection, so the router takes it after the registration
    // even when this socket is gone by then.
    kv8::log(LOG_WARNING, "[RouterProxy::RegisterInterface] %u, %s: %s; withdrawing it\n", info.intfDesc.id,
             info.intfDesc.name.c_str(), e.what());
    Request undo;
    undo.mutable_unregisterinterface()->set_linkid(info.intfDesc.id);
    try {
      // The caller's stopFd is not passed on: the withdrawal still has to go out when a stop is
      // what ended the first exchange.
      ThrowIfNotReplyOk(Exchange(sock, undo, TIMEOUT_MS));
    } catch (const std::exception& again) {
      // Logged and dropped, so that the rethrow below reports the first failure and not this one.
      kv8::log(LOG_ERR, "[RouterProxy::RegisterInterface] %u, %s: withdrawal unanswered: %s\n", info.intfDesc.id,
               info.intfDesc.name.c_str(), again.what());
    }
    throw;
  }
  ThrowIfNotReplyOk(reply);
}

void RouterProxy2::UnregisterInterface(const InterfaceConnectorInfo& info) const {
  kv8::log(LOG_DEBUG, "[RouterProxy::UnregisterInterface] %u, %s\n", info.intfDesc.id, info.intfDesc.name.c_str());
  Request req;
  req.mutable_unregisterinterface()->set_linkid(info.intfDesc.id);
  ThrowIfNotReplyOk(SendRequest(req, TIMEOUT_MS));
}

// If RegisterInterface throws, the object was never constructed and its destructor does not run,
// so the withdrawal inside RegisterInterface is the one cleanup for that case.
RouterRegistration::RouterRegistration(const RouterProxy2& p, const InterfaceConnectorInfo& info, int timeoutMs,
                                       int stopFd)
    : proxy(p), id(info.intfDesc.id), name(info.intfDesc.name) {
  proxy.RegisterInterface(info, timeoutMs, stopFd);
}

RouterRegistration::~RouterRegistration() {
  // With kept set, the interface stays registered after this object is gone.
  if (kept) return;
  kv8::log(LOG_DEBUG, "[RouterProxy::UnregisterInterface] %u, %s\n", id, name.c_str());
  Request req;
  req.mutable_unregisterinterface()->set_linkid(id);
  // An exception must not leave a destructor, so an unreachable or refusing router ends up in the
  // log.
  try {
    RouterProxy2::ThrowIfNotReplyOk(proxy.SendRequest(req, RouterProxy2::TIMEOUT_MS));
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[%s]: UnregisterInterface error: %s\n", name.c_str(), e.what());
  }
}

// Takes over the channels and builds a record for each. Null entries are skipped, and of two
// channels with the same id the later one replaces the earlier in both maps. Channels that are not
// an IBackendChannel get a record without endpoints.
RouterRegistry::RouterRegistry(ChannelList list, EventSink sink) : sink(std::move(sink)) {
  for (auto& ch : list) {
    if (!ch) continue;
    protoHubd::router::Channel rec;
    rec.set_id(ch->Id());
    rec.set_name(ch->Name());
    if (auto* data = dynamic_cast<IBackendChannel*>(ch.get())) {
      rec.set_endpointpub(data->FrontendPubEp());
      rec.set_endpointsub(data->FrontendSubEp());
    }
    const int id = static_cast<int>(ch->Id());
    // The record is complete before the next line moves the pointer away; ch is null from there
    // on.
    channels[id] = rec;
    channelInstances[id] = std::move(ch);
  }
}

RouterRegistry::~RouterRegistry() {
  channelMapping.clear();
  interfaces.clear();
  channels.clear();
  channelInstances.clear();
}

// Connects the backends without touching channelMapping, so this link does not appear in
// GetMapping and SetRoute does not remove it as an unlisted one.
void RouterRegistry::AttachToAllChannels(const std::string& pub, const std::string& sub) {
  for (auto& [id, ch] : channelInstances) {
    if (auto* data = dynamic_cast<IBackendChannel*>(ch.get())) data->ConnectBackend(pub, sub);
  }
}

// The pointers are borrowed from channelInstances. That map is filled in the constructor and
// emptied in the destructor, which is why the router thread can keep this list for its whole run.
std::vector<IStoppingChannel*> RouterRegistry::Stopping() const {
  std::vector<IStoppingChannel*> stopping;
  for (const auto& [id, ch] : channelInstances)
    if (auto* c = dynamic_cast<IStoppingChannel*>(ch.get())) stopping.push_back(c);
  return stopping;
}

// Ends the intake in stages: stop taking, pass on until every client has marked its end or the
// deadline passes, cut the clients, pass on the remainder, then send the end. Suppose the deadline
// is at 2000 ms, quiet is 50 ms and all marks are in at 300 ms. The second loop may then run until
// 2000 + 10 * 50 = 2500 ms, but a silence of 50 ms ends it, so it can finish near 350 ms.
void RouterRegistry::StopTaking(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds quiet) {
  const std::vector<IStoppingChannel*> stopping = Stopping();
  const auto begun = std::chrono::steady_clock::now();
  for (auto* c : stopping) c->StopTaking();
  std::vector<zmq::pollitem_t> taken;
  for (auto* c : stopping)
    for (zmq::socket_t* s : c->Taken()) taken.push_back({s->handle(), 0, ZMQ_POLLIN, 0});
  // Two lists, because the second loop does not call ReadWatch: a Watch socket in its list would
  // wake the poll without being emptied and spoil the quiet spell.
  std::vector<zmq::pollitem_t> items = taken;
  for (auto* c : stopping) items.push_back({c->Watch().handle(), 0, ZMQ_POLLIN, 0});
  // Truncates to whole milliseconds, so 0.9 ms left counts as none.
  auto left = [](std::chrono::steady_clock::time_point until) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  };
  // Every client marks its last write behind all it wrote: once each mark
  // is in, all they wrote is.
  for (;;) {
    bool any = false;
    // Starts as true, so with no stopping channels the loop ends in its first round.
    bool all = true;
    for (auto* c : stopping) {
      c->ReadWatch();
      // The compound operators do not short-circuit: every channel gets its turn even when an
      // earlier one has already settled the result.
      any |= c->PassOnTaken();
      all &= c->AllMarked();
    }
    // Tested before the test for traffic, so clients that keep writing cannot hold the loop past
    // the deadline.
    if (all || left(deadline).count() <= 0) break;
    // As long as something was passed on, look again at once; the poll is for rounds that moved
    // nothing.
    if (any) continue;
    try {
      zmq::poll(items.data(), items.size(), left(deadline));
    } catch (const zmq::error_t& e) {
      // An interrupting signal just starts another round. Another error ends the wait, and the cut
      // below goes ahead regardless.
      if (e.num() != EINTR) break;
    }
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  for (auto* c : stopping) c->TellUnmarked(waited);
  for (auto* c : stopping) c->CutClients();
  // What the connections of clients that did not mark delivered before
  // they were cut comes in soon after; a quiet spell says it all came.
  const auto until = std::max(deadline, std::chrono::steady_clock::now()) + 10 * quiet;
  // The time limit is tested before traffic here as well, so a steady stream cannot prolong the
  // stop beyond it.
  for (;;) {
    bool any = false;
    for (auto* c : stopping) any |= c->PassOnTaken();
    if (left(until).count() <= 0) break;
    if (any) continue;
    try {
      // A result of 0 means the whole span passed without input, which is the quiet spell. With 30
      // ms left and a quiet of 50 ms the wait is cut to 30 ms.
      if (zmq::poll(taken.data(), taken.size(), std::min(left(until), quiet)) == 0) break;
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) break;
    }
  }
  // Comes after the last PassOnTaken, so that the end is sent behind all the data passed on.
  for (auto* c : stopping) c->SendEnd();
}

const protoHubd::router::Interface& RouterRegistry::GetInterface(LinkID linkId) const {
  auto it = interfaces.find(linkId);
  if (it == interfaces.end()) throw RouterException(Formatter("Interface id:%i does not exist", static_cast<int>(linkId)));
  return it->second;
}

hubd::Channel& RouterRegistry::GetChannelInstance(int channelId) const {
  auto it = channelInstances.find(channelId);
  if (it == channelInstances.end()) throw RouterException(Formatter("Channel id:%i does not exist", channelId));
  return *it->second;
}

// Uses find and not operator[], so that asking about an unrouted channel adds no empty entry to
// the map.
bool RouterRegistry::ExistsMapping(int channelId, LinkID linkId) const {
  auto it = channelMapping.find(channelId);
  return it != channelMapping.end() && std::find(it->second.begin(), it->second.end(), linkId) != it->second.end();
}

// Returns a copy, which SetRoute needs as a snapshot while it changes the original. An unknown
// channel and one without routes both give an empty list.
std::vector<LinkID> RouterRegistry::GetMapping(int channelId) const {
  auto it = channelMapping.find(channelId);
  return it == channelMapping.end() ? std::vector<LinkID>{} : it->second;
}

std::vector<ChannelId> RouterRegistry::GetMappingOfInterface(LinkID linkId) const {
  std::vector<ChannelId> out;
  for (const auto& [id, list] : channelMapping)
    if (std::find(list.begin(), list.end(), linkId) != list.end()) out.push_back(static_cast<ChannelId>(id));
  return out;
}

// Falls back to the number as text, so log lines can name a link that has no record.
std::string RouterRegistry::InterfaceName(LinkID linkId) const {
  auto it = interfaces.find(linkId);
  return it == interfaces.end() ? std::to_string(linkId) : it->second.name();
}

// An id in use is refused and its record stays as it was. Registering creates no route; that takes
// AddRoute or SetRoute. The event goes out after the record is stored.
void RouterRegistry::RegisterInterface(const protoHubd::router::Interface& record) {
  kv8::log(LOG_DEBUG, "[Router] Registering interface id %u\n", record.linkid());
  if (ExistsInterface(record.linkid()))
    throw kv8::GenericException("An interface with id " + std::to_string(record.linkid()) + " already exists");
  interfaces[record.linkid()] = record;
  Event e;
  *e.mutable_interfaceregistered()->mutable_interface() = record;
  Publish(e);
}

// An unknown id is silently accepted and answered with ok. RouterProxy2 depends on this when it
// withdraws a registration without knowing whether it was ever applied. The routes go first
// because ClearMapping looks up the endpoints in the record, and the event copies the record
// before it is erased.
void RouterRegistry::UnregisterInterface(LinkID linkId) {
  if (!ExistsInterface(linkId)) return;
  kv8::log(LOG_DEBUG, "[Router] Unregistering interface id %u\n", linkId);
  // Every occurrence goes: a link listed twice in a route keeps no stale
  // entry pointing at a record that is about to vanish.
  std::vector<int> ids;
  for (const auto& [id, list] : channelMapping) ids.push_back(id);
  for (int id : ids)
    while (ExistsMapping(id, linkId)) ClearMapping(id, linkId, true);
  Event e;
  *e.mutable_interfaceunregistered()->mutable_interface() = interfaces[linkId];
  interfaces.erase(linkId);
  Publish(e);
}

// Throws if the channel has no instance. AddRoute and SetRoute call it before their first change,
// so a refused route leaves the old one in place.
void RouterRegistry::Validate(int channelId, const std::vector<LinkID>& /*linkIds*/) const {
  // A data channel accepts every list of registered links.
  (void)GetChannelInstance(channelId);
}

// Adding a link that is already routed succeeds and leaves the channel alone, so a client may
// repeat the request.
void RouterRegistry::AddRoute(int channelId, LinkID linkId) {
  if (!ExistsChannel(channelId)) throw kv8::GenericException(NotExistsChannel(channelId));
  if (!ExistsInterface(linkId)) throw kv8::GenericException(NotExistsInterface(linkId));
  const std::string chName = channels[channelId].name();
  kv8::log(LOG_DEBUG, "[%s] Add route: %s\n", chName.c_str(), InterfaceName(linkId).c_str());
  if (ExistsMapping(channelId, linkId)) {
    kv8::log(LOG_DEBUG, "[%s] Mapping exists\n", chName.c_str());
    return;
  }
  // Validation sees the route as it would become: with 3 and 5 routed and 9 added, it gets 3, 5,
  // 9.
  std::vector<LinkID> list = GetMapping(channelId);
  list.push_back(linkId);
  Validate(channelId, list);
  CreateMapping(channelId, linkId);
}

// Applies just the difference between the old and new route. From 3, 5 to 5, 9 it detaches 3,
// attaches 9 and leaves 5 connected throughout. The same links in another order change nothing, so
// the stored order stays as it was.
void RouterRegistry::SetRoute(int channelId, const std::vector<LinkID>& linkIds) {
  if (!ExistsChannel(channelId)) throw kv8::GenericException(NotExistsChannel(channelId));
  const std::string chName = channels[channelId].name();
  kv8::log(LOG_DEBUG, "[%s] New route:\n", chName.c_str());
  // All ids are checked before the channel is held, so an unknown one anywhere in the list rejects
  // the whole request with nothing changed.
  for (LinkID id : linkIds) {
    if (!ExistsInterface(id)) throw kv8::GenericException(NotExistsInterface(id));
    kv8::log(LOG_DEBUG, "  %s\n", InterfaceName(id).c_str());
  }
  Validate(channelId, linkIds);
  // One stop and restart of the channel for the whole change.
  auto* data = dynamic_cast<IBackendChannel*>(&GetChannelInstance(channelId));
  if (data) data->Hold();
  // Releases the channel on each way out, including a throw from CreateMapping. It catches because
  // its destructor may run while another exception is passing through. For a channel without a
  // backend, ch is null and nothing was held.
  struct Releaser {
    IBackendChannel* ch;
    ~Releaser() {
      try {
        if (ch) ch->Release();
      } catch (const std::exception& e) {
        kv8::log(LOG_ERR, "[Router] Unable to restart channel: %s\n", e.what());
      }
    }
  } releaser{data};
  // A snapshot, because ClearMapping erases from the stored list during the loop. A link stored
  // twice also occurs twice here, and each pass removes one of its entries.
  const std::vector<LinkID> current = GetMapping(channelId);
  for (LinkID id : current)
    if (std::find(linkIds.begin(), linkIds.end(), id) == linkIds.end()) ClearMapping(channelId, id);
  for (LinkID id : linkIds)
    if (std::find(current.begin(), current.end(), id) == current.end()) CreateMapping(channelId, id);
}

// Expects callers to have checked the channel: the log call's channels[channelId] would add an
// empty record for an unknown id. For a channel that is not an IBackendChannel the route is
// recorded without connecting anything.
void RouterRegistry::CreateMapping(int channelId, LinkID linkId) {
  kv8::log(LOG_DEBUG, "CreateMapping: [%s] <--> [%s]\n", channels[channelId].name().c_str(),
           InterfaceName(linkId).c_str());
  const auto& rec = GetInterface(linkId);
  if (auto* data = dynamic_cast<IBackendChannel*>(&GetChannelInstance(channelId)))
    data->ConnectBackend(rec.endpointpub(), rec.endpointsub());
  // Recorded only once attached, so a failed attach leaves no route behind.
  channelMapping[channelId].push_back(linkId);
}

// Removes the first matching entry and does nothing if there is none. linkEnds picks
// DetachEndingLink, used when the interface itself is going away, over the plain DisconnectBackend
// of a route change.
void RouterRegistry::ClearMapping(int channelId, LinkID linkId, bool linkEnds) {
  auto it = channelMapping.find(channelId);
  if (it == channelMapping.end()) return;
  auto pos = std::find(it->second.begin(), it->second.end(), linkId);
  if (pos == it->second.end()) return;
  kv8::log(LOG_DEBUG, "ClearMapping: [%s] <XX> [%s]\n", channels[channelId].name().c_str(),
           InterfaceName(linkId).c_str());
  // Erased before the detach, so if that throws the route is already gone. An emptied list stays
  // in the map and reads the same as a missing one.
  it->second.erase(pos);
  const auto& rec = GetInterface(linkId);
  auto* data = dynamic_cast<IBackendChannel*>(&GetChannelInstance(channelId));
  if (data && linkEnds)
    data->DetachEndingLink(rec.endpointpub(), rec.endpointsub());
  else if (data)
    data->DisconnectBackend(rec.endpointpub(), rec.endpointsub());
}

// Turns every std::exception into an error reply, so a bad request is reported to its sender and
// does not end the router thread.
Reply RouterRegistry::Execute(const Request& request) {
  Reply reply;
  try {
    switch (request.msg_case()) {
      case Request::kRegisterInterface:
        RegisterInterface(request.registerinterface().interface());
        reply.mutable_ok();
        break;
      case Request::kUnregisterInterface:
        UnregisterInterface(request.unregisterinterface().linkid());
        reply.mutable_ok();
        break;
      case Request::kGetInterface: {
        const LinkID id = request.getinterface().linkid();
        // Needed before the lookup, since operator[] on an unknown id would create an empty
        // interface.
        if (!ExistsInterface(id)) throw kv8::GenericException(NotExistsInterface(id));
        *reply.mutable_getinterface()->mutable_interface() = interfaces[id];
        break;
      }
      case Request::kGetChannel: {
        const int id = request.getchannel().id();
        if (!ExistsChannel(id)) throw kv8::GenericException(NotExistsChannel(id));
        *reply.mutable_getchannel()->mutable_channel() = channels[id];
        break;
      }
      case Request::kGetInterfaces: {
        auto* r = reply.mutable_getinterfaces();
        for (const auto& [id, rec] : interfaces) *r->add_interfaces() = rec;
        break;
      }
      case Request::kGetChannels: {
        auto* r = reply.mutable_getchannels();
        for (const auto& [id, rec] : channels) *r->add_channels() = rec;
        break;
      }
      // An unknown channel gives an empty list here, unlike kGetChannel, which answers with an
      // error.
      case Request::kGetChannelRoutes: {
        auto* r = reply.mutable_getchannelroutes();
        for (LinkID id : GetMapping(request.getchannelroutes().id())) r->add_interfaces(id);
        break;
      }
      case Request::kGetInterfaceRoutes: {
        auto* r = reply.mutable_getinterfaceroutes();
        for (ChannelId id : GetMappingOfInterface(request.getinterfaceroutes().linkid())) r->add_channels(id);
        break;
      }
      case Request::kSetRoute: {
        const auto& ids = request.setroute().interfaces();
        SetRoute(request.setroute().id(), std::vector<LinkID>(ids.begin(), ids.end()));
        reply.mutable_ok();
        break;
      }
      case Request::kAddRoute:
        AddRoute(request.addroute().id(), request.addroute().linkid());
        reply.mutable_ok();
        break;
      // Gives an empty Reply. It is still sent, because a REP socket must answer before it can
      // receive again.
      case Request::MSG_NOT_SET:
        break;
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[Router] Exception in handling request: %s\n", e.what());
    if (auto* st = dynamic_cast<const kv8::StackTraceException*>(&e)) st->StackTraceToSyslog("[Router]");
    // Drops what a case may have filled in before it threw, so the reply carries the error alone.
    reply.Clear();
    auto* err = reply.mutable_error();
    err->set_name("RequestFailed");
    err->set_message(e.what());
  }
  return reply;
}

// Works on bytes and knows no socket. Text that does not parse gets the same answer as a request
// of several frames, which ThreadWorker rejects before calling this.
std::string RouterRegistry::HandleFrame(const std::string& frame) {
  Request request;
  Reply reply;
  if (request.ParseFromString(frame)) {
    reply = Execute(request);
  } else {
    return InvalidRequestReply();
  }
  return reply.SerializeAsString();
}

std::string RouterRegistry::InvalidRequestReply() {
  kv8::log(LOG_ERR, "[Route] Received invalid Request message\n");
  Reply reply;
  reply.mutable_error()->set_name("InvalidRequest");
  reply.mutable_error()->set_message("Invalid or unsupported Request message");
  return reply.SerializeAsString();
}

Router2::Router2(zmq::context_t& ctx, ChannelList channels, FatalHandler onFatal)
    : Router2(ctx, std::move(channels), kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_RPC),
              kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_PUB), std::move(onFatal)) {}

// The order matters: the stop socket is bound, the channels are attached to the null interface
// before it starts, and the thread comes last because it uses all of these. The request and event
// endpoints are bound inside the thread, so an address in use is reported through the fatal
// handler and not thrown from here.
Router2::Router2(zmq::context_t& ctx, ChannelList channels, const std::string& reqEp, const std::string& pubEp,
                 FatalHandler fatal)
    : zmqCtx(ctx),
      repSock(ctx, zmq::socket_type::rep),
      pubSock(ctx, zmq::socket_type::pub),
      stopSock(ctx, zmq::socket_type::rep),
      reqEndpoint(reqEp),
      pubEndpoint(pubEp),
      proxy(ctx, reqEp),
      onFatal(std::move(fatal)) {
  // Gives each router its own stop endpoint, ending in 0, then 1 and so on, so that several can
  // share a context.
  static std::atomic<unsigned> serial{0};
  stopEndpoint = "inproc://hubd-router-stop-" + std::to_string(serial++);
  // With no linger, closing the sockets or ending the context does not wait for messages that
  // nobody picks up.
  repSock.set(zmq::sockopt::linger, 0);
  pubSock.set(zmq::sockopt::linger, 0);
  stopSock.set(zmq::sockopt::linger, 0);
  // Bound here: the stop request must find it even when the thread failed.
  stopSock.bind(stopEndpoint);
  // Its answers tell a channel's clients that the channel stands, not that a
  // link takes what they write.
  nullInterface = std::make_unique<InterfaceConnector>(ctx, std::make_unique<NullInterface>(), nullptr,
                                                       CheckAnswer::AsNullInterface);
  // The callback holds this, so the registry must not outlive the router. Events are sent from
  // within requests, which keeps pubSock on the router thread.
  registry = std::make_unique<RouterRegistry>(std::move(channels),
                                              [this](const protoHubd::router::Event& e) { SendEvent(e); });
  registry->AttachToAllChannels(nullInterface->EndpointPub(), nullInterface->EndpointSub());
  nullInterface->Start();
  t = std::thread(&Router2::ThreadWorker, this);
}

// The registry goes after the join because the thread holds raw pointers to its channels. If the
// thread has already ended, the stop request is simply not read and the join returns. Must not run
// from onFatal, which executes on the very thread joined here.
Router2::~Router2() {
  SendKill();
  t.join();
  nullInterface.reset();
  registry.reset();
}

LinkID Router2::NullInterfaceId() const { return CalcLinkIDFromName("NullInterface"); }

// Blocks until the router thread has drained the channels. A limit of 2000 ms sends "DRAIN 2000"
// and waits up to 3000 ms for the answer; running out of time is logged, not thrown.
void Router2::StopTaking(std::chrono::milliseconds limit) {
  // The thread is gone, so there would be nobody to answer and the full wait would be lost.
  if (ended) return;
  try {
    zmq::socket_t req(zmqCtx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.connect(stopEndpoint);
    req.send(zmq::buffer("DRAIN " + std::to_string(limit.count())), zmq::send_flags::dontwait);
    zmq::pollitem_t item{req.handle(), 0, ZMQ_POLLIN, 0};
    // The router may be in a request of its own first.
    if (zmq::poll(&item, 1, limit + std::chrono::milliseconds(1000)) <= 0)
      kv8::log(LOG_ERR, "[Router] Channels did not pass on in time\n");
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[Router] Unable to stop the channels: %s\n", e.what());
  }
}

// Does not wait for the answer; the join in the destructor does the waiting.
void Router2::SendKill() {
  try {
    zmq::socket_t req(zmqCtx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.connect(stopEndpoint);
    req.send(zmq::buffer(std::string("KILL")), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[Router] Unable to send stop request: %s\n", e.what());
  }
}

void Router2::SendEvent(const protoHubd::router::Event& e) {
  kv8::log(LOG_DEBUG, "[Router] Sending event\n");
  static const std::string topic = "protoHubd::router::Event";
  try {
    // If the topic frame cannot be queued the event is dropped whole, as the body sent alone would
    // be taken for a topic. The request that caused the event still succeeds.
    if (!pubSock.send(zmq::buffer(topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) return;
    pubSock.send(zmq::buffer(e.SerializeAsString()), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& err) {
    kv8::log(LOG_ERR, "[Router] ZMQ error sending event: %s (%i)\n", err.what(), err.num());
  }
}

void Router2::ThreadWorker() {
  // Named for ps, top and debuggers (and the tests that stop it alone).
  pthread_setname_np(pthread_self(), "router");
  bool fatal = false;
  try {
    kv8::log(LOG_DEBUG, "[Router] REQ: %s\n", reqEndpoint.c_str());
    kv8::log(LOG_DEBUG, "[Router] EVT: %s\n", pubEndpoint.c_str());
    // A failed bind throws into the outer catch and ends the thread as fatal.
    repSock.bind(reqEndpoint);
    pubSock.bind(pubEndpoint);
    // The channels' news of their clients' connections is read as it comes.
    const std::vector<IStoppingChannel*> watched = registry->Stopping();
    // Positions carry meaning: 0 is the stop socket, 1 the requests, and from 2 on the channels in
    // the order of watched, so item 3 belongs to watched[1].
    std::vector<zmq::pollitem_t> items{{stopSock.handle(), 0, ZMQ_POLLIN, 0}, {repSock.handle(), 0, ZMQ_POLLIN, 0}};
    for (auto* c : watched) items.push_back({c->Watch().handle(), 0, ZMQ_POLLIN, 0});
    for (;;) {
      try {
        zmq::poll(items.data(), items.size(), std::chrono::milliseconds(-1));
      } catch (const zmq::error_t& e) {
        if (e.num() == EINTR) continue;
        throw;
      }
      for (size_t i = 2; i < items.size(); ++i)
        if (items[i].revents & ZMQ_POLLIN) watched[i - 2]->ReadWatch();
      // Looked at before the requests, so after KILL a request waiting in the same round is no
      // longer served.
      if (items[0].revents & ZMQ_POLLIN) {
        zmq::message_t msg;
        (void)stopSock.recv(msg, zmq::recv_flags::dontwait);
        const std::string what = msg.to_string();
        if (what.rfind("DRAIN ", 0) == 0) {
          // Skips the six characters of "DRAIN ", so "DRAIN 2000" gives 2000 ms, counted from now
          // and not from when the caller sent it.
          const auto limit = std::chrono::milliseconds(std::atoll(what.c_str() + 6));
          registry->StopTaking(std::chrono::steady_clock::now() + limit, kStopQuiet);
          (void)stopSock.send(zmq::buffer(Reply().SerializeAsString()), zmq::send_flags::dontwait);
          // The answer above went out after the drain, which is what releases the waiting caller.
          // Requests are still served afterwards; one that was ready in this round is found by the
          // next poll.
          continue;
        }
        (void)stopSock.send(zmq::buffer(Reply().SerializeAsString()), zmq::send_flags::dontwait);
        break;
      }
      if (items[1].revents & ZMQ_POLLIN) {
        zmq::message_t msg;
        if (!repSock.recv(msg, zmq::recv_flags::dontwait)) continue;
        // A request of several frames is one unparsable request.
        std::string frame = msg.to_string();
        bool extra = false;
        // ZeroMQ delivers the frames of a message together, so the blocking receive does not
        // stall. All must be read before the REP socket may reply.
        while (msg.more()) {
          (void)repSock.recv(msg, zmq::recv_flags::none);
          extra = true;
        }
        const std::string reply = extra ? RouterRegistry::InvalidRequestReply() : registry->HandleFrame(frame);
        (void)repSock.send(zmq::buffer(reply), zmq::send_flags::dontwait);
      }
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[Router] Fatal exception in thread: %s\n", e.what());
    if (auto* st = dynamic_cast<const kv8::StackTraceException*>(&e)) st->StackTraceToSyslog("[Router]");
    fatal = true;
  }
  // Closed on the thread that used them, before ended is set and before the owner hears of a
  // failure.
  repSock.close();
  pubSock.close();
  kv8::log(LOG_DEBUG, "[Router] Shutdown\n");
  ended = true;
  // Called after an exception but not after KILL, and as the last act of the thread.
  if (fatal && onFatal) onFatal();
}

}  // namespace hubd
