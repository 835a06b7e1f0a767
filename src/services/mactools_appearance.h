#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Colours are 24-bit RGB values with red in the lowest byte, then green, then blue.
using TColor = uint32_t;

constexpr TColor RGBToColor(int R, int G, int B) {
    return TColor(R & 0xFF) | (TColor(G & 0xFF) << 8) | (TColor(B & 0xFF) << 16);
}
constexpr int RedOf(TColor Color) {
    return int(Color & 0xFF);
}
constexpr int GreenOf(TColor Color) {
    return int((Color >> 8) & 0xFF);
}
constexpr int BlueOf(TColor Color) {
    return int((Color >> 16) & 0xFF);
}

// What the application's widget palette says; the application installs it at start (this
// library sees no widgets). Either part may be empty.
struct TPaletteSource {
    // True when the palette's window colour is dark.
    std::function<std::optional<bool>()> IsDark;
    // The palette's highlight (selection) colour.
    std::function<std::optional<TColor>()> Highlight;
};
void SetPaletteSource(TPaletteSource Source);

// The user's appearance settings by their macOS names: "AppleInterfaceStyle" ("Dark" in dark
// mode), "AppleHighlightColor" (three fractions and a name), "AppleAccentColor" (not kept on this
// system: ''). '' for any other key.
QString ReadUserDefault(const QString& Key);

// Dark mode: the desktop's colour-scheme preference, else the palette's lightness.
bool IsDarkMode();
// The accent colour: the palette's highlight, else the accent table's colour for the stored
// value (blue when there is none).
TColor SystemAccentColor();
// The highlight colour from the "AppleHighlightColor" text; RGB 169, 209, 255 when there is none.
TColor SystemHighlightColor();

// The accent table: the colour for a stored accent value (-1 graphite ... 6 pink, else blue).
TColor AccentColorOf(int AccentValue, bool Dark);
// The colour of an "AppleHighlightColor" text ("r g b [name]", fractions of 1).
TColor HighlightColorOf(const QString& Value);

int IfThenInt(bool Cond, int A, int B);
uint8_t ClampToRange(int X, int Min, int Max);
uint8_t ClampByte(int X);
// Each channel less Percent percent of itself, rounded half away from zero.
TColor DarkenColor(TColor Color, uint8_t Percent);
