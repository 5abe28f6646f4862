// Reads the X window dump that xwd writes (ZPixmap, 24 or 32 bits per pixel,
// true colour): enough to check a screenshot pixel by pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// Decodes a window dump in memory and gives out its pixels as 8-bit colours. load() must have
// returned true before at() or count() is used: it fills the size, the layout fields and the pixel
// bytes that both depend on. Coordinates are not checked, so the caller keeps them within width
// and height.
struct Rgb {
    int r = 0, g = 0, b = 0;
    // The tolerance is inclusive and applies to each channel by itself: with 12, a red of 100
    // matches 112 but not 113.
    bool near(const Rgb& o, int tolerance = 12) const
    {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
    }
    std::string text() const
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", r, g, b);
        return buffer;
    }
};

class XwdImage
{
public:
    int width = 0;
    int height = 0;
    std::string error;

    bool load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < 100)
            return fail("short file");
        // Header words are put together from the high byte down, so the result does not depend on
        // the host's byte order.
        auto field = [&](int index) {
            const uint8_t* p = &data[index * 4];
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t headerSize = field(0), format = field(2);
        width = static_cast<int>(field(4));
        height = static_cast<int>(field(5));
        byteOrder = field(7);
        bitsPerPixel = field(11);
        bytesPerLine = field(12);
        redMask = field(14);
        greenMask = field(15);
        blueMask = field(16);
        const uint32_t colorCount = field(19);
        if (format != 2)
            return fail("not a ZPixmap");
        if (bitsPerPixel != 32 && bitsPerPixel != 24)
            return fail("unsupported depth");
        // The colour map lies between header and pixels, 12 bytes an entry: a header of 107 bytes
        // and 256 colours put the first pixel at 107 + 3072 = 3179.
        const size_t offset = headerSize + 12u * colorCount;
        // The clamp keeps the start iterator inside the data when the offset lies past the end of
        // the file.
        pixels.assign(data.begin() + std::min(offset, data.size()), data.end());
        if (pixels.size() < size_t(bytesPerLine) * height)
            return fail("short image data");
        return true;
    }

    Rgb at(int x, int y) const
    {
        const size_t bytes = bitsPerPixel / 8;
        // Rows are stepped by bytesPerLine, not by width, because they may end in padding.
        const uint8_t* p = &pixels[size_t(y) * bytesPerLine + size_t(x) * bytes];
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= byteOrder == 0 ? uint32_t(p[i]) << (8 * i) : uint32_t(p[i]) << (8 * (bytes - 1 - i));
        return {channel(value, redMask), channel(value, greenMask), channel(value, blueMask)};
    }

    // The rectangle excludes x1 and y1; an empty or reversed one gives 0.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(const Rgb&)>& test) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += test(at(x, y)) ? 1 : 0;
        return n;
    }

private:
    bool fail(const char* why)
    {
        error = why;
        return false;
    }
    static int channel(uint32_t value, uint32_t mask)
    {
        // A zero mask has no set bit for the loop below to stop at.
        if (!mask)
            return 0;
        // Moves the channel down to bit 0: value 0x123456 with mask 0x00ff00 gives 0x3400, shifted
        // by 8 to 0x34.
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        return static_cast<int>((value & mask) >> shift) & 0xff;
    }

    uint32_t byteOrder = 0, bitsPerPixel = 0, bytesPerLine = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    std::vector<uint8_t> pixels;
};
