// The automatic starts of a run, as the events file and the links have them:
// bib and start time, in order.
#pragma once

#include "computer_link.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace frozentest {

struct Start {
    int bib;
    long long zero;  // ticks
};

inline std::ostream& operator<<(std::ostream& out, const Start& s)
{
    return out << "bib " << s.bib << " at " << clockText(s.zero, "%H:%M:%S");
}

inline bool operator==(const Start& a, const Start& b)
{
    return a.bib == b.bib && a.zero == b.zero;
}

// The automatic start events of the event log (every file of it) at or
// after `from`, in order.
inline std::vector<Start> loggedStarts(long long from = std::numeric_limits<long long>::min())
{
    std::vector<Start> starts;
    for (const std::vector<std::string>& f : eventLogRows()) {
        tm parts{};
        if (f[5] != "1" || !strptime((f[4] + " " + f[3].substr(0, 8)).c_str(), "%d/%m/%Y %H:%M:%S", &parts))
            continue;
        const Start s{std::atoi(f[1].c_str()), static_cast<long long>(timegm(&parts)) * kTicksPerSecond};
        if (s.zero >= from)
            starts.push_back(s);
    }
    return starts;
}

// The automatic start events among a link's frames at or after `from`, in
// order.
inline std::vector<Start> sentStarts(const std::vector<std::string>& frames,
                                     long long from = std::numeric_limits<long long>::min())
{
    std::vector<Start> starts;
    for (const std::string& f : frames) {
        if (remotecmd::headerField(f, "Section") != "Event" || jsonValue(f, "IsAuto") != "true")
            continue;
        tm parts{};
        const std::string time = jsonText(f, "Time").substr(0, 8);
        if (!strptime((jsonText(f, "Date") + " " + time).c_str(), "%d/%m/%Y %H:%M:%S", &parts))
            continue;
        const Start s{std::atoi(jsonValue(f, "BibNumber").c_str()),
                      static_cast<long long>(timegm(&parts)) * kTicksPerSecond};
        if (s.zero >= from)
            starts.push_back(s);
    }
    return starts;
}

}  // namespace frozentest
