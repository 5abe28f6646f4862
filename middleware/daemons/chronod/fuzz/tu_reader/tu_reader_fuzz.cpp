// libFuzzer over the reader's byte state machine, the frame parser and the
// frame decoding. Invariants: nothing escapes, ids are consecutive, every
// queue sees ascending ids, and splitting the bytes changes nothing.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tu_events.h"
#include "tusim/timing_unit_sim.h"

namespace {

class NullPublisher : public ProtobufEvents {
 public:
  void AddMessage(const ProtobufEventMsg&) override {}
};

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

// One reader with an observer that checks ids as they are given out.
struct Reader {
  Reader() : events(sim.SlavePath(), std::make_shared<NullPublisher>()) {
    events.NewEvent += [this](NotifierSource, std::shared_ptr<EvtQueueItem> item) {
      if (item->EventId != nextId) Broken("ids not consecutive");
      ++nextId;
      auto* e = dynamic_cast<TuMessages::EventInput*>(item->msg.get());
      if (e && e->eventid() != item->EventId) Broken("message id differs from item id");
      if (e && e->type() == TuMessages::EVTTYPE_GNSS_PULSE) item->HandleEvent = false;
    };
  }
  // Feeds the bytes, then drains the queue; returns what it held.
  std::vector<std::string> Run(const std::vector<std::string>& pieces) {
    for (const auto& p : pieces) events.Feed(p.data(), p.size());
    // An overflowing frame leaves the byte state machine outside any frame,
    // so every input starts from the same state.
    const std::string reset = "$" + std::string(TuEvents::evt_max_buffer_len + 1, 'x');
    events.Feed(reset.data(), reset.size());
    std::vector<std::string> out;
    EvtHandler& h = events.GetHandler("default_handler");
    bool first = true;
    uint32_t last = 0;
    while (auto head = h.getEvent()) {
      if (!first && head->EventId <= last) Broken("queue ids not ascending");
      first = false;
      last = head->EventId;
      out.push_back(std::string(EventName(*head)) + ":" + head->msgSerialized);
      h.clearEvent(head->EventId);
    }
    return out;
  }

  tusim::TimingUnitSim sim;
  TuEvents events;
  uint32_t nextId = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int mask = setlogmask(LOG_MASK(LOG_EMERG));
  (void)mask;
  static Reader whole;
  static Reader split;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    // The parser on its own, as if the input were one received line.
    TuParser parser;
    try {
      parser.Parse(bytes);
    } catch (const TuParserException&) {
    }
    const auto a = whole.Run({bytes});
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const auto b = split.Run({bytes.substr(0, cut), bytes.substr(cut)});
    if (a != b) Broken("splitting the bytes changed the events");
  } catch (const std::exception& e) {
    fprintf(stderr, "escaped: %s\n", e.what());
    abort();
  }
  return 0;
}
