// What a remote start of the start light came to: a run on, or why none.
#pragma once

namespace Vt {
namespace Korvex {
namespace UI {

enum class SemaStart {
    Started,            // a run is on, or a manual one armed for its time
    NoSequence,         // no sequence selected, or none of the id given
    BadSequence,        // the sequence given is none the light can run
    BadMode,            // not one of the three modes
    NoStartTime,        // automatic mode without start time or date
    BadRepetitionTime,  // automatic mode: none, out of range or below the sequence's minimum
    NoListEntry,        // auto-start mode: no starting list, or no entry ahead
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
