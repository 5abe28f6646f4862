// Pairing agent, request dispatch, tracked devices, bonding copy and the
// virtual serial port's sockets, all without D-Bus.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>

#include "bluez/agent_core.h"
#include "bluez/bonding.h"
#include "bluez/bt_requests.h"
#include "bluez/lairdvsp_channel.h"
#include "bluez/tracked_devices.h"
#include "kv8log.h"
#include "lairdvsp_interface.h"
#include "link_id.h"

namespace fs = std::filesystem;
using namespace hubd::bluez;
using protoHubd::bt::Reply;
using protoHubd::bt::Request;

// ---------------------------------------------------------------- devices

TEST(AddressType, RowsOfTheTable) {
  // The random rows walk through the top two bits of the first address byte: C4 and FF start with
  // 11 (static), 4A and 7F with 01 (resolvable), 2B with 00 (unresolvable). 9F starts with 10,
  // which fits none of these kinds and is expected as unresolvable. For a public or empty type the
  // address does not matter.
  struct Row {
    std::string type, address;
    protoHubd::bt::BTAddressType want;
  } rows[] = {
      {"random", "C4:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_STATIC},
      {"random", "c4:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_STATIC},
      {"random", "FF:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_STATIC},
      {"random", "4A:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_PRIVATE_RESOLVABLE},
      {"random", "7f:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_PRIVATE_RESOLVABLE},
      {"random", "2B:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_PRIVATE_UNRESOLVABLE},
      {"random", "9F:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_RANDOM_PRIVATE_UNRESOLVABLE},
      {"public", "C4:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_PUBLIC},
      {"public", "4A:11:22:33:44:55", protoHubd::bt::BTADDRTYPE_PUBLIC},
      {"", "", protoHubd::bt::BTADDRTYPE_PUBLIC},
  };
  for (const auto& r : rows) EXPECT_EQ(AddressTypeOf(r.type, r.address), r.want) << r.type << " " << r.address;
  // A random address is classified by its first byte, so an empty one has to throw, while the same
  // empty address passes with an empty type above.
  EXPECT_ANY_THROW(AddressTypeOf("random", ""));
}

namespace {
// Device objects as a fake BlueZ holds them.
struct FakeBluez {
  // Tests edit this map directly. A tracked device notices an edit when it next reads through its
  // Reader, which is how a test separates the change from its notice.
  std::map<std::string, DeviceProperties> props;
  std::set<std::string> gone;
  // The returned function keeps a pointer to this object, so the fake has to outlive the devices
  // made from it; the tests declare it before the manager for that reason. A path in gone reads as
  // nullopt, like an object that has vanished.
  TrackedDevice::Reader ReaderFor(const std::string& path) {
    return [this, path]() -> std::optional<DeviceProperties> {
      if (gone.count(path)) return std::nullopt;
      return props[path];
    };
  }
  std::unique_ptr<TrackedDevice> Make(const std::string& path) {
    return std::make_unique<TrackedDevice>(path, ReaderFor(path));
  }
};

struct Counts {
  int changed = 0, connected = 0, bonding = 0;
  std::vector<std::string> connectedSeen;  // GetConnected at each notice
};

void Watch(TrackedDevicesManager& m, Counts& c) {
  m.OnDeviceChanged += [&c](NotifierSource, TrackedDevice&) { ++c.changed; };
  m.OnConnectedChanged += [&c, &m](NotifierSource) {
    ++c.connected;
    // Asks the manager from inside the notice, so a test can tell whether its list was already up
    // to date when the handlers ran.
    c.connectedSeen.push_back(m.GetConnected() ? m.GetConnected()->Path() : "none");
  };
  m.OnUpdateBondingData += [&c](NotifierSource) { ++c.bonding; };
}
}  // namespace

TEST(TrackedDevices, ConnectedDeviceIsTheFirstByPathAndRemovalNotifiesAfterLeaving) {
  FakeBluez bz;
  // B is connected and paired, while A is connected only and has no RSSI. B is added first
  // although A sorts before it, so the order expected below can come only from the paths.
  bz.props["/org/bluez/hci0/dev_B"] = {"BB:00:00:00:00:02", "public", "b", true, true, -40};
  bz.props["/org/bluez/hci0/dev_A"] = {"AA:00:00:00:00:01", "public", "a", true, false, std::nullopt};
  TrackedDevicesManager m;
  Counts c;
  Watch(m, c);
  ASSERT_TRUE(m.Add(bz.Make("/org/bluez/hci0/dev_B")));
  ASSERT_TRUE(m.Add(bz.Make("/org/bluez/hci0/dev_A")));
  EXPECT_EQ(c.connected, 2);
  EXPECT_EQ(c.bonding, 1);  // only B is paired
  EXPECT_EQ(m.GetConnected()->Path(), "/org/bluez/hci0/dev_A");
  // The serial link belongs to the first connected device that is paired.
  EXPECT_EQ(m.GetConnectedPaired()->Path(), "/org/bluez/hci0/dev_B");
  EXPECT_EQ(m.GetList().front()->Path(), "/org/bluez/hci0/dev_A");
  // An absent RSSI is reported as 0.
  EXPECT_EQ(m.Get("/org/bluez/hci0/dev_A")->Info().rssi(), 0);
  EXPECT_EQ(m.Get("/org/bluez/hci0/dev_B")->Info().rssi(), -40);

  // The same path again: neither replaced nor announced.
  bz.props["/org/bluez/hci0/dev_A"].alias = "other";
  // The alias was changed just before, so a device that had been replaced would now show "other"
  // instead of "a".
  EXPECT_FALSE(m.Add(bz.Make("/org/bluez/hci0/dev_A")));
  EXPECT_EQ(m.Get("/org/bluez/hci0/dev_A")->Info().name(), "a");
  EXPECT_EQ(c.connected, 2);

  c.connectedSeen.clear();
  m.Remove("/org/bluez/hci0/dev_A");
  // The single notice already sees B as the connected device, so A had left the list before the
  // handlers ran.
  ASSERT_EQ(c.connectedSeen, std::vector<std::string>{"/org/bluez/hci0/dev_B"});
  m.Remove("/org/bluez/hci0/dev_B");
  EXPECT_EQ(c.connectedSeen.back(), "none");
  EXPECT_EQ(m.Get("/org/bluez/hci0/dev_B"), nullptr);
  EXPECT_EQ(m.GetConnected(), nullptr);
  m.Remove("/org/bluez/hci0/nothing");  // never throws
}

// The value passed to PropertyChanged is empty in each call but the last, and there it is "x", yet
// it does not show up in the record. What counts is what the Reader returns, compared with the
// cached record.
TEST(TrackedDevices, ChangesAreFullReReadsAndOnlyDifferencesNotify) {
  FakeBluez bz;
  const std::string p = "/org/bluez/hci0/dev_C";
  bz.props[p] = {"C4:00:00:00:00:03", "random", "tablet", false, false, -60};
  TrackedDevicesManager m;
  Counts c;
  Watch(m, c);
  m.Add(bz.Make(p));
  // The manager owns the device and nothing is removed in this test, so the reference stays valid
  // to the end.
  TrackedDevice& d = *m.Get(p);
  EXPECT_EQ(d.Info().address_type(), protoHubd::bt::BTADDRTYPE_RANDOM_STATIC);

  d.PropertyChanged("ServicesResolved", "");  // nothing in the record changed
  EXPECT_EQ(c.changed, 0);

  bz.props[p].rssi.reset();  // BlueZ dropped RSSI
  d.PropertyChanged("RSSI", "");
  EXPECT_EQ(c.changed, 1);
  EXPECT_EQ(d.Info().rssi(), 0);

  bz.props[p].connected = true;
  d.PropertyChanged("Connected", "");
  EXPECT_EQ(c.connected, 1);
  // The device is not paired yet, so its connection says nothing about bonding data.
  EXPECT_EQ(c.bonding, 0);

  // Pairing of a connected device decides about its link: both notices.
  bz.props[p].paired = true;
  d.PropertyChanged("Paired", "");
  EXPECT_EQ(c.connected, 2);
  EXPECT_EQ(c.bonding, 1);

  // A vanished object keeps the cached record and notifies nothing.
  bz.gone.insert(p);
  d.PropertyChanged("Alias", "x");
  // The three are RSSI, Connected and Paired; the failed read added none.
  EXPECT_EQ(c.changed, 3);
  EXPECT_EQ(d.Info().name(), "tablet");
}

// ------------------------------------------------------------------ agent

namespace {
// Lives in the test rather than in the answer object, because the agent takes ownership of that
// one and may destroy it once it has answered. The count reveals a call answered twice or not at
// all.
struct Answer {
  std::optional<uint32_t> passkey;
  std::optional<AgentError> error;
  int count = 0;
};
class RecordingAnswer : public PendingPasskey {
 public:
  explicit RecordingAnswer(Answer& a) : a(a) {}
  void Return(uint32_t p) override {
    a.passkey = p;
    ++a.count;
  }
  void Fail(const AgentError& e) override {
    a.error = e;
    ++a.count;
  }
  Answer& a;
};

struct AgentFixture : ::testing::Test {
  // The first function looks up a device's address and knows only /dev_X; other paths give an
  // empty string. The second says whether a device is paired, which is so only for /dev_paired.
  AgentCore agent{[](const std::string& path) { return path == "/dev_X" ? std::string("11:22:33:44:55:66") : ""; },
                  [](const std::string& path) { return path == "/dev_paired"; }};
  std::vector<std::string> requested;
  std::vector<std::pair<std::string, uint32_t>> shown;
  std::vector<bool> canceled;
  void SetUp() override {
    agent.PasskeyRequested += [this](NotifierSource, const std::string& a) { requested.push_back(a); };
    agent.PasskeyDisplay += [this](NotifierSource, const std::string& a, uint32_t p) { shown.emplace_back(a, p); };
    agent.PasskeyRequestCanceled += [this](NotifierSource, bool u) { canceled.push_back(u); };
  }
};
}  // namespace

TEST_F(AgentFixture, CallsThatAreAnsweredAtOnce) {
  const AgentError rejected{kErrorRejected, ""};
  // The agent is called while this table is being filled, so the loop only compares. An empty got
  // means the call was accepted, which is expected only for a service of a paired device.
  struct Row {
    const char* what;
    std::optional<AgentError> got;
    bool rejected;
  } rows[] = {
      {"RequestPinCode", agent.RequestPinCode("/dev_X"), true},
      {"RequestConfirmation", agent.RequestConfirmation("/dev_X"), true},
      {"RequestAuthorization", agent.RequestAuthorization("/dev_X"), true},
      {"AuthorizeService unpaired", agent.AuthorizeService("/dev_X", "569a1101-b87f-490c-92cb-11ba5ea5167c"), true},
      {"AuthorizeService paired", agent.AuthorizeService("/dev_paired", "569a1101-b87f-490c-92cb-11ba5ea5167c"),
       false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got.has_value(), r.rejected) << r.what;
    if (r.got) {
      EXPECT_EQ(r.got->name, kErrorRejected) << r.what;
    }
  }
  // None of these calls may bring up a passkey prompt for the user.
  EXPECT_TRUE(requested.empty());
}

TEST_F(AgentFixture, PasskeyRequestIsAnsweredOnceByTheEnteredNumber) {
  // Starts before the first passkey is used, so the loop at the end can check that neither number
  // was written to the log.
  kv8::LogCapture cap;
  Answer a;
  agent.RequestPasskey(std::make_unique<RecordingAnswer>(a), "/dev_X");
  EXPECT_EQ(requested, std::vector<std::string>{"11:22:33:44:55:66"});
  EXPECT_TRUE(agent.Pending());
  agent.SetPasskey(123456);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.passkey, 123456u);
  agent.SetPasskey(654321);  // nothing pending any more
  agent.CancelPasskeyRequest();
  EXPECT_EQ(a.count, 1);
  // Cancelling while nothing is pending notifies nobody, since there is no prompt to take down.
  EXPECT_TRUE(canceled.empty());

  agent.DisplayPasskey("/dev_X", 987654, 0);
  // In BlueZ's agent interface the last argument counts the digits typed so far. It is not part of
  // the notice, so both calls produce the same pair of address and passkey.
  agent.DisplayPasskey("/dev_X", 987654, 3);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0].second, 987654u);
  // An unreadable device still notifies, with an empty address.
  agent.DisplayPasskey("/dev_unknown", 1, 0);
  EXPECT_EQ(shown.back().first, "");
  for (const auto& line : cap.texts()) {
    EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    EXPECT_EQ(line.find("987654"), std::string::npos) << line;
  }
}

TEST_F(AgentFixture, EveryStoredCallIsAnsweredWhenReplacedOrCancelled) {
  Answer first, second, third, fourth;
  agent.RequestPasskey(std::make_unique<RecordingAnswer>(first), "/dev_X");
  agent.RequestPasskey(std::make_unique<RecordingAnswer>(second), "/dev_X");
  // The second request pushed out the first, which is failed at once instead of leaving its caller
  // waiting. The count is asserted because the next line dereferences the error, which is empty
  // until an answer has come.
  ASSERT_EQ(first.count, 1);
  EXPECT_EQ(first.error->name, kErrorCanceled);
  EXPECT_EQ(second.count, 0);

  agent.CancelPasskeyRequest();  // the device's user
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(second.error->name, kErrorCanceled);
  EXPECT_EQ(second.error->message, "Request cancelled");
  EXPECT_EQ(canceled, std::vector<bool>{true});

  agent.RequestPasskey(std::make_unique<RecordingAnswer>(third), "/dev_X");
  agent.Cancel();  // BlueZ gave up: its call is still answered and released
  EXPECT_EQ(third.count, 1);
  EXPECT_EQ(third.error->name, kErrorCanceled);
  EXPECT_FALSE(agent.Pending());
  // The flag tells who ended the request: true for CancelPasskeyRequest, false for Cancel. The
  // replacement further up added no entry, because a prompt was still wanted then.
  EXPECT_EQ(canceled, (std::vector<bool>{true, false}));
  // A number entered after the cancellation must not reach the call that has already been failed.
  agent.SetPasskey(1);
  EXPECT_EQ(third.count, 1);

  {
    // Destroying the agent with a request still stored has to answer it too. The inner scope ends
    // the agent's life before the count is read.
    AgentCore gone([](const std::string&) { return ""; }, [](const std::string&) { return false; });
    gone.RequestPasskey(std::make_unique<RecordingAnswer>(fourth), "/dev_X");
  }
  EXPECT_EQ(fourth.count, 1);
}

// --------------------------------------------------------------- requests

namespace {
struct FakeAdapter : IBtAdapter {
  bool powered = false;
  bool Powered() override { return powered; }
  void SetPowered(bool on) override { powered = on; }
};
// Notes each call so the test can check what got through to the role; the two devices are fixed,
// to show that the list is passed on in order.
struct FakeRole : IBtRole {
  std::vector<uint32_t> passkeys;
  int cancels = 0, removes = 0;
  void SetPasskey(uint32_t p) override { passkeys.push_back(p); }
  void CancelPasskeyRequest() override { ++cancels; }
  void RemoveConnectedDevice() override { ++removes; }
  std::vector<protoHubd::bt::BTDeviceInfo> GetDevices() override {
    protoHubd::bt::BTDeviceInfo a, b;
    a.set_address("AA");
    b.set_address("BB");
    return {a, b};
  }
};
Request PasskeyReq(const std::string& text) {
  Request r;
  r.mutable_passkeyinput()->set_passkey(text);
  return r;
}
}  // namespace

TEST(Requests, TableWithAndWithoutAdapterAndRole) {
  FakeAdapter adapter;
  FakeRole role;
  int cleared = 0;
  RequestDispatcher d;
  d.clearBonding = [&] { ++cleared; };
  const std::string notReady = "BT adapter not ready. Retry later";
  const std::string refused = "Request not supported in peripheral role";
  // Builds a request within a table row. Calling a mutable_ accessor is enough to select that
  // message kind, even when nothing is set in it.
  auto req = [](auto setter) {
    Request r;
    setter(r);
    return r;
  };
  // Without an adapter or a role, status and the device list still answer, while power, passkey
  // and disconnect requests are told to retry later. The rows that expect refused have both
  // present, so that refusal cannot come from something not being ready.
  struct Row {
    const char* what;
    bool withAdapter, withRole;
    Request request;
    Reply::MsgCase want;
    std::string error;
  } rows[] = {
      {"status, no adapter", false, false, req([](Request& r) { r.mutable_status(); }), Reply::kStatus, ""},
      {"enable, no adapter", false, false, req([](Request& r) { r.mutable_btenable(); }), Reply::kError, notReady},
      {"disable, no adapter", false, false, req([](Request& r) { r.mutable_btdisable(); }), Reply::kError, notReady},
      {"passkey, no role", false, false, PasskeyReq("123456"), Reply::kError, notReady},
      {"cancel, no role", false, false, req([](Request& r) { r.mutable_passkeycancel(); }), Reply::kError, notReady},
      {"disconnect, no role", false, false, req([](Request& r) { r.mutable_disconnect(); }), Reply::kError, notReady},
      {"devices, no role", false, false, req([](Request& r) { r.mutable_getdevices(); }), Reply::kGetDevices, ""},
      {"enable", true, true, req([](Request& r) { r.mutable_btenable(); }), Reply::kOk, ""},
      {"connect", true, true, req([](Request& r) { r.mutable_connect()->set_address("AA"); }), Reply::kError, refused},
      {"discovery on", true, true, req([](Request& r) { r.mutable_discoveryenable(); }), Reply::kError, refused},
      {"discovery off", true, true, req([](Request& r) { r.mutable_discoverydisable(); }), Reply::kError, refused},
      {"tembra resync", true, true, req([](Request& r) { r.mutable_tembraresync(); }), Reply::kError, refused},
      {"tembra enable", true, true, req([](Request& r) { r.mutable_tembraenable(); }), Reply::kError, refused},
      {"tembra complete", true, true, req([](Request& r) { r.mutable_tembracomplete(); }), Reply::kError, refused},
      {"passkey 123456", true, true, PasskeyReq("123456"), Reply::kOk, ""},
      {"passkey blanks", true, true, PasskeyReq("  000042xyz"), Reply::kOk, ""},
      {"passkey abc", true, true, PasskeyReq("abc"), Reply::kError, "stoi"},
      {"passkey empty", true, true, PasskeyReq(""), Reply::kError, "stoi"},
      {"passkey beyond int", true, true, PasskeyReq("99999999999"), Reply::kError, "stoi"},
      {"passkey 1000000", true, true, PasskeyReq("1000000"), Reply::kError, "Passkey must be a number from 0 to 999999"},
      {"passkey -1", true, true, PasskeyReq("-1"), Reply::kError, "Passkey must be a number from 0 to 999999"},
      {"cancel", true, true, req([](Request& r) { r.mutable_passkeycancel(); }), Reply::kOk, ""},
      {"disconnect", true, true, req([](Request& r) { r.mutable_disconnect()->set_forget_pairing(true); }), Reply::kOk,
       ""},
      {"clear bonding", false, false, req([](Request& r) { r.mutable_clearbondingall(); }), Reply::kOk, ""},
      {"none set", false, false, Request(), Reply::kOk, ""},
  };
  // One dispatcher, adapter and role serve all the rows, so their effects add up and are checked
  // once after the loop. A new row that succeeds may change those totals.
  for (const auto& r : rows) {
    d.adapter = r.withAdapter ? &adapter : nullptr;
    d.role = r.withRole ? &role : nullptr;
    const Reply rep = d.HandleRequest(r.request);
    EXPECT_EQ(rep.msg_case(), r.want) << r.what;
    if (r.want == Reply::kError) {
      EXPECT_EQ(rep.error().name(), "RequestFailed") << r.what;
      EXPECT_EQ(rep.error().message(), r.error) << r.what;
    }
  }
  // Only two passkey rows get this far. "  000042xyz" is read as 42, since std::stoi skips leading
  // blanks and stops at the first character that is no digit. 99999999999 does not fit an int, so
  // stoi itself throws, while 1000000 and -1 convert and then fail the range check.
  EXPECT_EQ(role.passkeys, (std::vector<uint32_t>{123456, 42}));
  EXPECT_EQ(role.cancels, 1);
  EXPECT_EQ(role.removes, 1);
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(adapter.powered);

  // The last rows left both pointers null, so they are set again. The adapter is still powered
  // from the enable row, because the disable row ran without an adapter.
  d.adapter = &adapter;
  Request status;
  status.mutable_status();
  EXPECT_TRUE(d.HandleRequest(status).status().enabled());
  Request list;
  list.mutable_getdevices();
  d.role = &role;
  // Copied, not bound by reference: the Reply is a temporary that is gone when this statement
  // ends.
  const auto devices = d.HandleRequest(list).getdevices().device();
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0].address(), "AA");
}

TEST(Requests, FramesThatAreNoRequestAndAClientsKill) {
  RequestDispatcher d;
  // Read as protobuf, the K of "KILL" opens a group that the three bytes behind it cannot
  // complete, and the 0xff bytes form a number that does not end. Zero bytes, however, are a valid
  // message with no field set, answered like the "none set" request above.
  struct Row {
    const char* what;
    std::string frame;
    Reply::MsgCase want;
  } rows[] = {
      {"KILL", "KILL", Reply::kError},
      {"garbage", std::string("\xff\xff\xff", 3), Reply::kError},
      {"empty", "", Reply::kOk},
  };
  for (const auto& r : rows) {
    Reply rep;
    ASSERT_TRUE(rep.ParseFromString(d.HandleFrame(r.frame.data(), r.frame.size()))) << r.what;
    EXPECT_EQ(rep.msg_case(), r.want) << r.what;
    if (r.want == Reply::kError) {
      EXPECT_EQ(rep.error().name(), "InvalidRequest");
      EXPECT_EQ(rep.error().message(), "Invalid or unsupported Request message");
    }
  }
}

// ---------------------------------------------------------------- bonding

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/bt_bond_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// lstat looks at the entry itself, not at what a link points to. The mask strips the file type and
// leaves the permission bits, so the result compares directly with 0700 or 0600.
mode_t Mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
// Paths are relative to root, so the expected set can be written without the random name of the
// temporary directory.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}
}  // namespace

TEST(Bonding, CopyKeepsInfoAttributesAndDirectoriesButCacheWithPrivateModes) {
  TempDir t;
  const fs::path src = t.path / "var", dst = t.path / "config" / "bluetooth";
  // Only the parent is created; the copy's own top directory is left for Save to make, since its
  // mode is checked below.
  fs::create_directories(dst.parent_path());
  WriteFile(src / "00:01:02:03:04:05" / "settings", "s");
  WriteFile(src / "00:01:02:03:04:05" / "AA:BB" / "info", "[LinkKey]\nKey=secret\n");
  WriteFile(src / "00:01:02:03:04:05" / "AA:BB" / "attributes", "attr");
  WriteFile(src / "00:01:02:03:04:05" / "cache" / "info", "cached");
  fs::create_directories(src / "00:01:02:03:04:05" / "empty");
  fs::create_symlink(src / "00:01:02:03:04:05" / "AA:BB" / "info", src / "00:01:02:03:04:05" / "info");
  BondingStore store(src.string(), dst.string());
  ASSERT_TRUE(store.Save());
  // Missing on purpose are the settings file, the cache directory with the info inside it, and the
  // symbolic link, which is left out although it is named info. The empty directory is kept.
  EXPECT_EQ(Tree(dst), (std::set<std::string>{"00:01:02:03:04:05", "00:01:02:03:04:05/AA:BB",
                                              "00:01:02:03:04:05/AA:BB/info", "00:01:02:03:04:05/AA:BB/attributes",
                                              "00:01:02:03:04:05/empty"}));
  EXPECT_EQ(ReadFile(dst / "00:01:02:03:04:05" / "AA:BB" / "info"), "[LinkKey]\nKey=secret\n");
  // The copied info files hold link keys, so just the owner may enter the directories or read the
  // files.
  EXPECT_EQ(Mode(dst), 0700u);
  EXPECT_EQ(Mode(dst / "00:01:02:03:04:05"), 0700u);
  EXPECT_EQ(Mode(dst / "00:01:02:03:04:05" / "AA:BB" / "info"), 0600u);
  EXPECT_EQ(Mode(dst / "00:01:02:03:04:05" / "AA:BB" / "attributes"), 0600u);

  store.Clear();
  EXPECT_FALSE(fs::exists(dst));
  // Saving after Clear has to work from nothing, as the whole destination directory is gone.
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(fs::exists(dst / "00:01:02:03:04:05" / "AA:BB" / "info"));
}

// The calls that make a copy durable and put it in place, as this process
// makes them: defined here, they stand in for the C library's and pass each
// call on to the kernel; while a test listens each is noted with its path
// (an fsync by the path of what it syncs).
namespace {
// The replaced calls below serve the whole process, so a thread other than the test's may enter
// them while a test starts or stops listening.
std::mutex fileCallsMtx;
std::vector<std::pair<std::string, std::string>>* fileCalls = nullptr;
void NoteCall(const char* call, const std::string& path) {
  std::lock_guard<std::mutex> lk(fileCallsMtx);
  if (fileCalls) fileCalls->emplace_back(call, path);
}
// Asks the kernel for the path behind a descriptor through its link in /proc. readlink adds no
// terminating zero, hence the string is built with the length. Failure gives an empty path, which
// matches nothing the test looks for.
std::string FdPath(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}
// Records calls for as long as it lives. It stores a pointer to the test's vector, so the vector
// must be declared first and thereby destroyed later.
struct ListenToFileCalls {
  explicit ListenToFileCalls(std::vector<std::pair<std::string, std::string>>& calls) {
    std::lock_guard<std::mutex> lk(fileCallsMtx);
    fileCalls = &calls;
  }
  ~ListenToFileCalls() {
    std::lock_guard<std::mutex> lk(fileCallsMtx);
    fileCalls = nullptr;
  }
};
}  // namespace

// Goes to the kernel by system call, because calling fsync here would call this very function
// again.
extern "C" int fsync(int fd) {
  NoteCall("fsync", FdPath(fd));
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int rename(const char* from, const char* to) noexcept {
  NoteCall("rename", to);
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0u));
}
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  // An exchange gets its own name, as it swaps two existing entries in one step, whereas a rename
  // puts the new entry in place and leaves nothing under the old name.
  NoteCall(flags & RENAME_EXCHANGE ? "exchange" : "rename", to);
  return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}
extern "C" int remove(const char* path) noexcept {
  NoteCall("remove", path);
  // Does what the C library's remove does: unlink for a file, and rmdir when Linux answers EISDIR
  // because the path is a directory. Any other error goes back to the caller with errno as it was
  // set.
  if (::syscall(SYS_unlink, path) == 0) return 0;
  if (errno != EISDIR) return -1;
  return static_cast<int>(::syscall(SYS_rmdir, path));
}

// Link keys survive a power cut at any moment of a save (saves run at
// hubd's stop, just before power-off): every file and folder of the new
// copy is on the medium before it takes the old one's place, and that
// swap is before anything of the old copy goes.
TEST(Bonding, TheNewCopyIsOnTheMediumBeforeTheOldOneGoes) {
  TempDir t;
  // FdPath returns paths with links resolved. If the temporary directory were reached through a
  // link, the names compared below would not match without this.
  const fs::path root = fs::canonical(t.path);
  const fs::path src = root / "var", dst = root / "config" / "bluetooth";
  fs::create_directories(dst.parent_path());
  WriteFile(src / "hci" / "AA:BB" / "info", "key a");
  WriteFile(src / "hci" / "AA:BB" / "attributes", "attr a");
  BondingStore store(src.string(), dst.string());
  std::vector<std::pair<std::string, std::string>> calls;
  const ListenToFileCalls listen(calls);
  // Position of the first matching call, or SIZE_MAX if there was none. A missing fsync is thus
  // larger than any swap position and fails the "before the swap" checks without a test of its
  // own.
  auto at = [&](const std::string& call, const std::string& path) {
    const auto it = std::find(calls.begin(), calls.end(), std::make_pair(call, path));
    return it == calls.end() ? SIZE_MAX : static_cast<size_t>(it - calls.begin());
  };
  const std::string fresh = dst.string() + ".new", parent = dst.parent_path().string();
  auto firstRemovalIn = [&](const std::string& dir) {
    const auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& c) {
      // Matches the directory itself or anything below it. The added slash keeps a neighbour whose
      // name merely starts the same from counting.
      return c.first == "remove" && (c.second == dir || c.second.rfind(dir + "/", 0) == 0);
    });
    return it == calls.end() ? SIZE_MAX : static_cast<size_t>(it - calls.begin());
  };
  // The first round finds no earlier copy, so a plain rename puts the new one in place. The second
  // has one to replace and must swap the two, so that one complete copy is under the final name at
  // each moment.
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save == 0 ? "first copy" : "a copy replacing the previous one");
    if (save == 1) WriteFile(src / "hci" / "CC:DD" / "info", "key c");
    calls.clear();
    ASSERT_TRUE(store.Save());
    const size_t swap = at(save == 0 ? "rename" : "exchange", dst.string());
    ASSERT_NE(swap, SIZE_MAX) << ::testing::PrintToString(calls);
    std::vector<std::string> durable = {fresh + "/hci/AA:BB/info", fresh + "/hci/AA:BB/attributes",
                                        fresh + "/hci/AA:BB", fresh + "/hci", fresh};
    if (save == 1) durable.insert(durable.begin(), {fresh + "/hci/CC:DD/info", fresh + "/hci/CC:DD"});
    for (const auto& p : durable) EXPECT_LT(at("fsync", p), swap) << p << " " << ::testing::PrintToString(calls);
    EXPECT_LT(at("fsync", fresh + "/hci/AA:BB"), at("fsync", fresh + "/hci"));  // contents before their folder
    // Syncing the parent directory is what makes the swap itself durable. It has to follow the
    // swap and come before the first removal, or a power cut could leave the old name pointing at
    // a copy already partly deleted.
    const size_t parentSync = at("fsync", parent);
    EXPECT_NE(parentSync, SIZE_MAX) << ::testing::PrintToString(calls);
    EXPECT_GT(parentSync, swap);
    if (save == 1) {
      // The old copy, under the new copy's former name since the swap.
      EXPECT_NE(at("remove", fresh), SIZE_MAX) << ::testing::PrintToString(calls);
      // firstRemovalIn gives SIZE_MAX when nothing was removed, which would pass here; the check
      // just above rules that case out.
      EXPECT_LT(parentSync, firstRemovalIn(fresh)) << ::testing::PrintToString(calls);
    }
  }
  EXPECT_EQ(ReadFile(dst / "hci" / "CC:DD" / "info"), "key c");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(Bonding, AFailedSaveKeepsThePreviousCopy) {
  TempDir t;
  const fs::path src = t.path / "s", dst = t.path / "bluetooth";
  WriteFile(src / "hci" / "AA:BB" / "info", "old key");
  BondingStore store(src.string(), dst.string());
  ASSERT_TRUE(store.Save());

  // New pairing data whose path fits the source's tree but not the longer
  // destination name: the copy fails part-way (for root too).
  fs::path deep = src / "hci";
  // Linux allows 4095 characters in a path. The source file's path has 4090 and still fits, but
  // "bluetooth" is 8 characters longer than "s", so the copy's path would need at least 4098.
  // Being a length limit and not a permission, it also stops root.
  const size_t target = 4090;
  while (deep.string().size() + 1 + 200 + 5 < target) deep /= std::string(200, 'd');
  // Fills up to the exact length; the 1 is the slash before this part and the 5 is "/info". Here
  // the loop stops at 4045 characters, so 39 remain: 4045 + 1 + 39 + 5 = 4090.
  deep /= std::string(target - deep.string().size() - 1 - 5, 'e');
  ASSERT_EQ((deep / "info").string().size(), target);
  WriteFile(deep / "info", "new key");
  {
    kv8::LogCapture cap;
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(cap.contains("Error while saving bonding data"));
    EXPECT_TRUE(cap.contains("keeping the previous copy"));
  }
  EXPECT_EQ(ReadFile(dst / "hci" / "AA:BB" / "info"), "old key");
  // The half-made copy must be cleared away as well, not just kept from replacing the good one.
  EXPECT_FALSE(fs::exists(t.path / "bluetooth.new"));

  // A missing source is a failed save too.
  fs::remove_all(src);
  // A source that is gone must not be taken for an empty one, or the good copy would be replaced
  // by nothing.
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(ReadFile(dst / "hci" / "AA:BB" / "info"), "old key");
}

// ----------------------------------------------------------- serial port

namespace {
std::vector<size_t> Drain(zmq::socket_t& s) {
  std::vector<size_t> sizes;
  zmq::message_t m;
  while (s.recv(m, zmq::recv_flags::dontwait)) sizes.push_back(m.size());
  return sizes;
}
bool WaitReadable(zmq::socket_t& s, int ms = 5000) {
  zmq::pollitem_t it{s.handle(), 0, ZMQ_POLLIN, 0};
  // poll returns the number of ready sockets, so 1 means a message is waiting and 0 means the time
  // ran out.
  return zmq::poll(&it, 1, std::chrono::milliseconds(ms)) == 1;
}
}  // namespace

TEST(Vsp, InterfaceCutsToTheMtuAndReadsWholeMessages) {
  zmq::context_t ctx;
  lairdVSP::Channel ch(ctx, "/gatt");
  EXPECT_EQ(ch.RxEndpoint(), "inproc://lairdvsp_rx_/gatt");
  EXPECT_EQ(ch.TxEndpoint(), "inproc://lairdvsp_tx_/gatt");
  hubd::LairdVspServerInterface intf(ctx, ch, "lairdVSP-11:22:33:44:55:66");
  EXPECT_EQ(intf.TranspType(), hubd::INTF_TYPE_BT);
  EXPECT_EQ(intf.ID(), hubd::CalcLinkIDFromName("lairdVSP-11:22:33:44:55:66"));
  EXPECT_TRUE(intf.IsOpen());
  const auto polls = intf.PollableSockets();
  ASSERT_EQ(polls.size(), 2u);
  // The value 1 is ZMQ_POLLIN, so the first socket is watched for input; the second is listed with
  // no event to wait for.
  EXPECT_EQ(polls[0].pollFlags, 1);
  EXPECT_EQ(polls[1].pollFlags, 0);

  // Writes are cut into pieces of 20 bytes, the payload of the default Bluetooth LE ATT MTU of 23
  // less its 3 header bytes. So 45 gives 20, 20 and 5, and exactly 20 leaves no empty piece
  // behind. Writing 0 bytes sends nothing, which is why that row does not wait for the socket.
  struct Row {
    size_t bytes;
    std::vector<size_t> pieces;
  } rows[] = {{45, {20, 20, 5}}, {20, {20}}, {1, {1}}, {0, {}}};
  for (const auto& r : rows) {
    EXPECT_EQ(intf.Write(hubd::Bytes(r.bytes, 'x')), r.bytes);
    if (r.bytes) {
      ASSERT_TRUE(WaitReadable(ch.TxSocket()));
    }
    std::vector<size_t> got;
    while (auto piece = ch.TakeOutgoing()) got.push_back(piece->size());
    EXPECT_EQ(got, r.pieces) << r.bytes;
  }

  // The central's writes: 100 bytes whole, 0 bytes one empty message,
  // which reads as nothing (the byte behind it comes one read later).
  std::vector<bool> answers;
  for (const auto& w : {lairdVSP::Bytes(100, 'y'), lairdVSP::Bytes(), lairdVSP::Bytes{'z'}})
    ch.CentralWrote(w, [&](bool taken) { answers.push_back(taken); });
  EXPECT_EQ(answers, std::vector<bool>(3, true));
  // Deliberately smaller than the 100-byte message: Read has to resize the buffer to the message
  // and not cut it. The later resets to 10 zeros make sure an old result cannot pass for a new
  // one.
  hubd::Bytes buf(10);
  size_t n = 0;
  for (int i = 0; i < 500 && n == 0; ++i) {
    n = intf.Read(buf);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(buf, hubd::Bytes(100, 'y'));
  buf.assign(10, 0);
  EXPECT_EQ(intf.Read(buf), 0u);  // the empty message
  buf.assign(10, 0);
  EXPECT_EQ(intf.Read(buf), 1u);
  EXPECT_EQ(buf, hubd::Bytes{'z'});
  buf.assign(10, 0);
  EXPECT_EQ(intf.Read(buf), 0u);  // nothing waiting
}

TEST(Vsp, APeerThatStopsTakingGetsTheRestLater) {
  zmq::context_t ctx;
  // A small queue on both ends so "no room" comes soon.
  zmq::socket_t peer(ctx, zmq::socket_type::pull);
  // For inproc, libzmq adds the receiver's limit to the sender's, so about 1000 + 2 messages fit
  // before a send finds no room. The 1500 pieces written below exceed that.
  peer.set(zmq::sockopt::rcvhwm, 2);
  peer.bind("inproc://vsp_small_tx");
  zmq::socket_t rx(ctx, zmq::socket_type::push);
  rx.bind("inproc://vsp_small_rx");
  hubd::LairdVspBaseInterface intf(ctx, "lairdVSP-small", "inproc://vsp_small_rx", "inproc://vsp_small_tx", 20);
  // Beyond the sending side's own queue (1000 messages).
  const hubd::Bytes data(20 * 1500, 'z');
  const size_t first = intf.Write(data);
  EXPECT_LT(first, data.size());
  // Pieces are taken whole or not at all, so the count returned is a multiple of 20 and the next
  // write can go on from there without cutting a piece differently.
  EXPECT_EQ(first % 20, 0u);
  size_t total = first;
  std::vector<size_t> sizes;
  // libzmq takes the reader's "room again" notice on a later send only once
  // a moment has passed (its commands are throttled): a pause when nothing
  // moved, and a bound in time rather than in tries.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (total < data.size() && std::chrono::steady_clock::now() < end) {
    for (auto s : Drain(peer)) sizes.push_back(s);
    // Offers everything not yet taken; the return value moves the start forward, so no byte is
    // sent twice.
    const size_t n = intf.Write(hubd::Bytes(data.begin() + static_cast<long>(total), data.end()));
    total += n;
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(total, data.size());
  for (int i = 0; i < 50; ++i) {
    for (auto s : Drain(peer)) sizes.push_back(s);
    if (sizes.size() == 1500) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly 1500 pieces of 20 bytes show that nothing was lost, repeated or cut anew over all the
  // partial writes.
  EXPECT_EQ(sizes, std::vector<size_t>(1500, 20));
}

// The central's writes when the port's queue is full (nobody reads it: the
// port is held until someone listens). The port here is a PULL socket as
// the interface has; each write is a numbered piece.
namespace {
struct FullPort {
  explicit FullPort(std::chrono::milliseconds writeWait, bool withReader = true)
      : ch(ctx, "/full", writeWait), reader(ctx, zmq::socket_type::pull) {
    reader.set(zmq::sockopt::linger, 0);
    // Without this connection the channel's sending socket has no peer and therefore no queue, so
    // even the first write finds no room.
    if (withReader) reader.connect(ch.RxEndpoint());
  }
  // One piece written; its answer lands in `answers` under its number.
  void Write(int n) {
    char text[16];
    // Eight digits with leading zeros keep each piece the same size; Received turns "00000042"
    // back into 42.
    std::snprintf(text, sizeof text, "%08d", n);
    ch.CentralWrote(lairdVSP::Bytes(text, text + 8), [this, n](bool taken) { answers[n] = taken; });
  }
  // Writes pieces from `from` on until one is kept unanswered; its number.
  int Fill(int from = 0) {
    // When there is room the answer comes before CentralWrote returns, so a number without an
    // answer right after its write has been kept. The upper limit ends the loop with -1 if the
    // queue takes everything.
    for (int n = from; n < from + 100000; ++n) {
      Write(n);
      if (!answers.count(n)) return n;
    }
    return -1;
  }
  // The pieces that reached the port, in order.
  std::vector<int> Received() {
    std::vector<int> got;
    zmq::message_t m;
    while (reader.recv(m, zmq::recv_flags::dontwait)) got.push_back(std::stoi(m.to_string()));
    return got;
  }
  // Retries until nothing waits (the sender learns of room a moment after
  // the reader took), at most a few seconds.
  void RetryUntilAnswered() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ch.Waiting() && std::chrono::steady_clock::now() < end) {
      ch.Retry();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The order of these members matters. The context is created first and destroyed last, as its
  // destruction waits for its sockets to close, and the channel exists before the reader asks it
  // for its endpoint.
  zmq::context_t ctx;
  lairdVSP::Channel ch;
  zmq::socket_t reader;
  std::map<int, bool> answers;
};

// The end is not included: Range(0, 3) gives 0, 1, 2.
std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int n = from; n < to; ++n) r.push_back(n);
  return r;
}
}  // namespace

// Taken and answered while there is room; beyond, a write is kept
// unanswered, and one behind it too, until the reader makes room: then
// both are taken, in order after the rest, and nothing is lost.
TEST(Vsp, AWriteThePortHasNoRoomForWaitsAndGoesInOrder) {
  // A wait far longer than the test, so no write is refused for lack of time here.
  FullPort p(std::chrono::seconds(60));
  const int kept = p.Fill();
  ASSERT_GT(kept, 100) << "the port holds what nobody reads yet";
  ASSERT_NE(kept, -1) << "the port's queue has no bound";
  // Pieces 0 to kept - 1 were answered; kept itself is the first without an answer.
  EXPECT_EQ(p.answers.size(), static_cast<size_t>(kept));
  p.Write(kept + 1);
  // The queue is still full, so this retry must change nothing: neither write is answered or
  // dropped.
  p.ch.Retry();
  EXPECT_TRUE(p.ch.Waiting());
  EXPECT_EQ(p.answers.count(kept), 0u);
  EXPECT_EQ(p.answers.count(kept + 1), 0u);

  // Emptying the port is what makes room; the retries after it can then push both kept writes
  // through.
  std::vector<int> got = p.Received();
  p.RetryUntilAnswered();
  EXPECT_TRUE(p.answers[kept]);
  EXPECT_TRUE(p.answers[kept + 1]);
  for (int n : p.Received()) got.push_back(n);
  EXPECT_EQ(got, Range(0, kept + 2));
}

// A write kept longer than the wait is refused and dropped, and so is the
// one behind it (it must not overtake the refused one, which the central
// will write again); the central going refuses what waits at once. Without
// an interface on the port there is no room at all.
TEST(Vsp, AKeptWriteIsRefusedAfterTheWaitOrWhenTheCentralGoes) {
  struct Row {
    const char* what;
    bool reader;
    std::chrono::milliseconds wait;
    const char* drop;  // DropWaiting's reason, or none: the wait runs out
    const char* line;
  } rows[] = {
      {"wait over", true, std::chrono::milliseconds(200), nullptr,
       "[LairdVSP-Server] 2 waiting writes of the central refused: no room in time"},
      {"central gone", true, std::chrono::seconds(60), "the central went",
       "[LairdVSP-Server] 2 waiting writes of the central refused: the central went"},
      {"no interface", false, std::chrono::milliseconds(200), nullptr,
       "[LairdVSP-Server] 2 waiting writes of the central refused: no room in time"},
  };
  for (const auto& r : rows) {
    kv8::LogCapture cap;
    FullPort p(r.wait, r.reader);
    // With a reader the queue is filled until one write is kept. Without one, write 0 is kept
    // straight away, and the comma expression performs that write and yields its number.
    const int kept = r.reader ? p.Fill() : (p.Write(0), 0);
    ASSERT_NE(kept, -1) << r.what;
    p.Write(kept + 1);
    EXPECT_EQ(p.answers.count(kept), 0u) << r.what;
    if (r.drop) {
      p.ch.DropWaiting(r.drop);
    } else {
      // Time alone refuses nothing here: the 50 ms carry the test past the limit, and the Retry
      // after it is what finds the wait expired.
      std::this_thread::sleep_for(r.wait + std::chrono::milliseconds(50));
      p.ch.Retry();
    }
    EXPECT_FALSE(p.ch.Waiting()) << r.what;
    // Uses at() because operator[] would insert false for a write that was never answered, and the
    // check would pass wrongly.
    EXPECT_FALSE(p.answers.at(kept)) << r.what;
    EXPECT_FALSE(p.answers.at(kept + 1)) << r.what;
    // Both refused writes share one warning that gives their number and the reason, so the log
    // does not get a line for each.
    EXPECT_EQ(cap.texts(LOG_WARNING), std::vector<std::string>{r.line}) << r.what;
    if (r.reader) {
      EXPECT_EQ(p.Received(), Range(0, kept)) << r.what << ": refused bytes were sent";
    }
  }
}
