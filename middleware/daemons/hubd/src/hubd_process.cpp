#include "hubd_process.h"

#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "bluez/bt_handler.h"
#include "channel.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "net/connman_wifi.h"
#include "net/net_handler.h"
#include "router.h"
#include "usb/usb_hotplug_handler.h"
#include "usb_otg_interface.h"
#include "zmq/zmq_kv8.h"

namespace hubd {

namespace {
void Usage(const char* prog) {
  std::printf("KV8 connection daemon\n");
  std::printf("Usage: %s [options]\n", prog);
  std::printf("  -h\tUsage (this output)\n");
  std::printf("  -v\tVersion\n");
  std::printf("  -d\tDebug output\n");
}

// An orderly stop's bounds: the channels' wait for their clients' marks,
// and the whole time the links have to write out what they were given (the
// launcher sends SIGKILL after six seconds).
constexpr std::chrono::milliseconds kStopPassOn{1000};
constexpr std::chrono::milliseconds kStopWriteOut{3000};
// How long the Bluetooth port's link has to read what the port took.
constexpr std::chrono::milliseconds kStopBtRead{500};

void WakeUp(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}
}  // namespace

HubdOptions ParseOptions(int argc, char** argv) {
  HubdOptions o;
  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt(argc, argv, "hvd")) != -1) {
    switch (opt) {
      case 'h':
        Usage(argv[0]);
        o.exitCode = 0;
        return o;
      case 'v':
        std::printf("%s\n", kVersion);
        o.exitCode = 0;
        return o;
      case 'd':
        o.debug = true;
        break;
      default:
        std::fprintf(stderr, "Unknown option '-%c'\n", optopt);
        Usage(argv[0]);
        o.exitCode = 1;
        return o;
    }
  }
  if (optind < argc) std::printf("Non-option argument %s\n", argv[optind]);
  std::fflush(stdout);
  return o;
}

RPCResult HubdRPC::Execute(RPCRequest& request) {
  kv8::log(LOG_ERR, "Unsupported RPC request '%s'. Send request to hubd submodules.\n", request.Method.c_str());
  return RPCResult("UnsupportedRequest", "");
}

RPCResult HubdRPC::ErrorResult(const std::string& /*method*/, const std::string& /*text*/) {
  return RPCResult("UnsupportedRequest", "");
}

HubdEndpoints HubdEndpoints::Defaults() {
  HubdEndpoints e;
  e.rpc = kv8zmq::localEndpoint(kv8zmq::HUBD_RPC);
  e.eventPub = kv8zmq::localEndpoint(kv8zmq::HUBD_PUB);
  e.routerReq = kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_RPC);
  e.routerPub = kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_PUB);
  e.netReq = kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC);
  e.netPub = kv8zmq::localEndpoint(kv8zmq::HUBD_NET_PUB);
  e.btReq = kv8zmq::localEndpoint(kv8zmq::HUBD_BT_RPC);
  e.btPub = kv8zmq::localEndpoint(kv8zmq::HUBD_BT_PUB);
  e.usbReq = kv8zmq::localEndpoint(kv8zmq::HUBD_USB_RPC);
  e.usbPub = kv8zmq::localEndpoint(kv8zmq::HUBD_USB_PUB);
  e.gadgetDevice = "/dev/ttyGS0";
  e.gadgetState = UsbOtgInterface::kStateFile;
  return e;
}

// Events promise no delivery (a subscriber that comes late misses those
// before, and asks for the state): one that finds a subscriber's queue full
// is dropped, but counted and named, never unseen.
void RelayMessage(zmq::socket_t& from, zmq::socket_t& to) {
  std::vector<zmq::message_t> frames;
  zmq::message_t msg;
  if (!from.recv(msg, zmq::recv_flags::dontwait)) return;
  bool more = msg.more();
  frames.push_back(std::move(msg));
  while (more) {
    zmq::message_t next;
    if (!from.recv(next, zmq::recv_flags::none)) break;
    more = next.more();
    frames.push_back(std::move(next));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto flags =
        i + 1 < frames.size() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait : zmq::send_flags::dontwait;
    if (!to.send(frames[i], flags)) {
      static uint64_t dropped = 0;
      // The first of a run and then every thousandth: a stuck subscriber
      // must not fill the log.
      if (dropped++ % 1000 == 0)
        kv8::log(LOG_WARNING, "Event relay: a subscriber's queue is full, event '%s' dropped (%llu so far)\n",
                 frames[0].to_string().c_str(), static_cast<unsigned long long>(dropped));
      return;
    }
  }
}

int RunHubd(zmq::context_t& ctx, int wakeFd, const HubdEndpoints& ep) {
  using protoHubd::router::ChannelId;
  std::atomic<bool> routerFailed{false};

  ChannelList channels;
  for (ChannelId id : {protoHubd::router::COMPUTER_A, protoHubd::router::COMPUTER_B, protoHubd::router::COMPUTER_USB,
                       protoHubd::router::TAB, protoHubd::router::MODEM, protoHubd::router::SERVER_TCP,
                       protoHubd::router::BLUETOOTH, protoHubd::router::TESTMACHINE})
    channels.push_back(std::make_unique<DataChannel>(ctx, id));

  auto router2 = std::make_unique<Router2>(ctx, std::move(channels), ep.routerReq, ep.routerPub, [&routerFailed, wakeFd] {
    routerFailed = true;
    WakeUp(wakeFd);
  });
  InterfaceConnectorFactory connectorFactory(ctx);
  const RouterProxy2 routerCalls(ctx, ep.routerCalls.empty() ? ep.routerReq : ep.routerCalls);

  // Connectors the process owns itself, registered in start order.
  std::vector<std::unique_ptr<InterfaceConnector>> staticInterfaces;
  {
    auto gadget = connectorFactory.Create(
        std::make_unique<UsbOtgInterface>(ep.gadgetDevice, "serialUSB-OTG", ep.gadgetState));
    gadget->GetOuterInterface()->Open();
    // The router answers from a thread of its own: on a starved CPU it may
    // come long after 500 ms, and the start waits for it.
    try {
      routerCalls.RegisterInterface(InterfaceConnectorInfo(*gadget), RouterProxy2::START_TIMEOUT_MS, wakeFd);
    } catch (const RouterProxy2::Stopped&) {
      // The stop signal, or the router's end (it wakes the loop too).
      if (routerFailed) {
        kv8::log(LOG_ERR, "Router ended, terminating\n");
        return 1;
      }
      kv8::log(LOG_INFO, "Terminating\n");
      return 0;
    }
    // No route yet: clients set them. What the computer on the cable sends
    // meanwhile waits in the port until a channel client listens.
    gadget->StartHeld();
    staticInterfaces.push_back(std::move(gadget));
  }

  std::atomic<bool> handlerFailed{false};
  net::HandlerOptions netOptions;
  netOptions.reqEndpoint = ep.netReq;
  netOptions.pubEndpoint = ep.netPub;
  netOptions.makeWifi = net::MakeSystemWifi;
  auto netHandler = std::make_unique<net::Handler>(
      ctx, routerCalls, connectorFactory,
      [&handlerFailed, wakeFd] {
        handlerFailed = true;
        WakeUp(wakeFd);
      },
      std::move(netOptions));

  bluez::HandlerOptions btOptions;
  btOptions.reqEndpoint = ep.btReq;
  btOptions.pubEndpoint = ep.btPub;
  btOptions.busAddress = ep.btBus;
  if (!ep.btFiles.empty()) {
    btOptions.role.serialFile = ep.btFiles + "/serialno";
    btOptions.role.debugDir = ep.btFiles + "/debug";
    btOptions.bondingSource = ep.btFiles + "/var";
    btOptions.bondingCopy = ep.btFiles + "/config/bluetooth";
  }
  auto btHandler = std::make_unique<bluez::Handler>(ctx, routerCalls, connectorFactory, btOptions);

  usb::UsbOptions usbOptions;
  usbOptions.reqEndpoint = ep.usbReq;
  usbOptions.pubEndpoint = ep.usbPub;
  auto usbHotplugHandler =
      std::make_unique<usb::UsbHotplugHandler>(ctx, routerCalls, connectorFactory, std::move(usbOptions));

  // The event endpoints of the router and the handlers, relayed on 9001.
  std::vector<std::string> eventEndpoints{router2->GetPubEndpoint(), netHandler->GetPubEndpoint(),
                                          btHandler->GetPubEndpoint(), usbHotplugHandler->GetPubEndpoint()};

  HubdRPC rpc(ctx, ep.rpc);

  zmq::socket_t xsubSocket(ctx, zmq::socket_type::xsub);
  zmq::socket_t xpubSocket(ctx, zmq::socket_type::xpub);
  xsubSocket.set(zmq::sockopt::linger, 0);
  xpubSocket.set(zmq::sockopt::linger, 0);
  // A full subscriber queue refuses, so that what is dropped is counted.
  xpubSocket.set(zmq::sockopt::xpub_nodrop, 1);
  xpubSocket.bind(ep.eventPub);
  for (const auto& e : eventEndpoints) xsubSocket.connect(e);

  zmq::pollitem_t items[] = {
      {xpubSocket.handle(), 0, ZMQ_POLLIN, 0},
      {xsubSocket.handle(), 0, ZMQ_POLLIN, 0},
      {nullptr, wakeFd, ZMQ_POLLIN, 0},
      {rpc.GetSocket().handle(), 0, ZMQ_POLLIN, 0},
  };
  int status = 0;
  for (bool run = true; run;) {
    try {
      if (zmq::poll(items, 4, std::chrono::milliseconds(-1)) == 0) continue;
      if (items[0].revents & ZMQ_POLLIN) {
        RelayMessage(xpubSocket, xsubSocket);
      } else if (items[1].revents & ZMQ_POLLIN) {
        RelayMessage(xsubSocket, xpubSocket);
      } else if (items[2].revents & ZMQ_POLLIN) {
        uint64_t v;
        (void)!::read(wakeFd, &v, sizeof v);
        run = false;
      } else if (items[3].revents & ZMQ_POLLIN) {
        rpc.ReadAndExecute();
      }
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) kv8::log(LOG_ERR, "ZMQ error while polling: %s\n", e.what());
    } catch (const std::exception&) {
      kv8::LogException("Unhandled exception in main loop");
      status = 1;
      run = false;
    }
  }
  if (routerFailed) {
    kv8::log(LOG_ERR, "Router ended, terminating\n");
    status = 1;
  } else if (handlerFailed) {
    kv8::log(LOG_ERR, "Network handler ended, terminating\n");
    status = 1;
  } else {
    kv8::log(LOG_INFO, "Terminating\n");
  }
  // The clients are told first, so that they hold what they write from then
  // on and mark their last write; the links read nothing more (what waits
  // in the cable stays there for the next hubd). What the channels take up
  // to the marks is passed on, then the clients are cut, and each link
  // writes out what it was given, bounded in time; only then do they close.
  // Without a router no channel passes anything on: the links just close.
  // The Bluetooth port answers a central's write as taken once it is in
  // the port's pipe, which goes with hubd: from now on it takes none (the
  // tablet keeps them), and its link reads what it took before the links
  // stop reading. What it could not is named when the port goes.
  btHandler->StopTaking(routerFailed ? std::chrono::milliseconds(0) : kStopBtRead);
  if (!routerFailed) {
    connectorFactory.Stop().Begin(kStopWriteOut);
    router2->StopTaking(kStopPassOn);
  }
  staticInterfaces.clear();
  xsubSocket.close();
  xpubSocket.close();
  usbHotplugHandler.reset();
  btHandler.reset();
  netHandler.reset();
  router2.reset();
  return status;
}

}  // namespace hubd
