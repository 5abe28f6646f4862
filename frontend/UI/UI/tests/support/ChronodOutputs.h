// chronod for the facade's output tests: answers every request (or stays
// silent while held) and lists the output and filter requests in order, as
// short texts ("SetOutputTriggerTime 5", "SetPIO 3 7 0", "ClearPIO 0 3 0",
// "SetNoiseFilter start 200 lap 0").
#pragma once

#include "RepDouble.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"

#include <string>
#include <vector>

namespace rt {

class ChronodOutputs
{
public:
    ChronodOutputs()
        : rep([](const RepRequest&) {
              TuMessages::RPCSimpleResp ok;
              return std::make_pair(std::string("RPCSimpleResp"), ok.SerializeAsString());
          })
    {
    }
    // No publisher behind the event address: the facade's clients only ask.
    kv8zmq::Address address() const { return kv8zmq::Address{rep.endpoint(), "tcp://127.0.0.1:7"}; }

    std::vector<std::string> outputs() const
    {
        std::vector<std::string> out;
        for (const auto& r : rep.requests()) {
            const std::string text = describe(r);
            if (!text.empty())
                out.push_back(text);
        }
        return out;
    }
    static std::string describe(const RepRequest& r)
    {
        if (r.name == "SetOutputTriggerTime") {
            TuMessages::SetOutputTriggerTime m;
            m.ParseFromString(r.payload);
            return r.name + " " + std::to_string(m.trigger_time());
        }
        if (r.name == "SetPIO" || r.name == "ClearPIO") {
            TuMessages::SetPIO m;  // ClearPIO has the same fields
            m.ParseFromString(r.payload);
            return r.name + " " + std::to_string(m.digio_direction()) + " " + std::to_string(m.digio_out()) + " " +
                   std::to_string(m.nios_outputs());
        }
        if (r.name == "SetNoiseFilter") {
            TuMessages::SetNoiseFilter m;
            m.ParseFromString(r.payload);
            const bool start = m.mask() & TuMessages::NOISE_FILTER_MASK_START;
            const bool lap = m.mask() & TuMessages::NOISE_FILTER_MASK_LAP;
            return r.name + " start " + std::to_string(start ? m.start_evt_filter_time() : 0) + " lap " +
                   std::to_string(lap ? m.lap_evt_filter_time() : 0);
        }
        return {};
    }

    RepDouble rep;
};

}  // namespace rt
