#pragma once
// The three-frame data stream between interfaces and channel clients:
// address topic ("SRCINTF:<id>" from a link, "DSTINTF:" or "DSTINTF:<id>" to
// links), type ("DataPacket" or "ConnCheck"), serialised payload.
// DataStreamFramer decides what one received message means and knows no
// sockets; DataStreamConnector puts it on a PUB/SUB pair.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zmq.hpp>

namespace hubd {

using Frames = std::vector<std::string>;

constexpr char kSrcTopic[] = "SRCINTF:";
constexpr char kDstTopic[] = "DSTINTF:";
constexpr char kTypeDataPacket[] = "DataPacket";
constexpr char kTypeConnCheck[] = "ConnCheck";
// What a data channel subscribes to at the interfaces routed to it: a mark
// no message matches, by which a link counts its channels. A channel takes
// from its links only what its clients subscribed (it passes their topics
// on), so every topic that covers a link's messages, the prefix they all
// share too, is a client's and means the link is listened to. The mark
// sorts after every topic of text: a new link gets the topics of the
// channel's clients before the mark (a channel passes on those that came
// while it stood still before it connects a link), and starts with them in
// place.
constexpr char kChannelTopic[] = "\xff" "channel";
// Sent by a channel to its links when hubd stops, behind everything it
// passed on from its clients: a link that has one from each of its channels
// has all there is to write. hubd's own; clients never see it.
constexpr char kTypeChannelEnd[] = "ChannelEnd";
// Sent by a connector as it goes, on the channels' own topic (kChannelTopic)
// behind all it sent, with its publisher's endpoint: a channel that lets the
// link go takes from it until this mark, so nothing it sent is cut off. A
// channel never passes it on.
constexpr char kTypeLinkEnd[] = "LinkEnd";
// Sent by a channel to its clients when hubd stops (see ConnCheck.farewell):
// those that know it mark their last write, and the channel takes all up
// to the marks before it cuts them. Peers that do not know it ignore it.
constexpr char kTypeFarewell[] = "Farewell";

// Who answers a channel client's connection check: a link routed to the
// channel, or the router's null interface, which every channel has.
enum class CheckAnswer { AsLink, AsNullInterface };

class DataStreamFramer {
 public:
  // linkID: the interface's link id in decimal.
  explicit DataStreamFramer(std::string linkID, CheckAnswer answer = CheckAnswer::AsLink)
      : linkID(std::move(linkID)), answerAs(answer) {}

  struct Result {
    // The payload of a data packet for this link.
    std::optional<std::string> packet;
    // A connection check was consumed: answer it, repeating its id.
    bool answerConnCheck = false;
    uint64_t checkId = 0;
    // A channel passed on all it had (hubd stops).
    bool channelEnd = false;
    // The check's client closes its channel (see ConnCheck.leaving).
    bool leaving = false;
  };

  // One received message. Misaddressed, malformed and unknown messages give
  // an empty result (and log as the connector does).
  Result OnMessage(const Frames& frames);

  Frames DataPacketMessage(const std::string& data) const;
  Frames ConnCheckMessage(uint64_t checkId = 0) const;

  bool Loopback() const { return loopback; }
  const std::string& LinkIDText() const { return linkID; }

 private:
  std::string linkID;
  CheckAnswer answerAs;
  bool loopback = false;
};

// Publisher and subscriber of one interface, bound on the loopback address.
// The publisher is an XPUB so that an owner can wait until a channel has
// subscribed before the link's first bytes go out. It never drops: a message
// that finds a channel's queue full is kept, in order, and sent again by
// RetryPending; the owner reads no more from its link meanwhile.
class DataStreamConnector {
 public:
  DataStreamConnector(zmq::context_t& ctx, const std::string& linkID,
                      CheckAnswer answer = CheckAnswer::AsLink);
  ~DataStreamConnector();
  DataStreamConnector(const DataStreamConnector&) = delete;
  DataStreamConnector& operator=(const DataStreamConnector&) = delete;

  // Queued behind what waits, when anything does.
  void SendDataPacket(const std::string& data);
  void Send(const std::string& data) { SendDataPacket(data); }
  void SendConnCheck(uint64_t checkId = 0);
  // Reads one message; true with a data packet for the link.
  bool Recv(std::string& packet);
  // Whether a message was there to read at the last Recv.
  bool LastRead() const { return lastRead; }
  // A message waits in the subscriber.
  bool Waiting();
  // The channels' ends received so far.
  int ChannelEnds() const { return channelEnds; }
  // A client said, by a check Recv answered, that it closes its channel;
  // true once per such check.
  bool TakeLeaving() { return std::exchange(leaving, false); }
  bool Loopback() const { return framer.Loopback(); }
  // Something found no room and waits to be sent again.
  bool Pending() const { return !pending.empty(); }
  // Sends what waits, without waiting; true when nothing waits any more.
  bool RetryPending();
  // What waits, in messages; dropped at the end, named by the owner.
  size_t PendingMessages() const { return pending.size(); }
  // How long a channel waits for a leaving link's end mark, and so how long
  // the connector's socket stays to pass on what it holds.
  static constexpr std::chrono::milliseconds LINK_END_WAIT{60000};
  // The link goes (not at hubd's stop): what waits and the end mark behind it
  // pass on from a thread of the connector's own as the channels read, and
  // it closes once every channel has let go of it, within LINK_END_WAIT.
  // Nothing is sent after the mark.
  static void End(std::unique_ptr<DataStreamConnector> self);
  // Answers and echoes queued behind a packet that waits are bounded; those
  // beyond are dropped and counted here.
  static constexpr size_t PENDING_MAX = 64;
  uint64_t DroppedAnswers() const { return droppedAnswers; }

  zmq::socket_t& PollableSocket() { return subSock; }
  // News of the channels' connections toward the link: one that is cut ends
  // behind all it passed on, which then waits in the subscriber.
  zmq::socket_t& FeederWatch() { return subWatch; }
  void ReadFeeders();
  int Feeders() const { return feeders; }
  zmq::socket_t& PublisherSocket() { return pubSock; }
  // Reads the subscription messages the publisher has queued; true when a
  // channel subscribed. Every subscription and every end of one is seen
  // (a channel's detach ends all it had), so the counts go down as well.
  bool DrainSubscriptions();
  // Channels routed to the link now.
  int Channels() const { return subscribers; }
  // Waits at most `limit` until `count` channels have subscribed, at once
  // when they did earlier.
  bool WaitSubscribed(std::chrono::milliseconds limit, int count = 1);
  // Someone receives what is sent: a client of a channel (or a subscriber
  // of the link's own) is subscribed to a topic the link's messages match.
  bool Listened() const { return covering > 0; }
  // Subscriptions in force that cover the link, and how many such
  // subscriptions were ever made: a client that leaves and one that comes
  // are told apart by them.
  int Covering() const { return covering; }
  uint64_t CoveringSubscribes() const { return coveringSubscribes; }

  const std::string& EndpointPub() const { return epPub; }
  const std::string& EndpointSub() const { return epSub; }

 private:
  static void EndWhenTaken(std::unique_ptr<DataStreamConnector> self, std::chrono::steady_clock::time_point until);
  void SendFrames(Frames frames);
  // Sends the head of `pending` from frame `sentFrames` on; false on no room.
  bool SendHead();
  bool ReadMessage(Frames& frames);

  std::string linkID;
  std::string epPub;
  std::string epSub;
  zmq::socket_t pubSock;
  zmq::socket_t subSock;
  zmq::socket_t subWatch;
  int feeders = 0;
  DataStreamFramer framer;
  int subscribers = 0;  // channels
  // Subscriptions in force by topic, and how many of them cover the link.
  std::map<std::string, int> topics;
  int covering = 0;
  uint64_t coveringSubscribes = 0;
  bool lastRead = false;
  bool leaving = false;
  int channelEnds = 0;
  std::deque<Frames> pending;
  size_t sentFrames = 0;
  uint64_t droppedAnswers = 0;
  bool blockedLogged = false;
};

}  // namespace hubd
