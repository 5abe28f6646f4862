#pragma once
// Records what the tick counter is asked to set, in place of the timing daemon.

#include "BizHW.h"

#include <QtGlobal>

#include <vector>

struct TickSetCall {
    qint64 abs;
    qint64 rel;
    bool useAbs;
};

class TickSetterRecorder
{
public:
    explicit TickSetterRecorder(bool result = true)
    {
        Vt::Korvex::BizHW::TickCounter::instance().setSetter([this, result](qint64 a, qint64 r, bool u) {
            calls.push_back({a, r, u});
            return result;
        });
    }
    ~TickSetterRecorder() { Vt::Korvex::BizHW::TickCounter::instance().setSetter({}); }

    std::vector<TickSetCall> calls;
};
