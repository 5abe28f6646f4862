/*
 * Carries hub links over IPv4 sockets: a TCP server that accepts clients, the accepted clients
 * themselves, and outgoing TCP or UDP links that connect from a thread of their own. A server's
 * Read takes no data; it sweeps out closed clients, accepts one connection, registers it with the
 * router and copies the server's own routes to it. An outgoing link is open as soon as its connect
 * thread starts and connected only later, with an eventfd waking the poller in between. Mutexes
 * guard the client list, each accepted client's descriptor and the outgoing link's state, and slow
 * work such as joins and router requests on removal runs outside them.
 */
#include "net_interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kv8log.h"
#include "utils/errtext.h"
#include "utils/formatter.h"

namespace hubd {

namespace {
// errno is copied once, so the words and the number describe the same error even if building the
// text changes it. With errno 98 the text ends in "(98)".
std::string WithErrno(std::string text, bool add) {
  if (add) {
    const int e = errno;
    text += " " + kv8::errorText(e) + " (" + std::to_string(e) + ")";
  }
  return text;
}
}  // namespace

NetInterfaceException::NetInterfaceException(const std::string& message, bool addErrno)
    : text(WithErrno(message, addErrno)) {}
NetInterfaceException::NetInterfaceException(const Interface& intf, const std::string& message, bool addErrno)
    : text(WithErrno(intf.Name() + ": " + message, addErrno)) {}

// Both the server and the outgoing constructor call this, so the later casts to uint16_t lose
// nothing. Unchecked, 65537 would become port 1.
void CheckPort(const EthSettings& s) {
  // A wider number would be cut to 16 bits and bind or reach another port.
  if (s.Port < 1 || s.Port > 65535)
    throw NetInterfaceException(Formatter("Port %u out of range (1 to 65535)", s.Port), false);
}

std::string NetInterfaceName(const EthSettings& s) {
  return std::string(s.IsServer ? "srv-" : "") + (s.Proto == EthIPProto::TCP ? "tcp-" : "udp-") + s.IPAddr + ":" +
         std::to_string(s.Port);
}

// ---- accepted clients ------------------------------------------------------

NetClientInterface::NetClientInterface(int fd, const std::string& host, int port, const std::string& serverName)
    : Interface(serverName + "-" + host + ":" + std::to_string(port), INTF_TYPE_NET), fd(fd), host(host), port(port) {}

NetClientInterface::~NetClientInterface() { Close(); }

std::vector<IPollable::Descriptor> NetClientInterface::PollableDescriptors() {
  std::lock_guard<std::mutex> lk(mtx);
  if (fd < 0) return {};
  return {IPollable::Descriptor{fd, 0}};
}

bool NetClientInterface::IsOpen() {
  std::lock_guard<std::mutex> lk(mtx);
  return fd >= 0;
}

// An accepted connection was made by the peer, so there is nothing here to dial again. The call is
// harmless while the link is open and throws once it is closed.
void NetClientInterface::Open() {
  if (IsOpen()) return;
  throw NetInterfaceException("Interface cannot be re-opened", true);
}

void NetClientInterface::Close() {
  std::lock_guard<std::mutex> lk(mtx);
  if (fd >= 0) ::close(fd);
  // The -1 marks the link closed for the other methods and makes a second Close do nothing, so a
  // descriptor number the system has since given to someone else is not closed by mistake.
  fd = -1;
}

// The size of buffer on entry is the most that is read; on return it is cut to what arrived. A
// result of 0 covers no data yet, an error and a closed link alike, so callers tell them apart
// with IsOpen.
size_t NetClientInterface::Read(Bytes& buffer) {
  ssize_t n;
  int err;
  {
    // The lock keeps Close from releasing the descriptor during recv, and MSG_DONTWAIT keeps that
    // hold short. It must end before the Close below, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lk(mtx);
    // An empty buffer has to leave here: recv with length 0 returns 0, which further down means
    // that the peer has closed.
    if (fd < 0 || buffer.empty()) {
      buffer.clear();
      return 0;
    }
    n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Saved at once, because logging may change errno before it is examined.
    err = errno;
  }
  kv8::log(LOG_DEBUG, "[%s] Read %i bytes\n", Name().c_str(), static_cast<int>(n));
  if (n > 0) {
    buffer.resize(static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  buffer.clear();
  if (n < 0) {
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
      kv8::log(LOG_ERR, "[%s] Read error: %s\n", Name().c_str(), kv8::errorText(err).c_str());
    return 0;
  }
  // Told once it is so: whoever reads the line finds the link closed.
  Close();
  kv8::log(LOG_INFO, "[%s] Connection closed\n", Name().c_str());
  return 0;
}

// Peeks at one byte without taking it from the queue. Unread data hides the end of the stream:
// with 5 bytes still waiting the peek returns 1 and the answer is false, until Read has drained
// them. A link already closed on this side also gives false.
bool NetClientInterface::HungUp() {
  std::lock_guard<std::mutex> lk(mtx);
  if (fd < 0) return false;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// May send only part of the buffer: with room for 60 of 100 bytes it returns 60, and the caller
// keeps the rest. A full send queue gives 0 and leaves the link open, while a hard error closes
// it.
size_t NetClientInterface::Write(const Bytes& buffer) {
  ssize_t n;
  int err;
  {
    std::lock_guard<std::mutex> lk(mtx);
    if (fd < 0) {
      kv8::log(LOG_DEBUG, "[%s] %i bytes to write, but client disconnected\n", Name().c_str(),
               static_cast<int>(buffer.size()));
      return 0;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the whole process.
    n = ::send(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    err = errno;
  }
  kv8::log(LOG_DEBUG, "[%s] %i of %i bytes written\n", Name().c_str(), static_cast<int>(n),
           static_cast<int>(buffer.size()));
  if (n >= 0) return static_cast<size_t>(n);
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
  kv8::log(LOG_ERR, "%s: Write error: %s. Closing connection.\n", Name().c_str(), kv8::errorText(err).c_str());
  Close();
  // Not written: the buffering wrapper names what the closed link dropped.
  return 0;
}

// ---- the server ------------------------------------------------------------

NetServerInterface::NetServerInterface(const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                                       const EthSettings& s, size_t maxClients, size_t maxPerPeer)
    : NetInterface(s), routerProxy(routerProxy), connectorFactory(factory), maxClients(maxClients),
      maxPerPeer(maxPerPeer) {
  if (!s.IsServer) throw NetInterfaceException("EthSettings must be of type server", false);
  // Open creates a stream socket and listens on it, which has no UDP counterpart.
  if (s.Proto == EthIPProto::UDP) throw NetInterfaceException("UDP server is not supported", false);
  CheckPort(s);
}

NetServerInterface::~NetServerInterface() {
  CloseClients();
  if (fd >= 0) ::close(fd);
  // The timer is released only here. Close leaves it in place, so a server that is opened again
  // reuses it.
  if (pauseFd >= 0) ::close(pauseFd);
}

bool NetServerInterface::IsOpen() { return fd >= 0; }

std::vector<IPollable::Descriptor> NetServerInterface::PollableDescriptors() {
  if (fd < 0) return {};
  // While accepting is paused the timer stands in for the listening socket,
  // so a socket that stays readable cannot make the reader spin.
  if (paused) return {IPollable::Descriptor{pauseFd, ZMQ_POLLIN}};
  return {IPollable::Descriptor{fd, 0}};
}

void NetServerInterface::NotifyFd(int signalled) {
  // The second test matters before the first Open, when pauseFd is -1 and would match a signalled
  // value of -1.
  if (signalled != pauseFd || pauseFd < 0) return;
  // Reading takes the expiry off the timer, which would otherwise stay readable. Clearing paused
  // then puts the listening socket back into PollableDescriptors.
  uint64_t expirations;
  (void)!::read(pauseFd, &expirations, sizeof expirations);
  paused = false;
}

// Works on a local descriptor and stores it in fd only after every step has succeeded, so a failed
// Open leaves the server closed and can be tried again.
void NetServerInterface::Open() {
  if (fd >= 0) return;
  kv8::log(LOG_DEBUG, "NetServerInterface: Open %s socket %s:%i\n", settings.Proto == EthIPProto::TCP ? "tcp" : "udp",
           settings.IPAddr.c_str(), static_cast<int>(settings.Port));
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) throw NetInterfaceException("Error creating socket", true);
  try {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(settings.Port));
    if (inet_pton(AF_INET, settings.IPAddr.c_str(), &addr.sin_addr) != 1)
      throw NetInterfaceException("Invalid network address", true);
    const int one = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT, as after a
    // quick restart.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
      throw NetInterfaceException("Failed setting SO_REUSEADDR", true);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw NetInterfaceException(
          Formatter("Failed binding to address %s:%i", settings.IPAddr.c_str(), static_cast<int>(settings.Port)), true);
    if (listen(s, 3) != 0) throw NetInterfaceException("Failed start listening on socket", true);
    // Made now: when descriptors run short there is none left to make it.
    if (pauseFd < 0) pauseFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (pauseFd < 0) throw NetInterfaceException("Error creating timer", true);
  } catch (...) {
    // close may overwrite errno, so the value from the failed step is put back for whoever catches
    // the exception.
    const int e = errno;
    ::close(s);
    errno = e;
    throw;
  }
  kv8::log(LOG_INFO, "[%s] Listening on tcp socket %s:%i\n", Name().c_str(), settings.IPAddr.c_str(),
           static_cast<int>(settings.Port));
  fd = s;
}

void NetServerInterface::Close() {
  if (fd < 0) return;
  // Clients go first, while IsOpen still reports the server as open. Clearing paused afterwards
  // lets a reopened server accept at once.
  CloseClients();
  ::close(fd);
  fd = -1;
  paused = false;
}

size_t NetServerInterface::Read(Bytes& buffer) {
  buffer.clear();
  if (fd < 0 || paused) return 0;
  // Must run before Accept, so that closed links free their slots before the limit is checked.
  // With a limit of 4 and one of four links dead, the count falls to 3 and the newcomer gets in.
  CheckClients();
  Accept();
  return 0;
}

// Takes one connection per call. Order matters: limits are checked before anything is built, the
// router knows the link before routes are added to it, and the client joins the list only when all
// of that has worked.
void NetServerInterface::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ++acceptAttempts;
  // On Linux the accepted socket does not inherit these flags from the listening one, so they are
  // asked for here.
  const int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (c < 0) {
    const int e = errno;
    // No connection is left to take: none was waiting, a signal came first, or the peer gave up
    // while queued.
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) return;
    // The process (EMFILE) or the system (ENFILE) has run out of descriptors. The listening socket
    // stays readable in that state, so polling it would return at once each time.
    if (e == EMFILE || e == ENFILE) {
      // The pending connection stays queued; try again after a pause.
      itimerspec its{};
      // Whole seconds and the remainder in nanoseconds: 1500 ms would become 1 s and 500000000 ns.
      // The interval stays zero, so the timer fires once.
      its.it_value.tv_sec = ACCEPT_PAUSE_MS / 1000;
      its.it_value.tv_nsec = (ACCEPT_PAUSE_MS % 1000) * 1000000L;
      // Paused only if the timer was really armed, since nothing else but Close would end the
      // pause.
      paused = timerfd_settime(pauseFd, 0, &its, nullptr) == 0;
    }
    // The exception reads errno while it is built, and timerfd_settime may have changed it.
    errno = e;
    throw NetInterfaceException(*this, "Failed accepting client connection", true);
  }
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
  const int port = ntohs(peer.sin_port);
  if (ClientCount() >= maxClients) {
    // Refusals are tracked under the peer's address, or under an empty key for the overall limit.
    // The result decides only whether this one is logged; the connection is closed either way.
    if (refusals.Refused("", std::chrono::steady_clock::now()))
      kv8::log(LOG_WARNING, "[%s] Client limit %zu reached, closing %s:%i\n", Name().c_str(), maxClients, host, port);
    ::close(c);
    return;
  }
  if (ClientsFrom(host) >= maxPerPeer) {
    if (refusals.Refused(host, std::chrono::steady_clock::now()))
      kv8::log(LOG_WARNING, "[%s] Limit of %zu connections from %s reached, closing %s:%i\n", Name().c_str(),
               maxPerPeer, host, host, port);
    ::close(c);
    return;
  }
  refusals.Accepted(host);
  ConfigureAccepted(c);
  // From here the client object owns the descriptor and closes it when destroyed. Its ID is read
  // before the move below, which leaves this pointer empty.
  auto client = std::make_unique<NetClientInterface>(c, host, port, Name());
  const LinkID id = client->ID();
  kv8::log(LOG_DEBUG, "[%s] New client %u, %s:%i\n", Name().c_str(), id, host, port);
  auto connector = connectorFactory.Create(std::move(client));
  // From here on a failure withdraws the registration.
  RouterRegistration registration(routerProxy, InterfaceConnectorInfo(*connector), RouterProxy2::ACCEPT_TIMEOUT_MS);
  // The newcomer gets the routes of the server's own link. If the server is linked to channels 3
  // and 7, two AddRoute requests follow, and a refused one throws and so undoes the registration.
  protoHubd::router::Request q;
  q.mutable_getinterfaceroutes()->set_linkid(ID());
  const auto reply = routerProxy.SendRequest(q, RouterProxy2::ACCEPT_TIMEOUT_MS);
  if (reply.has_error())
    throw kv8::GenericException(
        Formatter("HubdProxy error: [%s] %s", reply.error().name().c_str(), reply.error().message().c_str()));
  std::vector<int> channels;
  if (reply.has_getinterfaceroutes())
    channels.assign(reply.getinterfaceroutes().channels().begin(), reply.getinterfaceroutes().channels().end());
  for (int ch : channels) {
    protoHubd::router::Request add;
    add.mutable_addroute()->set_id(static_cast<protoHubd::router::ChannelId>(ch));
    add.mutable_addroute()->set_linkid(id);
    RouterProxy2::ThrowIfNotReplyOk(routerProxy.SendRequest(add, RouterProxy2::ACCEPT_TIMEOUT_MS));
  }
  // Read once a channel client listens (at once when one does), so the first
  // bytes a computer sends right after connecting are not lost, however late
  // the client comes: meanwhile TCP holds the computer back.
  connector->StartHeld();
  {
    std::lock_guard<std::mutex> lk(clientsMtx);
    clients.push_back(std::move(connector));
  }
  // Comes last: once the client is in the list, CheckClients and CloseClients take over
  // unregistering it.
  registration.Keep();
}

void NetServerInterface::ConfigureAccepted(int c) {
  // Small answers go out at once (an acknowledgement and its reply are two
  // writes; Nagle would hold the second for the peer's delayed ack), and a
  // computer that vanished without closing is found and its slot freed.
  const struct {
    int level, name, value;
    const char* what;
  } options[] = {
      {IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY"},
      {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
      {IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_S, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES, "TCP_KEEPCNT"},
  };
  // A failed option is only logged and the connection is still used. A silent peer is dropped
  // after about idle time plus interval times probes: 10 s, 5 s and 3 probes would make 25 s.
  for (const auto& o : options)
    if (setsockopt(c, o.level, o.name, &o.value, sizeof o.value) != 0)
      kv8::log(LOG_WARNING, "[%s] Failed setting %s: %s\n", Name().c_str(), o.what, kv8::errorText(errno).c_str());
}

// Counts open links only, whereas ClientCount includes closed ones not yet swept. The cast holds
// because Accept puts nothing but NetClientInterface links into the list.
size_t NetServerInterface::ClientsFrom(const std::string& host) {
  std::lock_guard<std::mutex> lk(clientsMtx);
  return static_cast<size_t>(std::count_if(clients.begin(), clients.end(), [&](const auto& c) {
    auto* intf = static_cast<NetClientInterface*>(c->GetInterface());
    return intf->IsOpen() && intf->Host() == host;
  }));
}

size_t NetServerInterface::ClientCount() {
  std::lock_guard<std::mutex> lk(clientsMtx);
  return clients.size();
}

// A snapshot: a client may be gone by the time its ID is used, and TryRemoveInterface then returns
// false.
std::vector<LinkID> NetServerInterface::ClientIds() {
  std::lock_guard<std::mutex> lk(clientsMtx);
  std::vector<LinkID> ids;
  for (auto& c : clients) ids.push_back(c->GetInterface()->ID());
  return ids;
}

void NetServerInterface::CheckClients() {
  // Dead clients are moved out under the lock and unregistered after it, so a slow router does not
  // block other users of the list. They are destroyed on return, and a failure for one does not
  // stop the rest.
  std::vector<std::unique_ptr<InterfaceConnector>> dead;
  {
    std::lock_guard<std::mutex> lk(clientsMtx);
    for (auto it = clients.begin(); it != clients.end();) {
      if ((*it)->GetInterface()->IsOpen()) {
        ++it;
        continue;
      }
      dead.push_back(std::move(*it));
      it = clients.erase(it);
    }
  }
  for (auto& c : dead) {
    auto* intf = static_cast<NetClientInterface*>(c->GetInterface());
    kv8::log(LOG_DEBUG, "[%s]: Removing dead connection %s:%i\n", Name().c_str(), intf->Host().c_str(), intf->Port());
    try {
      routerProxy.UnregisterInterface(InterfaceConnectorInfo(*c));
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "[%s]: UnregisterInterface error: %s\n", Name().c_str(), e.what());
    }
  }
}

void NetServerInterface::CloseClients(std::vector<std::unique_ptr<InterfaceConnector>> going) {
  // Copied up front because unregistering may run after the connectors are destroyed.
  std::vector<InterfaceConnectorInfo> infos;
  for (auto& c : going) infos.emplace_back(*c);
  // Runs exactly once, before or after the clients leave. The stop flag is read a single time, so
  // a stop that begins halfway through can neither repeat nor skip it.
  auto unregister = [&] {
    for (const auto& info : infos) {
      try {
        routerProxy.UnregisterInterface(info);
      } catch (const std::exception& e) {
        kv8::log(LOG_ERR, "[%s]: UnregisterInterface error: %s\n", info.intfDesc.name.c_str(), e.what());
      }
    }
  };
  // While hubd runs the links leave the routes first: the channels pass
  // nothing more, and what they passed is written out. At the stop the
  // channels have ended already, and what is still on its way from them
  // would be dropped if they let the links go now.
  const bool stopping = connectorFactory.Stop().Begun();
  if (!stopping) unregister();
  // All are told before any is waited for: they write out at once.
  for (auto& c : going) c->Leave(InterfaceConnector::CLOSE_WRITE_OUT);
  going.clear();
  if (stopping) unregister();
}

void NetServerInterface::CloseClients() {
  std::vector<std::unique_ptr<InterfaceConnector>> all;
  {
    std::lock_guard<std::mutex> lk(clientsMtx);
    // The swap empties the list in one step under the lock, and the slow closing then works on a
    // private list.
    all.swap(clients);
  }
  CloseClients(std::move(all));
}

// Returns false if the ID is not one of this server's clients. Taking the connector out of the
// list under the lock means that only one caller can get to close it.
bool NetServerInterface::TryRemoveInterface(LinkID linkId) {
  std::unique_ptr<InterfaceConnector> found;
  {
    std::lock_guard<std::mutex> lk(clientsMtx);
    auto it = std::find_if(clients.begin(), clients.end(),
                           [&](const auto& c) { return c->GetInterface()->ID() == linkId; });
    if (it == clients.end()) return false;
    found = std::move(*it);
    clients.erase(it);
  }
  kv8::log(LOG_DEBUG, "[%s] Removing client %s [%i]\n", Name().c_str(), found->GetInterface()->Name().c_str(),
           static_cast<int>(linkId));
  std::vector<std::unique_ptr<InterfaceConnector>> going;
  going.push_back(std::move(found));
  CloseClients(std::move(going));
  return true;
}

}  // namespace hubd

namespace hubd {

// ---- outgoing connections ----------------------------------------------------

NetClientOutInterface::NetClientOutInterface(const EthSettings& s, int connectStepMs)
    : NetInterface(s), connectStepMs(connectStepMs) {
  CheckPort(s);
}

NetClientOutInterface::~NetClientOutInterface() {
  try {
    // Needed even if no connection was made: destroying a std::thread that is still joinable ends
    // the program. Exceptions are swallowed because one leaving a destructor would do the same.
    Close();
  } catch (...) {
  }
}

bool NetClientOutInterface::IsOpen() {
  std::lock_guard<std::mutex> lk(mtx);
  // True while the link is still connecting too; Connected tells whether the socket can be used.
  return is_open;
}

bool NetClientOutInterface::Connected() {
  std::lock_guard<std::mutex> lk(mtx);
  return is_connected;
}

int NetClientOutInterface::Socket() {
  std::lock_guard<std::mutex> lk(mtx);
  return is_connected ? fd : -1;
}

std::vector<IPollable::Descriptor> NetClientOutInterface::PollableDescriptors() {
  std::lock_guard<std::mutex> lk(mtx);
  if (!is_open || event_fd < 0) return {};
  // While connecting, only the eventfd is listed. When it fires the poller can ask again and finds
  // the socket, placed first, beside it.
  std::vector<IPollable::Descriptor> list{{event_fd, ZMQ_POLLIN}};
  if (is_connected && fd >= 1) list.insert(list.begin(), IPollable::Descriptor{fd, 0});
  return list;
}

void NetClientOutInterface::Open() {
  if (settings.IsServer) throw NetInterfaceException("NetClientOutInterface accepts only client connections", true);
  std::lock_guard<std::mutex> lk(mtx);
  if (is_open) return;
  if (handlerThread.joinable()) handlerThread.join();  // a thread that ended on its own
  event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd < 0) throw NetInterfaceException(*this, "Error creating eventfd", true);
  // Must be true when the thread first looks, or ExitConnectThread would end it at once. The
  // thread cannot look earlier, as the lock is held until Open returns.
  is_open = true;
  handlerThread = std::thread(&NetClientOutInterface::ConnectThreadHandler, this);
}

void NetClientOutInterface::Close() {
  {
    std::lock_guard<std::mutex> lk(mtx);
    // A thread that failed has cleared is_open itself but still needs joining and its eventfd
    // closed, so is_open alone does not decide.
    if (!is_open && !handlerThread.joinable()) return;
    is_open = false;
  }
  // Joined without the lock, because the thread takes the same mutex to notice the stop. It looks
  // between steps, so the wait is normally at most about connectStepMs.
  if (handlerThread.joinable()) handlerThread.join();
  std::lock_guard<std::mutex> lk(mtx);
  is_connected = false;
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (event_fd >= 0) ::close(event_fd);
  event_fd = -1;
}

bool NetClientOutInterface::ExitConnectThread() {
  std::lock_guard<std::mutex> lk(mtx);
  return !is_open || is_connected;
}

void NetClientOutInterface::SignalEventFd() {
  // Takes the mutex itself, so it must not be called with the mutex held.
  std::lock_guard<std::mutex> lk(mtx);
  const uint64_t one = 1;
  if (event_fd >= 0) (void)!::write(event_fd, &one, sizeof one);
}

void NetClientOutInterface::ClearEventFd() {
  std::lock_guard<std::mutex> lk(mtx);
  uint64_t v;
  // Reading resets the counter to zero. The eventfd is non-blocking, so if nothing was signalled
  // the read simply fails and is ignored.
  if (event_fd >= 0) (void)!::read(event_fd, &v, sizeof v);
}

// Makes attempt after attempt, each with a new socket, until one connects or the link is closed.
// The local s belongs to this thread until it is handed over to fd.
void NetClientOutInterface::ConnectThreadHandler() {
  const bool tcp = settings.Proto == EthIPProto::TCP;
  int s = -1;
  try {
    while (!ExitConnectThread()) {
      s = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
      if (s < 0) throw NetInterfaceException(*this, "Error creating socket", true);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(settings.Port));
      kv8::log(LOG_INFO, "[%s] Connecting to %s:%i\n", Name().c_str(), settings.IPAddr.c_str(),
               static_cast<int>(settings.Port));
      if (inet_pton(AF_INET, settings.IPAddr.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        throw NetInterfaceException(*this, "Invalid network address", true);
      }
      // Non-blocking, so connect returns at once and the wait can be cut into steps that notice a
      // Close.
      fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
      if (tcp) {
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      }
      (void)::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      bool failed = false, connected = false;
      // The counter is lowered before the test, so it runs from 9 to 1: nine rounds. With a step
      // of 500 ms an attempt lasts up to about 4.5 s.
      for (int counter = 10; --counter > 0;) {
        if (ExitConnectThread()) break;
        // The remaining rounds are slept through, which spaces out the attempts. A refusal in the
        // first round at 500 ms per step leaves eight sleeps, about 4 s, before the next try.
        if (failed) {
          std::this_thread::sleep_for(std::chrono::milliseconds(connectStepMs));
          continue;
        }
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, connectStepMs) <= 0) continue;
        // A socket also turns writable when connecting has failed; SO_ERROR tells the two apart.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
          kv8::log(LOG_INFO, "[%s] Connected\n", Name().c_str());
          std::lock_guard<std::mutex> lk(mtx);
          // Close may have come in since the poll. In that case s stays with this thread and is
          // closed below.
          if (is_open) {
            fd = s;
            s = -1;
            is_connected = true;
            connected = true;
          }
          break;
        }
        kv8::log(LOG_ERR, "[%s] Connect failed: %s\n", Name().c_str(), kv8::errorText(err).c_str());
        failed = true;
      }
      if (connected) {
        // Sent after the lock above has been released, since SignalEventFd locks again.
        SignalEventFd();
        break;
      }
      if (s >= 0) ::close(s);
      s = -1;
      // A refused attempt has already been logged, and one cut short by Close is no timeout.
      if (!failed && !ExitConnectThread()) kv8::log(LOG_ERR, "[%s] Connect attempt timed out\n", Name().c_str());
    }
  } catch (const NetInterfaceException& e) {
    // A bad address or a missing socket ends the thread without another try. With is_open cleared,
    // a later Open can start a new one.
    kv8::log(LOG_ERR, "%s\n", e.what());
    if (s >= 0) ::close(s);
    std::lock_guard<std::mutex> lk(mtx);
    is_open = false;
    is_connected = false;
  }
}

size_t NetClientOutInterface::Read(Bytes& buffer) {
  if (!IsOpen() || buffer.empty()) {
    buffer.clear();
    return 0;
  }
  // Takes back the connect signal, which would otherwise keep waking the poller.
  ClearEventFd();
  const int s = Socket();
  if (s < 0) {
    buffer.clear();
    return 0;
  }
  const ssize_t n = ::recv(s, buffer.data(), buffer.size(), MSG_DONTWAIT);
  const int err = errno;
  kv8::log(LOG_DEBUG, "[%s] Read %i bytes\n", Name().c_str(), static_cast<int>(n));
  if (n > 0) {
    buffer.resize(static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  buffer.clear();
  if (n < 0) {
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
      kv8::log(LOG_ERR, "[%s] Read error: %s\n", Name().c_str(), kv8::errorText(err).c_str());
    return 0;
  }
  kv8::log(LOG_INFO, "[%s] Disconnect detected\n", Name().c_str());
  // Close must come first, as Open does nothing while is_open is set. Open then starts a new
  // connect thread, so the reconnect goes on in the background and the descriptors change.
  Close();
  Open();
  return 0;
}

// Returns 0 while the link is closed, connecting or has a full send queue, and may send only part
// of the buffer. A hard error starts a reconnect, as in Read.
size_t NetClientOutInterface::Write(const Bytes& buffer) {
  if (!IsOpen()) {
    // Named by the buffering wrapper, with whatever else it had queued.
    kv8::log(LOG_DEBUG, "[%s] Interface closed, %i bytes not written\n", Name().c_str(),
             static_cast<int>(buffer.size()));
    return 0;
  }
  ClearEventFd();
  const int s = Socket();
  if (s < 0) {
    kv8::log(LOG_DEBUG, "[%s] %i bytes to write, but disconnected\n", Name().c_str(), static_cast<int>(buffer.size()));
    return 0;
  }
  const ssize_t n = ::send(s, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  const int err = errno;
  kv8::log(LOG_DEBUG, "[%s] %i of %i bytes written\n", Name().c_str(), static_cast<int>(n),
           static_cast<int>(buffer.size()));
  if (n >= 0) return static_cast<size_t>(n);
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
  kv8::log(LOG_ERR, "%s: Write error: %s\n", Name().c_str(), kv8::errorText(err).c_str());
  Close();
  Open();
  return 0;
}

}  // namespace hubd
