// Layout of an input: one operation byte, then the arguments it needs in
// little-endian order, then the rest as UTF-16 text.
#include "Displayboard.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace Vt::Korvex;
using namespace Vt::Korvex::UI;

namespace {

// Accepts each write and latch, and as an explicit sink it keeps the board from opening the LED
// device.
class NullMatrix : public BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override { return true; }
};

struct Reader {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T take()
    {
        // A short input is no error: the bytes that are left fill the low addresses and the rest
        // of the value stays zero, so later arguments become 0.
        T value{};
        const size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
    // Pairs bytes low first, so 41 00 gives "A"; an odd last byte is dropped.
    QString rest()
    {
        QString text;
        for (size_t i = 0; i + 1 < size; i += 2)
            text += QChar(static_cast<ushort>(data[i] | (data[i + 1] << 8)));
        return text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the picture left by one input is the starting point of the next.
    static Displayboard board(std::make_unique<NullMatrix>());
    Reader in{data, size};
    const uint8_t op = in.take<uint8_t>();
    const int x = in.take<int32_t>();
    const int y = in.take<int32_t>();
    const int mode = in.take<int8_t>();
    const int color = in.take<int8_t>();
    const int background = in.take<int8_t>();
    const bool flag = in.take<uint8_t>() & 1;
    const qint64 time = in.take<int64_t>();
    const QString text = in.rest();
    // The low and high bits share one byte: 0x85 is 133, 133 % 5 is 3, so showTime runs with a
    // time (0x80 set) but without a bib (0x40 clear).
    switch (op % 5) {
    case 0:
        board.drawText(x, y, text, color, background,
                       (op & 0x80) ? DisplayboardEnum::DISP_FONT_BIG : DisplayboardEnum::DISP_FONT_SMALL, flag);
        break;
    case 1:
        (void)board.measureText(text);
        break;
    case 2:
        board.showText(mode, flag, text, color);
        break;
    case 3: {
        boost::optional<qint64> t;
        if (op & 0x80)
            t = time;
        boost::optional<int> bib;
        if (op & 0x40)
            bib = x;
        board.showTime(mode, flag, t, (op & 0x20) != 0, color, bib);
        break;
    }
    default:
        board.showTimeOfDay(mode, text, flag);
        break;
    }
    board.refresh(0);
    return 0;
}
