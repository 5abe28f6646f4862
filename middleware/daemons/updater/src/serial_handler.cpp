/*
 * Bridges a serial port and the updater's ZeroMQ sockets on one thread. Bytes from the port are
 * parsed into frames, a frame becomes an RPC request, and its reply is written back; published
 * events go out on the same port in between. A failed write only marks the port lost, and the
 * thread closes and reopens it at its next turn. Stop wakes the thread through a pipe and joins
 * it. Port, parser and RPC client are used by that thread alone and so need no lock.
 */
#include "serial_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "log_text.h"
#include "updater_rpc.h"
#include "request_deadline.h"
#include "zmq/zmq_rpc.h"
#include "zmq/zmq_subscriber.h"

SerialHandler::SerialHandler(std::string path, std::string rpc, std::string evt, int timeoutMs)
    : devicePath(std::move(path)), rpcEndpoint(std::move(rpc)), evtEndpoint(std::move(evt)), writeTimeoutMs(timeoutMs) {
  kv8::log(LOG_INFO, "Serial: %s\n", devicePath.c_str());
  if (::pipe2(ctrlfd, O_CLOEXEC) != 0) throw kv8::SysException("Error creating stop pipe");
}

SerialHandler::~SerialHandler() {
  // The thread polls the pipe, so it has to be joined before the descriptors are closed.
  Stop();
  ::close(ctrlfd[0]);
  ::close(ctrlfd[1]);
}

void SerialHandler::Start() {
  if (t) return;
  t = std::make_unique<std::thread>(&SerialHandler::ThreadProc, this);
}

void SerialHandler::Stop() {
  if (!t) return;
  // The byte's value does not matter, its arrival does. The thread reads it out again, so the same
  // pipe serves a later Start.
  const char byte = 0;
  while (::write(ctrlfd[1], &byte, 1) < 0 && errno == EINTR) {
  }
  t->join();
  t.reset();
}

int SerialHandler::OpenPort() {
  // Non-blocking, so a host that does not read cannot hold the thread inside write; O_NOCTTY keeps
  // the port from becoming the daemon's controlling terminal.
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error opening UART " + devicePath);
  struct termios tio;
  if (::tcgetattr(fd, &tio) != 0) {
    // Kept aside because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    throw kv8::SysException("tcgetattr() error", err);
  }
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  // CLOCAL ignores the modem control lines, so the port works without a carrier signal.
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    ::close(fd);
    throw kv8::SysException("tcsetattr() error", err);
  }
  return fd;
}

void SerialHandler::SendProtobufMsg(int fd, const std::string& type, const std::string& data) {
  const std::string frame = SerialProtocol::createFrame(type, data);
  kv8::log(LOG_DEBUG, "[SerialHandler] Tx %s\n", type.c_str());
  // The whole frame or nothing more: a cut frame would put the host's
  // parser out of step. Without room before the deadline the port is given
  // up and reopened.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs);
  // Counts the bytes already taken. If a frame of 100 bytes gets 60 through, the next write starts
  // at offset 60 with the remaining 40.
  size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      portLost = true;
      throw kv8::SysException("Error writing to file-descriptor");
    }
    // The deadline covers the whole frame and is not renewed by partial progress. The rest is cut
    // to whole milliseconds, so less than 1 ms left counts as run out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      portLost = true;
      throw kv8::SysException("Error writing to file-descriptor", ETIMEDOUT);
    }
    struct pollfd p = {fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

void SerialHandler::ParseIncomingData(int fd, uint8_t byte) {
  // Most bytes end here: there is nothing to do until one completes a frame.
  if (!serialProto.parse(byte)) return;
  const SerialProtocol::DataFrame frame = serialProto.getFrame();
  try {
    // No method name holds other bytes: answered here, as the updater would,
    // so the host's bytes reach no log line unescaped.
    if (LogText(frame.protoBufTypeName, frame.protoBufTypeName.size()) != frame.protoBufTypeName) {
      const std::string text = "Unknown RPC method " + frame.protoBufTypeName;
      kv8::log(LOG_ERR, "RPC exception, %s\n", LogText(text, 512).c_str());
      const RPCResult reply = UpdaterRequests::ErrorReply(frame.protoBufTypeName, text);
      SendProtobufMsg(fd, reply.Method, reply.Data);
      return;
    }
    // One client (and so one ZeroMQ context) for the bridge's lifetime.
    if (!rpcClient) rpcClient = std::make_unique<ZmqRPCClient>(rpcEndpoint);
    // Not to be executed once we have given up waiting (an update runs).
    const RPCResult reply = rpcClient->ExecuteRPC(
        request_deadline::Stamp(RPCRequest(frame.protoBufTypeName, frame.data), ZmqRPCClient::DEFAULT_TIMEOUT),
        ZmqRPCClient::DEFAULT_TIMEOUT);
    SendProtobufMsg(fd, reply.Method, reply.Data);
  } catch (const ZmqRPCClientException& e) {
    // The host gets no reply in this case; the bridge goes on with the next frame.
    kv8::log(LOG_ERR, "[SerialHandler] RPC client error: %s\n", e.what());
  } catch (const kv8::GenericException& e) {
    kv8::log(LOG_ERR, "[SerialHandler] Unable to send response: %s\n", e.what());
  }
}

void SerialHandler::ThreadProc() {
  std::unique_ptr<ZmqSubscriber> events;
  try {
    // Not threaded, because this thread polls the event socket itself. Replies and events are thus
    // written one after the other, and their frames cannot mix.
    events = std::make_unique<ZmqSubscriber>(evtEndpoint, "", ZmqSubscriber::NON_THREADED);
    events->Start();
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Unable to start event subscriber: %s\n", e.what());
    // Requests are still served without events: the poll below then watches two items instead of
    // three.
    events.reset();
  }
  auto closePort = [this] {
    if (portFd >= 0) ::close(portFd);
    portFd = -1;
    portLost = false;
    // A fresh parser, so half a frame from the old connection is not joined to the first bytes of
    // the new one.
    serialProto = SerialProtocol();
  };
  // Waits 1 s; true when Stop asked for the end meanwhile.
  auto pause = [this] {
    struct pollfd p = {ctrlfd[0], POLLIN, 0};
    // A signal also ends the wait, early, and counts as no stop.
    if (::poll(&p, 1, 1000) <= 0) return false;
    char byte;
    (void)!::read(ctrlfd[0], &byte, 1);
    return true;
  };
  bool stop = false;
  // While the gadget's tty is gone (no cable, the gadget torn down) the
  // port is tried once a second: said once, and once when it is back.
  bool portMissing = false;
  while (!stop) {
    try {
      // Set by SendProtobufMsg, which leaves the closing to this place, so the descriptor is not
      // closed while its callers still use it.
      if (portLost) closePort();
      if (portFd < 0) {
        try {
          portFd = OpenPort();
        } catch (const kv8::GenericException& e) {
          if (!portMissing) kv8::log(LOG_ERR, "SerialHandler: error, %s\n", e.what());
          portMissing = true;
          stop = pause();
          continue;
        }
        if (portMissing) kv8::log(LOG_INFO, "SerialHandler: %s is back\n", devicePath.c_str());
        portMissing = false;
      }
      // Items without a socket are watched by their plain descriptor. The event socket stands last
      // so that it can be left out by the count.
      zmq::pollitem_t items[3] = {{nullptr, ctrlfd[0], ZMQ_POLLIN, 0},
                                  {nullptr, portFd, ZMQ_POLLIN, 0},
                                  {events ? events->GetSocket().handle() : nullptr, -1, ZMQ_POLLIN, 0}};
      try {
        zmq::poll(items, events ? 3 : 2, std::chrono::milliseconds(-1));
      } catch (const zmq::error_t& e) {
        if (e.num() == EINTR) continue;
        throw;
      }
      // Looked at first, so a stop goes ahead of waiting input and events.
      if (items[0].revents & ZMQ_POLLIN) {
        char byte;
        (void)!::read(ctrlfd[0], &byte, 1);
        break;
      }
      // A hangup may show as an error without input; the read below then finds out what happened.
      if (items[1].revents & (ZMQ_POLLIN | ZMQ_POLLERR)) {
        // All that is there at once: one wake-up per byte would make a frame
        // cost thousands of polls.
        uint8_t buf[4096];
        const ssize_t n = ::read(portFd, buf, sizeof buf);
        if (n > 0) {
          // Ends early once a reply could not be written: the bytes left in the buffer belong to a
          // connection that is being given up.
          for (ssize_t i = 0; i < n && portFd >= 0 && !portLost; ++i) ParseIncomingData(portFd, buf[i]);
        } else if (n == 0 || (n < 0 && errno == EIO)) {
          // The host closed its end (a pty reports this as EIO).
          kv8::log(LOG_WARNING, "SerialHandler: Hangup detected\n");
          closePort();
          // Without this wait, a port that opens but hangs up at once would keep the loop
          // spinning.
          stop = pause();
          continue;
        } else if (errno != EAGAIN && errno != EINTR) {
          // Saved first, as closePort may change errno.
          const int err = errno;
          closePort();
          throw kv8::SysException("read failed", err);
        }
      }
      if (events && (items[2].revents & ZMQ_POLLIN) && portFd >= 0) {
        std::string topic, body;
        // One event per turn; others still queued make the next poll return at once, so port input
        // gets its turn between them.
        if (events->ReadMessage(topic, body)) SendProtobufMsg(portFd, topic, body);
      }
    } catch (const zmq::error_t& e) {
      kv8::log(LOG_ERR, "SerialHandler: zmq error, %s\n", e.what());
      stop = pause();
    } catch (const kv8::GenericException& e) {
      kv8::log(LOG_ERR, "SerialHandler: error, %s\n", e.what());
      stop = pause();
    } catch (const ZmqSubscriberException& e) {
      kv8::log(LOG_ERR, "SerialHandler: error, %s\n", e.what());
      stop = pause();
    }
  }
  // Leaves portFd at -1, so a later Start opens the port anew.
  closePort();
  if (events) {
    try {
      events->Stop();
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "Unable to stop event subscriber: %s\n", e.what());
    }
  }
}
