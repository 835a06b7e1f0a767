#pragma once

#include <QColor>
#include <QIcon>

// The icons of the preferences window's icon buttons. Each stands for one private-use character
// of the application's symbol font and is kept under that code point, so a button's icon is named
// the way its caption character is; the icon is drawn in the colour that the button's font would
// have had.

namespace SymbolFont {
constexpr char32_t MountShare = 0xE900;
constexpr char32_t RemoveShare = 0xE901;
constexpr char32_t AddShare = 0xE902;
constexpr char32_t ShareDown = 0xE906;
constexpr char32_t ShareUp = 0xE908;
constexpr char32_t ClearShares = 0xE90A;
constexpr char32_t SelectFolder = 0xE90C;
constexpr char32_t CopyShare = 0xE92C;
constexpr char32_t UnmountShare = 0xEA25;
constexpr char32_t SortShares = 0xEA48;
constexpr char32_t AddSeparator = 0xEA6E;
} // namespace SymbolFont

// True when the symbol font has a glyph for CodePoint.
bool HasSymbolIcon(char32_t CodePoint);
// The glyph of CodePoint drawn in Colour, PixelSize pixels square; a null icon for a code point
// without a glyph.
QIcon SymbolIcon(char32_t CodePoint, const QColor& Colour, int PixelSize);
