// The router's registry through the request envelope, over channels that
// only record attach and detach calls.
#include <gtest/gtest.h>

#include <functional>

#include "fake_channel.h"
#include "kv8log.h"
#include "router.h"

using namespace protoHubd::router;
using hubdtest::FakeChannel;

namespace {

// Each helper packs one Request, and Send passes it through HandleFrame as serialized bytes, so
// the tests cover parsing and dispatch as well as the registry's state. The registry owns the fake
// channels; the fixture keeps plain pointers to them to read what was attached and detached, and
// collects published events in the order they come.
struct Registry {
  Registry() {
    hubd::ChannelList list;
    for (auto id : hubdtest::HubdChannelIds()) {
      auto ch = std::make_unique<FakeChannel>(id);
      // Taken before the move below: moving a unique_ptr does not move the object it owns, so the
      // pointer still reaches the fake after the list is handed to the registry.
      fakes[id] = ch.get();
      list.push_back(std::move(ch));
    }
    // The callback keeps this fixture's address, so a Registry must stay where it was built;
    // moving one would leave events going to the old object.
    reg = std::make_unique<hubd::RouterRegistry>(std::move(list), [this](const Event& e) { events.push_back(e); });
  }
  Reply Send(const Request& r) {
    Reply reply;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a Reply.
    EXPECT_TRUE(reply.ParseFromString(reg->HandleFrame(r.SerializeAsString())));
    return reply;
  }
  Reply Register(uint32_t id) {
    Request r;
    auto* i = r.mutable_registerinterface()->mutable_interface();
    i->set_linkid(id);
    // Every text is derived from the id, so link 5 has endpoints "pub5" and "sub5", and a recorded
    // call such as "-pub3" tells which link it was for.
    i->set_name("if" + std::to_string(id));
    i->set_endpointpub("pub" + std::to_string(id));
    i->set_endpointsub("sub" + std::to_string(id));
    return Send(r);
  }
  Reply Unregister(uint32_t id) {
    Request r;
    r.mutable_unregisterinterface()->set_linkid(id);
    return Send(r);
  }
  Reply SetRoute(ChannelId ch, std::vector<uint32_t> ids) {
    Request r;
    // Set outside the loop, so an empty list of ids still sends a set-route request, one that
    // names no links.
    r.mutable_setroute()->set_id(ch);
    for (auto i : ids) r.mutable_setroute()->add_interfaces(i);
    return Send(r);
  }
  Reply AddRoute(int ch, uint32_t id) {
    Request r;
    r.mutable_addroute()->set_id(static_cast<ChannelId>(ch));
    r.mutable_addroute()->set_linkid(id);
    return Send(r);
  }
  // An error reply also gives an empty list here, since an unset protobuf field reads as its
  // default.
  std::vector<uint32_t> Routes(ChannelId ch) {
    Request r;
    r.mutable_getchannelroutes()->set_id(ch);
    auto reply = Send(r);
    return {reply.getchannelroutes().interfaces().begin(), reply.getchannelroutes().interfaces().end()};
  }
  std::vector<int> RoutesOf(uint32_t id) {
    Request r;
    r.mutable_getinterfaceroutes()->set_linkid(id);
    auto reply = Send(r);
    return {reply.getinterfaceroutes().channels().begin(), reply.getinterfaceroutes().channels().end()};
  }
  std::map<int, FakeChannel*> fakes;
  std::vector<Event> events;
  // Declared last and so destroyed first: events still exists while the registry that writes to it
  // is torn down.
  std::unique_ptr<hubd::RouterRegistry> reg;
};

// Anything without an error counts as "ok", including a reply that carries data or has nothing
// set.
std::string ErrorText(const Reply& r) { return r.has_error() ? r.error().name() + ": " + r.error().message() : "ok"; }

// Each row gets a new Registry. Its run function returns only the reply under test, the replies to
// its setup requests being dropped, and check then looks at the state left behind.
TEST(RouterRegistry, Requests) {
  const struct {
    const char* what;
    std::function<Reply(Registry&)> run;
    std::string expected;  // "ok" or "name: message"
    std::function<void(Registry&)> check;
  } cases[] = {
      {"second registration of an id",
       [](Registry& r) {
         r.Register(5);
         return r.Register(5);
       },
       "RequestFailed: An interface with id 5 already exists",
       [](Registry& r) {
         EXPECT_EQ(r.reg->Interfaces().size(), 1u);
         // Only the first registration is published; the refused one adds no event.
         EXPECT_EQ(r.events.size(), 1u);
       }},
      {"set route removes first, then adds",
       [](Registry& r) {
         for (uint32_t i : {1, 2, 3}) r.Register(i);
         r.SetRoute(COMPUTER_USB, {2, 3});
         // Drops the calls made by the setup, so that the check sees only those of the second
         // SetRoute.
         r.fakes[COMPUTER_USB]->calls.clear();
         return r.SetRoute(COMPUTER_USB, {1, 2});
       },
       "ok",
       [](Registry& r) {
         // Going from {2, 3} to {1, 2}, link 3 is detached, link 2 stays in place without a new
         // attach, and link 1 is appended. The order kept is therefore 2, 1 and not the order
         // requested.
         EXPECT_EQ(r.Routes(COMPUTER_USB), (std::vector<uint32_t>{2, 1}));
         EXPECT_EQ(r.fakes[COMPUTER_USB]->calls, (std::vector<std::string>{"-pub3", "+pub1"}));
       }},
      {"empty route clears the channel",
       [](Registry& r) {
         for (uint32_t i : {1, 2}) r.Register(i);
         r.SetRoute(TAB, {1, 2});
         return r.SetRoute(TAB, {});
       },
       "ok",
       [](Registry& r) {
         EXPECT_TRUE(r.Routes(TAB).empty());
         EXPECT_TRUE(r.fakes[TAB]->attached.empty());
       }},
      {"unknown link in a new route changes nothing",
       [](Registry& r) {
         r.Register(1);
         // Link 1 is known and comes first, so attaching while walking the list would leave a
         // "+pub1" behind. The empty call record shows that all ids are checked before the channel
         // is touched.
         return r.SetRoute(MODEM, {1, 77});
       },
       "RequestFailed: An interface with id 77 does not exist",
       [](Registry& r) {
         EXPECT_TRUE(r.Routes(MODEM).empty());
         EXPECT_TRUE(r.fakes[MODEM]->calls.empty());
       }},
      {"add route twice",
       [](Registry& r) {
         r.Register(1);
         r.AddRoute(TAB, 1);
         return r.AddRoute(TAB, 1);
       },
       "ok", [](Registry& r) { EXPECT_EQ(r.fakes[TAB]->attached.size(), 1u); }},
      {"add route to an unknown channel",
       [](Registry& r) {
         // Link 1 exists, so the channel is the only unknown part of the request.
         r.Register(1);
         return r.AddRoute(RADIO_AUX1, 1);
       },
       "RequestFailed: A channel with id 3 does not exist", nullptr},
      {"add route of an unknown link", [](Registry& r) { return r.AddRoute(TAB, 9); },
       "RequestFailed: An interface with id 9 does not exist", nullptr},
      {"unregister detaches every route, one event",
       [](Registry& r) {
         r.Register(4);
         r.AddRoute(SERVER_TCP, 4);
         r.AddRoute(COMPUTER_A, 4);
         // Forgets the registration event, so the single event counted below comes from
         // Unregister.
         r.events.clear();
         return r.Unregister(4);
       },
       "ok",
       [](Registry& r) {
         EXPECT_TRUE(r.Routes(COMPUTER_A).empty());
         EXPECT_TRUE(r.Routes(SERVER_TCP).empty());
         EXPECT_TRUE(r.fakes[COMPUTER_A]->attached.empty());
         EXPECT_TRUE(r.fakes[SERVER_TCP]->attached.empty());
         ASSERT_EQ(r.events.size(), 1u);
         EXPECT_TRUE(r.events[0].has_interfaceunregistered());
         // The event still describes the link although it has already left the routes.
         EXPECT_EQ(r.events[0].interfaceunregistered().interface().linkid(), 4u);
       }},
      {"unregister an unknown id", [](Registry& r) { return r.Unregister(123456); }, "ok",
       [](Registry& r) { EXPECT_TRUE(r.events.empty()); }},
      {"interface routes ascend",
       [](Registry& r) {
         r.Register(8);
         // The routes are added out of order on purpose: the reply must be sorted by channel id,
         // not by time of adding.
         r.AddRoute(TESTMACHINE, 8);
         r.AddRoute(COMPUTER_B, 8);
         return r.AddRoute(COMPUTER_USB, 8);
       },
       "ok",
       [](Registry& r) { EXPECT_EQ(r.RoutesOf(8), (std::vector<int>{COMPUTER_B, COMPUTER_USB, TESTMACHINE})); }},
      {"get an unknown interface",
       [](Registry& r) {
         Request q;
         q.mutable_getinterface()->set_linkid(42);
         return r.Send(q);
       },
       "RequestFailed: An interface with id 42 does not exist", nullptr},
      {"get an unknown channel",
       [](Registry& r) {
         Request q;
         q.mutable_getchannel()->set_id(RADIO_AUX2);
         return r.Send(q);
       },
       "RequestFailed: A channel with id 4 does not exist", nullptr},
      {"set route on an unknown channel", [](Registry& r) { return r.SetRoute(RADIO_AUX3, {}); },
       "RequestFailed: A channel with id 5 does not exist", nullptr},
      {"a repeated link is listed twice and leaves whole on unregister",
       [](Registry& r) {
         r.Register(6);
         r.SetRoute(BLUETOOTH, {6, 6});
         // Checked before the unregister, which removes both entries and with them the proof that
         // the repeat was kept.
         EXPECT_EQ(r.Routes(BLUETOOTH), (std::vector<uint32_t>{6, 6}));
         return r.Unregister(6);
       },
       "ok",
       [](Registry& r) {
         EXPECT_TRUE(r.Routes(BLUETOOTH).empty());
         EXPECT_TRUE(r.fakes[BLUETOOTH]->attached.empty());
       }},
      {"an attach that fails leaves no route",
       [](Registry& r) {
         Request q;
         // Built by hand instead of through Register, to leave the endpoints empty. Registration
         // takes no part in the expected error; it is the attach in AddRoute that answers "Invalid
         // argument".
         q.mutable_registerinterface()->mutable_interface()->set_linkid(3);
         r.Send(q);
         return r.AddRoute(TAB, 3);
       },
       "RequestFailed: Invalid argument",
       [](Registry& r) {
         EXPECT_TRUE(r.Routes(TAB).empty());
         // The failed attach must not keep the link from being unregistered.
         EXPECT_EQ(r.Unregister(3).has_ok(), true);
       }},
  };
  for (const auto& c : cases) {
    // One capture for each row, so the log line expected below has to come from this row's
    // request.
    kv8::LogCapture cap;
    Registry r;
    EXPECT_EQ(ErrorText(c.run(r)), c.expected) << c.what;
    // Rows that have only a reply to compare pass nullptr, which makes an empty function that must
    // not be called.
    if (c.check) c.check(r);
    if (c.expected != "ok") {
      EXPECT_TRUE(cap.contains("[Router] Exception in handling request: ")) << c.what;
    }
  }
}

// All frames go to the same registry, so each row also shows that the one before did not stop it
// from answering.
TEST(RouterRegistry, FramesThatAreNoRequest) {
  kv8::LogCapture cap;
  Registry r;
  const struct {
    const char* what;
    std::string frame;
    std::string expected;
  } cases[] = {
      {"zero length", "", "empty"},
      {"KILL", "KILL", "InvalidRequest: Invalid or unsupported Request message"},
      {"garbage", std::string("\xff\xff\xff", 3), "InvalidRequest: Invalid or unsupported Request message"},
  };
  for (const auto& c : cases) {
    Reply reply;
    ASSERT_TRUE(reply.ParseFromString(r.reg->HandleFrame(c.frame))) << c.what;
    // The unset case is tested first because ErrorText would report it as "ok". A zero-length
    // frame is a valid protobuf message with no request in it, and gets a reply that is just as
    // empty.
    EXPECT_EQ(reply.msg_case() == Reply::MSG_NOT_SET ? "empty" : ErrorText(reply), c.expected) << c.what;
  }
  EXPECT_TRUE(cap.contains("[Route] Received invalid Request message"));
}

TEST(RouterRegistry, ListsAscendAndRegistrationIsPublishedAsSent) {
  Registry r;
  // Registered as 30, 10, 20: the list must come back as 10, 20, 30, while the events keep the
  // order of registration, so events[0] is link 30.
  for (uint32_t i : {30, 10, 20}) r.Register(i);
  Request q;
  q.mutable_getinterfaces();
  auto reply = r.Send(q);
  ASSERT_EQ(reply.getinterfaces().interfaces_size(), 3);
  EXPECT_EQ(reply.getinterfaces().interfaces(0).linkid(), 10u);
  EXPECT_EQ(reply.getinterfaces().interfaces(2).linkid(), 30u);
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0].interfaceregistered().interface().endpointpub(), "pub30");
  q.mutable_getchannels();
  reply = r.Send(q);
  std::vector<std::string> names;
  for (const auto& ch : reply.getchannels().channels()) names.push_back(ch.name());
  EXPECT_EQ(names, (std::vector<std::string>{"COMPUTER_A", "COMPUTER_B", "TAB", "MODEM", "COMPUTER_USB", "SERVER_TCP",
                                             "BLUETOOTH", "TESTMACHINE"}));
  // The 4 is a position in the reply, where COMPUTER_USB is fifth, and not a channel id; id 4 is
  // one of those the registry does not have.
  EXPECT_EQ(reply.getchannels().channels(4).endpointpub(), "tcp://127.0.0.1:1007");
  EXPECT_EQ(reply.getchannels().channels(4).endpointsub(), "tcp://127.0.0.1:2007");
  // Ids beyond either end of the known range give a fixed name instead of failing.
  EXPECT_EQ(hubd::Channel::Name(99), "UNDEFINED");
  EXPECT_EQ(hubd::Channel::Name(-1), "UNDEFINED");
}

}  // namespace
