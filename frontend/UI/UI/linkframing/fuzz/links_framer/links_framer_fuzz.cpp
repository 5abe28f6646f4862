// Bytes with time gaps into one framer, whole or an item at a time: frames
// stay within their caps and every item is of a known kind.
#include "LinkFramer.h"

#include <cstdint>
#include <cstdlib>

using namespace Vt::Korvex::UI::links;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // First byte: Bluetooth or not. Then records of [gap, length, bytes].
    LinkFramer framer(data[0] & 1 ? LinkFramer::BLUETOOTH_TIMEOUT_MS : LinkFramer::TIMEOUT_MS);
    FramerOutput out;
    std::int64_t now = 0;
    std::size_t i = 1;
    while (i + 2 <= size) {
        now += static_cast<std::int64_t>(data[i]) * 20;  // up to 5.1 s
        std::size_t length = data[i + 1];
        i += 2;
        if (length > size - i)
            length = size - i;
        if (data[i - 2] & 1)
            framer.poll(now, out);
        // Odd lengths are fed an item at a time, as the command thread does
        // when a link may have only so much waiting: every byte is taken in
        // the end, each call stopping at most two items further.
        const char* bytes = reinterpret_cast<const char*>(data + i);
        if (length & 1) {
            for (std::size_t at = 0; at < length;) {
                const std::size_t before = out.size();
                const std::size_t took = framer.feed(bytes + at, length - at, now, out, 1);
                if (took > length - at || out.size() - before > 2 || (took == 0 && out.size() == before))
                    std::abort();
                at += took;
            }
        } else if (framer.feed(bytes, length, now, out) != length) {
            std::abort();
        }
        i += length;
        for (const auto& item : out) {
            switch (item.kind) {
            case FramerItem::Json:
                if (item.bytes.empty() || item.bytes.size() > LinkFramer::MAX_TAB_FRAME ||
                    item.bytes.find('\0') != std::string::npos)
                    std::abort();
                break;
            case FramerItem::DisplayText:
                if (item.bytes.size() > LinkFramer::MAX_DISPLAY_TEXT)
                    std::abort();
                break;
            case FramerItem::Sync:
                if (item.bytes.size() > LinkFramer::MAX_SYNC_FRAME || item.bytes.front() != '$' ||
                    item.bytes.back() != '\r')
                    std::abort();
                break;
            case FramerItem::TimedOut:
            case FramerItem::TooLong:
                break;
            default:
                std::abort();
            }
        }
        out.clear();
        if (framer.pending() > LinkFramer::MAX_TAB_FRAME)
            std::abort();
    }
    return 0;
}
