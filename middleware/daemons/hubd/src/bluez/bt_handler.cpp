/*
 * Runs the Bluetooth side of hubd on one worker thread. The constructor binds a REP socket for
 * requests and a PUB socket for events, then starts the worker, which polls the stop descriptor,
 * the REP socket and the D-Bus connection. The worker retries until it has a bus and an adapter,
 * then builds the peripheral role and hands role and adapter to the dispatcher. Requests go
 * through the dispatcher to the role, and the role's events leave through the PUB socket. Sockets
 * and bus objects belong to the worker until the destructor has joined it.
 */
#include "bluez/bt_handler.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "zmq/callback_poller.h"
#include "zmq/zmq_kv8.h"

namespace hubd::bluez {

namespace {
// Lets the dispatcher read and switch the power through IBtAdapter without knowing the D-Bus
// proxy. It holds only a reference, so it must go before the proxy does.
class AdapterAccess : public IBtAdapter {
 public:
  explicit AdapterAccess(org::bluez::AdapterProxy& a) : adapter(a) {}
  bool Powered() override { return adapter.Powered(); }
  void SetPowered(bool on) override { adapter.Powered(on); }

 private:
  org::bluez::AdapterProxy& adapter;
};
}  // namespace

Handler::Handler(zmq::context_t& ctx, const RouterProxy2& rp, const InterfaceConnectorFactory& factory,
                 HandlerOptions opts)
    : zmqCtx(ctx),
      routerProxy(rp),
      connectorFactory(factory),
      options(std::move(opts)),
      pubSock(ctx, zmq::socket_type::pub),
      repSock(ctx, zmq::socket_type::rep),
      bonding(options.bondingSource, options.bondingCopy) {
  // The intake is shared with the port that PeripheralRole builds from options.role, so StopTaking
  // works on the same counters, and works even while no adapter, and so no port, exists.
  vspIntake = options.role.vspIntake ? options.role.vspIntake : std::make_shared<lairdVSP::Intake>();
  options.role.vspIntake = vspIntake;
  // Without linger, closing the sockets drops unsent messages instead of holding up the end of the
  // zmq context.
  pubSock.set(zmq::sockopt::linger, 0);
  repSock.set(zmq::sockopt::linger, 0);
  pubSock.bind(options.pubEndpoint.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_BT_PUB) : options.pubEndpoint);
  repSock.bind(options.reqEndpoint.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_BT_RPC) : options.reqEndpoint);
  // last_endpoint gives the address really bound, which differs from the configured one when that
  // holds a wildcard.
  pubEP = pubSock.get(zmq::sockopt::last_endpoint);
  reqEP = repSock.get(zmq::sockopt::last_endpoint);
  kv8::log(LOG_DEBUG, "[bluez::Handler] REP socket: %s\n", reqEP.c_str());
  kv8::log(LOG_DEBUG, "[bluez::Handler] PUB socket: %s\n", pubEP.c_str());
  stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) throw kv8::SysException("Error creating eventfd");
  dispatcher.clearBonding = [this] { ClearBondingData(false); };
  // Started last, because the worker uses the sockets, stopFd and the dispatcher at once.
  t = std::thread(&Handler::ThreadWorker, this);
}

Handler::~Handler() {
  // The worker sees this between two passes; one that already ended is
  // simply joined.
  const uint64_t one = 1;
  while (::write(stopFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Only after the join may this thread touch the sockets and bus objects: a zmq socket must not
  // be used by two threads at a time.
  t.join();
  ::close(stopFd);
  repSock.close();
  pubSock.close();
  dispatcher.role = nullptr;
  dispatcher.adapter = nullptr;
  // Everything on the bus goes before the connection: a proxy with a call
  // still out (a removal BlueZ had not answered yet) releases it through
  // the connection.
  peripheral.reset();
  adapterAccess.reset();
  clearProxy.reset();
  adapter.reset();
  dbusConn.reset();
}

bool Handler::ConnectBus() {
  try {
    if (options.busAddress.empty()) {
      dbusConn = sdbus::createSystemBusConnection(kBusName);
    } else {
      dbusConn = sdbus::createSessionBusConnectionWithAddress(options.busAddress);
      dbusConn->requestName(kBusName);
    }
    return true;
  } catch (const sdbus::Error& e) {
    // Also covers a connection that was made but did not get its name. With dbusConn null again,
    // the next pass of the worker starts from the beginning.
    dbusConn.reset();
    kv8::log(LOG_DEBUG, "bluez::Handler: no bus connection: %s\n", e.what());
    return false;
  }
}

bool Handler::SetupAdapter() {
  try {
    std::string found;
    org::bluez::ObjectManagerProxy::Lookup(*dbusConn, "", org::bluez::kAdapterInterface,
                                           [&found](const std::string& path, const std::string&) {
                                             found = path;
                                             return false;
                                           });
    // Finding nothing is no error: BlueZ may start later, and the worker asks again after
    // adapterSearchMs.
    if (!found.empty()) adapter = std::make_unique<org::bluez::AdapterProxy>(*dbusConn, found);
  } catch (const std::exception& e) {
    kv8::log(LOG_DEBUG, "bluez::Handler::SetupAdapter: %s\n", e.what());
  }
  return adapter != nullptr;
}

void Handler::ProcessDbus() {
  try {
    // Each call handles one message and returns false when none is left, so one wakeup drains the
    // whole queue.
    while (dbusConn->processPendingRequest()) {
    }
  } catch (const std::exception& e) {
    // A callback's failure (a bad answer or signal of a peer) ends this
    // pass, never the worker.
    kv8::log(LOG_ERR, "sdbus error processing request: %s\n", e.what());
  }
}

void Handler::ThreadWorker() {
  bool shutdown = false;
  bool busLogged = false;
  try {
    CallbackPoller poller;
    poller.AddFd(stopFd, ZMQ_POLLIN, nullptr, [&shutdown](int, void*) { shutdown = true; });
    poller.AddZmqSocket(repSock, ZMQ_POLLIN, nullptr, [this](int, void*) { ProcessRequest(); });
    int dbusFd = -1;
    while (!shutdown) {
      // The connection is tried on each pass while there is none; busLogged keeps the retries from
      // filling the log.
      if (!dbusConn && !ConnectBus() && !busLogged) {
        kv8::log(LOG_INFO, "[bluez::Handler] No system bus yet, retrying\n");
        busLogged = true;
      }
      if (dbusConn && !adapter && SetupAdapter()) {
        kv8::log(LOG_DEBUG, "BT: Found adapter %s\n", adapter->Address().c_str());
        adapterAccess = std::make_unique<AdapterAccess>(*adapter);
        dispatcher.adapter = adapterAccess.get();
        peripheral = std::make_unique<PeripheralRole>(*dbusConn, *adapter, zmqCtx, routerProxy, connectorFactory,
                                                      options.role, stopFd);
        peripheral->SendEvent += [this](NotifierSource, const protoHubd::bt::Event& e) { SendEvent(e); };
        dispatcher.role = peripheral.get();
        peripheral->AddPollingItems(poller);
      }
      long timeoutMs = -1;
      if (dbusConn) {
        // sd-bus may want other events or another deadline after each round, so its poll data is
        // fetched anew before each poll.
        const auto pd = dbusConn->getEventLoopPollData();
        if (pd.fd != dbusFd) {
          if (dbusFd >= 0) poller.RemoveFd(dbusFd);
          dbusFd = pd.fd;
        }
        poller.AddFd(pd.fd, pd.events, nullptr, [this](int, void*) { ProcessDbus(); });
        timeoutMs = pd.getPollTimeout();
      }
      // Caps the wait so that the search repeats on a silent bus: with adapterSearchMs at 1000, a
      // timeout of -1 (no limit) or 5000 becomes 1000, while 200 stays 200.
      if (!adapter && (timeoutMs < 0 || timeoutMs > options.adapterSearchMs)) timeoutMs = options.adapterSearchMs;
      int n = 0;
      try {
        n = poller.Poll(timeoutMs);
      } catch (const zmq::error_t& e) {
        if (e.num() != EINTR) kv8::log(LOG_ERR, "ZMQ error while polling: %s\n", e.what());
        continue;
      }
      // A poll that ran out may mean that a deadline of sd-bus has come, such as a call without an
      // answer, which no descriptor reports.
      if (n == 0 && dbusConn) ProcessDbus();
    }
    // Without an adapter BlueZ never ran here: nothing to save.
    if (adapter) bonding.Save();
    kv8::log(LOG_DEBUG, "[bluez::Handler] Shutdown\n");
  } catch (const std::exception&) {
    kv8::LogException("bluez::Handler::WorkerThread fatal");
  }
  ended = true;
}

// Refuses new writes first, so the number of unread ones can only fall, then waits until the link
// has read and passed on the rest. It works through the locked intake alone and touches no state
// of the worker.
bool Handler::StopTaking(std::chrono::milliseconds limit) {
  vspIntake->Stop();
  if (vspIntake->WaitRead(limit)) return true;
  kv8::log(LOG_WARNING, "[bluez::Handler] hubd stops: %llu writes of the central (%llu bytes) not read in %lld ms\n",
           static_cast<unsigned long long>(vspIntake->Unread()),
           static_cast<unsigned long long>(vspIntake->UnreadBytes()), static_cast<long long>(limit.count()));
  return false;
}

void Handler::ProcessRequest() {
  zmq::message_t msg;
  if (!repSock.recv(msg, zmq::recv_flags::dontwait)) return;
  bool extra = false;
  // The whole message has to be taken in before a REP socket may answer. A request is one frame;
  // for more, the four bytes "KILL" are parsed instead, which fail as a Request, so the sender
  // gets InvalidRequest.
  while (msg.more()) {
    (void)repSock.recv(msg, zmq::recv_flags::none);
    extra = true;
  }
  // "KILL" is no request here: only hubd stops the worker, through its
  // own descriptor.
  const std::string reply = extra ? dispatcher.HandleFrame("KILL", 4) : dispatcher.HandleFrame(msg.data(), msg.size());
  (void)repSock.send(zmq::buffer(reply), zmq::send_flags::dontwait);
}

void Handler::SendEvent(const protoHubd::bt::Event& event) {
  kv8::log(LOG_DEBUG, "[bluez::Handler] Sending event: %s\n", EventName(event).c_str());
  try {
    // Serialized before the first frame goes out, so a failure here cannot leave a topic without
    // its body.
    const std::string body = event.SerializeAsString();
    if (!pubSock.send(zmq::str_buffer("protoHubd::bt::Event"), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
      return;
    (void)pubSock.send(zmq::buffer(body), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[bluez::Handler] ZMQ error sending event: %s (%i)\n", e.what(), e.num());
  }
}

// With persistentOnly the devices in BlueZ stay and just the stored bonding goes. Otherwise a
// removal is issued for each device without waiting, so bonding.Clear runs before the answers
// arrive and a refusal shows up only in the log.
void Handler::ClearBondingData(bool persistentOnly) {
  if (!persistentOnly && adapter && dbusConn) {
    std::vector<std::string> devices;
    org::bluez::ObjectManagerProxy::Lookup(*dbusConn, adapter->Path() + "/", org::bluez::kDeviceInterface,
                                           [&devices](const std::string& p, const std::string&) {
                                             devices.push_back(p);
                                             return true;
                                           });
    auto proxy = sdbus::createProxy(*dbusConn, org::bluez::kService, adapter->Path());
    for (const auto& p : devices) {
      kv8::log(LOG_DEBUG, "BT: Removing device %s\n", p.c_str());
      proxy->callMethodAsync("RemoveDevice")
          .onInterface(org::bluez::kAdapterInterface)
          .withArguments(sdbus::ObjectPath(p))
          .uponReplyInvoke([](const sdbus::Error* e) {
            if (e) kv8::log(LOG_ERR, "Error removing device: %s\n", e->getMessage().c_str());
          });
    }
    // The answers come on this proxy; it lives until the next clear.
    clearProxy = std::move(proxy);
  }
  bonding.Clear();
}

}  // namespace hubd::bluez
