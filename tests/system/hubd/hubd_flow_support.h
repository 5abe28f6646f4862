/*
 * Starts hubd and sets up the path that a computer's data takes through it. The order matters:
 * FlowHubd::Up waits until hubd answers, ServeComputers then opens the server and routes its link,
 * and Computer connects and waits until the router lists the new link. All requests use the
 * caller's ZeroMQ context and a short-lived socket, so nothing is kept between calls. Failures
 * come back as values, such as an empty reply, a default channel or -1, which the caller has to
 * check.
 */
#pragma once
// hubd as a process for the flow test and benchmark: its start, the TCP
// server on 21967 routed to SERVER_TCP, and a computer connected to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

namespace hubdflow {

using namespace std::chrono_literals;
using Frames = std::vector<std::string>;

// Tries f at once and then about every 20 ms, so it runs at least once even with a zero limit. The
// limit is checked only between tries; a slow f can overrun it.
template <typename F>
inline bool Within(std::chrono::milliseconds limit, F&& f) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Returns the frames of the reply, or none after a timeout; callers recognise both a missing and a
// malformed answer by the frame count.
inline Frames Call(zmq::context_t& ctx, int port, const std::string& request, int timeoutMs = 5000) {
  zmq::socket_t s(ctx, zmq::socket_type::req);
  s.set(zmq::sockopt::linger, 0);
  s.connect(kv8zmq::localEndpoint(port));
  s.send(zmq::buffer(request), zmq::send_flags::none);
  Frames out;
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0) return out;
  zmq::message_t m;
  do {
    if (!s.recv(m)) break;
    out.push_back(m.to_string());
  } while (m.more());
  return out;
}

// Turns a missing or unreadable answer into an error reply, so callers can test has_ok() or read a
// list without handling the transport.
inline protoHubd::router::Reply Router(zmq::context_t& ctx, const protoHubd::router::Request& q) {
  protoHubd::router::Reply r;
  const Frames f = Call(ctx, kv8zmq::HUBD_ROUTER_RPC, q.SerializeAsString());
  if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
  return r;
}

struct FlowHubd : Proc {
  FlowHubd(const std::string& bin, const std::string& dir) { Start({bin}, dir, "hubd"); }
  // Each try needs a new socket, because a REQ socket cannot send twice without an answer. Up to
  // 100 tries of 500 ms give hubd about 50 seconds; any answer counts, its content is not read.
  bool Up(zmq::context_t& ctx) {
    for (int i = 0; i < 100; ++i) {
      zmq::socket_t s(ctx, zmq::socket_type::req);
      s.set(zmq::sockopt::linger, 0);
      s.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_RPC));
      s.send(zmq::str_buffer("Ping"), zmq::send_flags::sndmore);
      s.send(zmq::str_buffer(""), zmq::send_flags::none);
      zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
      if (zmq::poll(&item, 1, 500ms) > 0) return true;
    }
    return false;
  }
  // Resident memory in KiB.
  long Rss() const {
    std::istringstream in(Proc::Read("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    // rfind with position 0 is a prefix test. For "VmRSS:    5120 kB" the offset 6 skips the
    // label, atol skips the blanks and 5120 is returned; without such a line the result is -1.
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }
  // Reads the file anew on each call and searches all of it, so a text logged long before also
  // matches.
  bool Logged(const std::string& what) const { return Proc::Read(errPath).find(what) != std::string::npos; }
};

// The TCP server on 21967 routed to SERVER_TCP; returns that channel.
inline protoHubd::router::Channel ServeComputers(zmq::context_t& ctx) {
  protoHubd::net::Request q;
  q.mutable_newserver()->set_protocol(protoHubd::net::TCP);
  q.mutable_newserver()->set_ip("0.0.0.0");
  q.mutable_newserver()->set_port(21967);
  protoHubd::net::Reply r;
  // The server comes first because its reply carries the link id that the route needs. If any step
  // fails the result is a default Channel without endpoints.
  const Frames f = Call(ctx, kv8zmq::HUBD_NET_RPC, q.SerializeAsString());
  if (f.size() != 1 || !r.ParseFromString(f[0]) || !r.has_newserver()) return {};
  protoHubd::router::Request route;
  route.mutable_addroute()->set_id(protoHubd::router::SERVER_TCP);
  route.mutable_addroute()->set_linkid(r.newserver().interface_linkid());
  if (!Router(ctx, route).has_ok()) return {};
  protoHubd::router::Request channels;
  channels.mutable_getchannels();
  const auto reply = Router(ctx, channels);
  for (const auto& c : reply.getchannels().channels())
    if (c.id() == protoHubd::router::SERVER_TCP) return c;
  return {};
}

// hubd's name for the link of a computer connected to 21967 by `s`.
inline std::string ComputerName(int s) {
  sockaddr_in me{};
  socklen_t len = sizeof me;
  getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
  return "srv-tcp-0.0.0.0:21967-127.0.0.1:" + std::to_string(ntohs(me.sin_port));
}

// Whether the router lists the link of that name.
inline bool Routed(zmq::context_t& ctx, const std::string& name) {
  protoHubd::router::Request q;
  q.mutable_getinterfaces();
  // Kept in a local because the loop refers into it. An error reply has an empty list and so reads
  // as not routed yet, which lets Computer go on trying.
  const auto reply = Router(ctx, q);
  for (const auto& i : reply.getinterfaces().interfaces())
    if (i.name() == name) return true;
  return false;
}

// The computer's end of a connection to 21967, and whether hubd listed it.
inline int Computer(zmq::context_t& ctx) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(21967);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  const std::string name = ComputerName(s);
  // connect can succeed before hubd has taken the connection, so data sent at once could precede
  // its link. On success the caller owns the socket and closes it.
  if (!Within(5s, [&] { return Routed(ctx, name); })) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace hubdflow
