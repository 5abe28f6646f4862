// Any bytes as a synchronisation frame, against a recording device that
// starts in either mode: the readers and the handler never crash, a reply
// is one of the two kinds, and the clock never leaves 2000 to 2100.
#include "RecordingDevice.h"
#include "SyncFrame.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Vt::Korvex::UI::links::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string frame(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < 40; ++i) {
        (void)getUInt8(frame, i);
        (void)getUInt16(frame, i);
        (void)getUInt32(frame, i);
        (void)getInt64(frame, i);
        (void)getString(frame, i, 4);
    }
    for (int setup = 0; setup < 4; ++setup) {
        RecordingDevice device;
        device.mode = setup & 1;
        if (setup & 2)
            device.listed[7] = 12345;
        const std::string reply = handleFrame(device, 7, frame);
        if (!reply.empty() && reply != setReply() && (reply.size() != 84 || !checkData(reply)))
            std::abort();
        if (!reply.empty() && !checkData(frame))
            std::abort();
        if (device.now < MIN_CLOCK_TICKS || device.now >= MAX_CLOCK_TICKS)
            std::abort();
        if (!device.shifts.empty() && !(setup & 2))
            std::abort();
    }
    return 0;
}
