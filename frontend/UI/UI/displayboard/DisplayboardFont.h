#pragma once

#include <array>

namespace Vt {
namespace Korvex {
namespace UI {

// Small font: 256 glyphs of 7 rows; a width of 0 draws nothing.
extern const std::array<std::array<unsigned char, 7>, 256> fontASCII5x7;
extern const std::array<int, 256> widthFontASCII5x7;
// Big digit font: character code -> glyph number, 16 glyphs of 16 rows.
extern const std::array<int, 256> indexFontASCII8x16;
extern const std::array<std::array<unsigned char, 16>, 16> fontASCII8x16;
extern const std::array<int, 16> widthFontASCII8x16;

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
