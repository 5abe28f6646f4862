// A synchronisation-frame device that records what it is asked to do.
#pragma once

#include "SyncFrame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Vt {
namespace Korvex {
namespace UI {
namespace links {
namespace sync {

class RecordingDevice : public Device
{
public:
    bool mode = false;
    bool applied = false;
    std::map<std::uint32_t, std::int64_t> listed;  // link id -> recorded ticks
    std::int64_t now = 1765000000LL * 50000;       // December 2025
    std::vector<std::int64_t> shifts;
    bool shiftFails = false;
    std::vector<std::uint32_t> usedForSync;
    int gpsNone = 0;
    int afterShifts = 0;
    int appliedChanges = 0;
    std::vector<std::string> warnings;
    // Runs inside each shift, before it is made: a timing daemon that takes
    // its time.
    std::function<void()> duringShift;

    bool btSyncMode() override { return mode; }
    void setBtSyncMode(bool on) override { mode = on; }
    bool differenceApplied() override { return applied; }
    void setDifferenceApplied(bool value) override
    {
        applied = value;
        ++appliedChanges;
    }
    bool recordedTicks(std::uint32_t linkId, std::int64_t& ticks) override
    {
        auto it = listed.find(linkId);
        if (it == listed.end())
            return false;
        ticks = it->second;
        return true;
    }
    void markUsedForSync(std::uint32_t linkId) override { usedForSync.push_back(linkId); }
    void setGpsSyncNone() override { ++gpsNone; }
    std::int64_t nowTicks() override { return now; }
    bool shiftClock(std::int64_t difference) override
    {
        if (duringShift)
            duringShift();
        if (shiftFails)
            return false;
        shifts.push_back(difference);
        now += difference;
        return true;
    }
    void afterShift() override { ++afterShifts; }
    void warning(const std::string& text) override { warnings.push_back(text); }
};

}  // namespace sync
}  // namespace links
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
