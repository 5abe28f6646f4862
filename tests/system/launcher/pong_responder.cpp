// Ping responder for the launcher's tests: answers "Ping" with "Pong" and an
// empty frame, or stays silent, or answers with one frame only.
//   pong_responder ENDPOINT [answer|silent|oneframe]
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <zmq.hpp>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pong_responder ENDPOINT [answer|silent|oneframe]\n";
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "answer";
  if (mode != "answer" && mode != "silent" && mode != "oneframe") {
    std::cerr << "pong_responder: unknown mode " << mode << "\n";
    return 2;
  }
  zmq::context_t ctx(1);
  zmq::socket_t sock(ctx, zmq::socket_type::rep);
  sock.set(zmq::sockopt::linger, 0);
  try {
    sock.bind(argv[1]);
  } catch (const zmq::error_t& e) {
    std::cerr << "pong_responder: bind " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  for (;;) {
    zmq::message_t m;
    bool more = true;
    try {
      while (more) {
        if (!sock.recv(m)) break;
        more = m.more();
      }
      if (mode == "silent") {
        // A REP socket that never answers takes no further request.
        for (;;) pause();
      }
      if (mode == "oneframe") {
        sock.send(zmq::buffer("Pong", 4), zmq::send_flags::none);
      } else {
        sock.send(zmq::buffer("Pong", 4), zmq::send_flags::sndmore);
        sock.send(zmq::message_t(), zmq::send_flags::none);
      }
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;
      std::cerr << "pong_responder: " << e.what() << "\n";
      return 1;
    }
  }
}
