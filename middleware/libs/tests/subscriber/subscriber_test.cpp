/*
 * Publishes from a plain PUB socket and checks what ZmqSubscriber delivers, both from its own
 * reader thread and when the owner reads by hand. In threaded mode observers pass the items to a
 * Collector, on whose condition variable the test waits. join() comes after Start(), since a PUB
 * socket drops messages until the subscription has arrived. Restarts, failing observers, signals
 * and the mode that keeps recent messages are covered as well.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kv8log.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_subscriber.h"

namespace {

using namespace std::chrono_literals;
using Msg = std::pair<std::string, std::string>;
using Msgs = std::vector<Msg>;

// Collects what the observers get, apart from the join probes.
struct Collector {
  void add(const NewMessageItem& item) {
    {
      // Called on the reader thread while the test's thread waits or takes, so the state is
      // touched under the lock alone.
      std::lock_guard<std::mutex> lk(m);
      // Matches anywhere in the topic, so no real test message may have probe in its topic.
      if (item.Subscription.find("probe") != std::string::npos) {
        probed = true;
      } else {
        got.emplace_back(item.Subscription, item.Data);
      }
    }
    cv.notify_all();
  }
  bool waitProbe() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, 50ms, [&] { return probed; });
  }
  bool waitCount(size_t n) {
    std::unique_lock<std::mutex> lk(m);
    // Returns as soon as n items are there, and more may follow. Tests that look for duplicates
    // therefore send an end marker.
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
  Msgs take() {
    std::lock_guard<std::mutex> lk(m);
    Msgs out;
    // Swapping leaves the collector empty for the next round.
    out.swap(got);
    return out;
  }
  void reset() {
    std::lock_guard<std::mutex> lk(m);
    got.clear();
    probed = false;
  }
  std::mutex m;
  std::condition_variable cv;
  Msgs got;
  bool probed = false;
};

class Subscriber : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is chosen by the system, so the endpoint has to be read back from the bound socket.
    pub.bind("tcp://127.0.0.1:*");
    endpoint = kv8zmq::getEndpointFromSocket(pub);
  }
  void send(const std::string& topic, const std::string& data) {
    pub.send(zmq::buffer(topic), zmq::send_flags::sndmore);
    pub.send(zmq::buffer(data), zmq::send_flags::none);
  }
  void sendOne(const std::string& frame) { pub.send(zmq::buffer(frame), zmq::send_flags::none); }
  // Publishes probes until the subscription has reached the publisher.
  void join(Collector& c, const std::string& probeTopic = "evt.probe") {
    c.reset();
    // Up to 200 attempts of 50 ms, about ten seconds. Probes that arrive after the final reset set
    // just the flag and don't count as messages.
    for (int i = 0; i < 200 && !c.waitProbe(); ++i) send(probeTopic, "");
    ASSERT_TRUE(c.waitProbe()) << "subscriber never joined";
    c.reset();
  }
  static Observer<NewMessageItem> into(Collector& c) {
    return Observer<NewMessageItem>([&c](NotifierSource, const NewMessageItem& item) { c.add(item); });
  }

  zmq::context_t ctx;
  zmq::socket_t pub{ctx, zmq::socket_type::pub};
  std::string endpoint;
};

TEST_F(Subscriber, DeliversInOrderByPrefixAndOneFrameMessages) {
  // The filter compares the start of the first frame, so evt lets both evt.A and the single frame
  // evtdata through but not other.
  ZmqSubscriber filtered(endpoint, "evt");
  ZmqSubscriber all(endpoint, "");
  Collector cf, ca;
  filtered.NewMessage += into(cf);
  all.NewMessage += into(ca);
  filtered.Start();
  all.Start();
  // Both subscribers must have joined before the first real message, and each join watches its own
  // collector.
  ASSERT_NO_FATAL_FAILURE(join(cf));
  ASSERT_NO_FATAL_FAILURE(join(ca));
  send("evt.A", "1");
  send("other", "x");
  sendOne("evtdata");
  send("evt.B", "2");
  ASSERT_TRUE(cf.waitCount(3));
  ASSERT_TRUE(ca.waitCount(4));
  // A message of one frame has no topic: Subscription is empty and the frame is in Data.
  EXPECT_EQ(cf.take(), (Msgs{{"evt.A", "1"}, {"", "evtdata"}, {"evt.B", "2"}}));
  EXPECT_EQ(ca.take(), (Msgs{{"evt.A", "1"}, {"other", "x"}, {"", "evtdata"}, {"evt.B", "2"}}));
}

TEST_F(Subscriber, StopThenStartDeliversEachMessageOnce) {
  ZmqSubscriber sub(endpoint, "evt");
  Collector c;
  sub.NewMessage += into(c);
  for (int round = 0; round < 3; ++round) {
    sub.Start();
    sub.Start();  // already running: nothing happens
    ASSERT_NO_FATAL_FAILURE(join(c));
    send("evt.n", std::to_string(round));
    // If a restart or the second Start had doubled the connection, a second copy of evt.n could
    // take this marker's place among the two items.
    send("evt.end", "");
    ASSERT_TRUE(c.waitCount(2));
    EXPECT_EQ(c.take(), (Msgs{{"evt.n", std::to_string(round)}, {"evt.end", ""}}));
    sub.Stop();
    sub.Stop();
  }
}

TEST_F(Subscriber, ObserverExceptions) {
  ZmqSubscriber sub(endpoint, "evt");
  Collector c;
  // Registered before the collector, so a message it throws on never gets there. A
  // ZmqSubscriberException costs that one message, while another exception ends the reader thread.
  sub.NewMessage += [](NotifierSource, const NewMessageItem& item) {
    if (item.Data == "soft") throw ZmqSubscriberException("soft failure");
    if (item.Data == "hard") throw std::runtime_error("hard failure");
  };
  sub.NewMessage += into(c);
  kv8::LogCapture cap;
  sub.Start();
  ASSERT_NO_FATAL_FAILURE(join(c));
  send("evt.a", "soft");
  send("evt.b", "after soft");
  ASSERT_TRUE(c.waitCount(1));
  EXPECT_EQ(c.take(), (Msgs{{"evt.b", "after soft"}}));
  // Comparing the whole list also shows that nothing else was logged as an error.
  EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{"ZmqSubscriber (evt), read error: soft failure"});

  send("evt.c", "hard");
  // The message reaches no collector, so the log is the sign that the thread has failed.
  ASSERT_TRUE(cap.waitFor("ZmqSubscriber (evt) fatal exception: hard failure", 10s));
  sub.Stop();  // the thread has ended already: returns at once
  // After a fatal end the subscriber starts clean: no doubled connection.
  sub.Start();
  ASSERT_NO_FATAL_FAILURE(join(c));
  send("evt.d", "again");
  send("evt.end", "");
  ASSERT_TRUE(c.waitCount(2));
  EXPECT_EQ(c.take(), (Msgs{{"evt.d", "again"}, {"evt.end", ""}}));
}

TEST_F(Subscriber, ObserverMayStopItsOwnSubscriber) {
  ZmqSubscriber sub(endpoint, "evt");
  Collector c;
  // Registered first, so the message that stops the subscriber is still collected and can be
  // waited for.
  sub.NewMessage += into(c);
  sub.NewMessage += [&sub](NotifierSource, const NewMessageItem& item) {
    // Runs on the reader thread, which can't wait for its own end.
    if (item.Data == "stop") sub.Stop();
  };
  sub.Start();
  ASSERT_NO_FATAL_FAILURE(join(c));
  send("evt.x", "stop");
  ASSERT_TRUE(c.waitCount(1));
  sub.Stop();  // waits for the thread's end
  sub.Start();
  ASSERT_NO_FATAL_FAILURE(join(c));
  send("evt.y", "1");
  ASSERT_TRUE(c.waitCount(1));
  EXPECT_EQ(c.take(), (Msgs{{"evt.y", "1"}}));
}

std::atomic<int> signals{0};
void onSignal(int) { ++signals; }

TEST_F(Subscriber, SignalOnTheReaderThreadDoesNotEndIt) {
  // The empty braces clear all flags, SA_RESTART among them, so system calls are not asked to
  // resume after the signal.
  struct sigaction sa {}, old {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  ZmqSubscriber sub(endpoint, "evt");
  Collector c;
  sub.NewMessage += into(c);
  kv8::LogCapture cap;
  sub.Start();
  ASSERT_NO_FATAL_FAILURE(join(c));
  // Only the reader can take the signal: this thread blocks it, ZeroMQ's own
  // threads block every signal.
  sigset_t set, oldset;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  // Done after Start because a new thread inherits the mask, and the reader must not block the
  // signal.
  pthread_sigmask(SIG_BLOCK, &set, &oldset);
  for (int i = 0; i < 3; ++i) {
    // One signal at a time, as pending signals of the same number merge into one. The wait for the
    // handler is limited to ten seconds.
    int before = signals;
    kill(getpid(), SIGUSR1);
    for (int w = 0; w < 1000 && signals == before; ++w) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(signals, 3);
  send("evt.after", "signal");
  EXPECT_TRUE(c.waitCount(1));
  EXPECT_EQ(c.take(), (Msgs{{"evt.after", "signal"}}));
  // The interruption must not be logged as a read error.
  EXPECT_TRUE(cap.texts().empty());
  sub.Stop();
  pthread_sigmask(SIG_SETMASK, &oldset, nullptr);
  // Restored last, because the default action of SIGUSR1 would end the process.
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(Subscriber, RecentOnlyKeepsWholeNewestMessages) {
  // Without a reader thread the test polls the socket itself. The last argument asks for recent
  // messages only, so older ones may be dropped when reading falls behind.
  ZmqSubscriber sub(endpoint, "evt", ZmqSubscriber::NON_THREADED, true);
  sub.Start();
  // Join by reading probes in the owner's loop.
  bool joined = false;
  for (int i = 0; i < 200 && !joined; ++i) {
    send("evt.probe", "");
    zmq::pollitem_t item{sub.GetSocket().handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, 50ms) > 0) joined = sub.ReadMessage().has_value();
  }
  ASSERT_TRUE(joined);
  // Empties the queue of probes, whose data is no number and would upset the loop below.
  while (sub.ReadMessage()) {
  }
  const int last = 200;
  for (int i = 1; i <= last; ++i) send("evt." + std::to_string(i), std::to_string(i));
  int newest = 0;
  // Ends when message 200 has been read. Gaps are allowed, as in 3, 120, 200, but the numbers must
  // rise and the last one must not be lost.
  while (newest < last) {
    zmq::pollitem_t item{sub.GetSocket().handle(), 0, ZMQ_POLLIN, 0};
    ASSERT_GT(zmq::poll(&item, 1, 10s), 0);
    std::string topic, data;
    if (!sub.ReadMessage(topic, data)) continue;
    // Topic and data come from the same number, so a mismatch means that frames of two messages
    // were mixed.
    ASSERT_EQ(topic, "evt." + data) << "split message";
    int n = std::stoi(data);
    EXPECT_GT(n, newest);
    newest = n;
  }
  EXPECT_FALSE(sub.ReadMessage().has_value());
}

TEST_F(Subscriber, NonThreadedReadsAndStops) {
  ZmqSubscriber sub(endpoint, "", ZmqSubscriber::NON_THREADED);
  // Before Start there is no message to read, and the result is empty, not an exception.
  EXPECT_FALSE(sub.ReadMessage().has_value());
  sub.Start();
  sub.Start();
  std::optional<NewMessageItem> got;
  // The message serves as its own probe and is sent again until one copy arrives.
  for (int i = 0; i < 200 && !got; ++i) {
    send("t", "d");
    zmq::pollitem_t item{sub.GetSocket().handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, 50ms) > 0) got = sub.ReadMessage();
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Subscription, "t");
  EXPECT_EQ(got->Data, "d");
  sub.Stop();
  sub.Stop();
  // The endpoint is still known after stopping.
  EXPECT_EQ(sub.Endpoint(), endpoint);
}

TEST_F(Subscriber, ConnectFailureText) {
  // Even in threaded mode the connect error must come out of Start() on the caller's thread.
  // Stop() after the failed start has to return normally.
  for (auto mode : {ZmqSubscriber::THREADED, ZmqSubscriber::NON_THREADED}) {
    ZmqSubscriber sub("nonsense", "evt", mode);
    try {
      sub.Start();
      ADD_FAILURE();
    } catch (const ZmqSubscriberException& e) {
      EXPECT_STREQ(e.what(), "Error connecting subscriber evt: Invalid argument");
    }
    sub.Stop();
  }
}

}  // namespace
