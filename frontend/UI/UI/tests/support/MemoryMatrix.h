// The LED matrix of tests that run whole application objects: it takes
// every picture, so no test needs the timing unit's device.
#pragma once

#include "Displayboard.h"
#include "bizdisplayboard.h"

#include <memory>

namespace uitest {

class MemoryMatrix : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override { return true; }
};

// Every application object of the test binary draws into one.
inline bool installMemoryMatrix()
{
    Vt::Korvex::UI::Displayboard::setSinkFactory([] { return std::make_unique<MemoryMatrix>(); });
    return true;
}

}  // namespace uitest
