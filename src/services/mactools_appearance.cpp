/*
 * Answers macOS appearance queries from the desktop's colour-scheme preference and a palette
 * source the application installs, and derives accent, highlight and darkened colours.
 * ReadUserDefault produces the text that the real settings would hold; IsDarkMode and
 * SystemHighlightColor parse that text back, so a highlight colour goes through Fraction and
 * returns through ChannelOf. The palette source lives in one function-local static that
 * SetPaletteSource replaces, and its callbacks run on every query.
 */
#include "mactools_appearance.h"

#include "desktopappearance.h"

#include <algorithm>
#include <cmath>

namespace {

TPaletteSource& Palette() {
    static TPaletteSource Source;
    return Source;
}

std::optional<bool> PaletteIsDark() {
    // An empty std::function is tested first, since calling it would throw.
    return Palette().IsDark ? Palette().IsDark() : std::nullopt;
}

std::optional<TColor> PaletteHighlight() {
    return Palette().Highlight ? Palette().Highlight() : std::nullopt;
}

// An explicit desktop preference wins; with any other value the palette decides, and false when
// the palette gives nothing.
bool DarkFromDesktop() {
    switch (DesktopColorScheme()) {
    case TColorScheme::PreferDark:
        return true;
    case TColorScheme::PreferLight:
        return false;
    default:
        return PaletteIsDark().value_or(false);
    }
}

// One channel as a fraction text: enough digits that reading it back gives the same byte.
QString Fraction(int Channel) {
    // Adding half a step keeps truncation in ChannelOf on the same byte: 255 gives 1.001961, times
    // 255 is 255.5, truncated 255; 0 gives 0.001961, times 255 is 0.5, truncated 0.
    return QString::number((Channel + 0.5) / 255.0, 'f', 6);
}

// The channel of one fraction text: times 255, truncated, lowest 8 bits. Text that is not a
// number counts as 0.
int ChannelOf(const QString& Text) {
    bool Ok = false;
    const double Value = Text.toDouble(&Ok);
    if (!Ok || !std::isfinite(Value))
        return 0;
    const double Scaled = std::trunc(Value * 255.0);
    // Values outside int range give 0 instead of an undefined cast; inside it, "1.5" gives 382,
    // whose low byte is 126.
    if (Scaled < -2147483648.0 || Scaled > 2147483647.0)
        return 0;
    return static_cast<int>(Scaled) & 0xFF;
}

} // namespace

void SetPaletteSource(TPaletteSource Source) {
    Palette() = std::move(Source);
}

QString ReadUserDefault(const QString& Key) {
    if (Key == QLatin1String("AppleInterfaceStyle"))
        return DarkFromDesktop() ? QStringLiteral("Dark") : QString();
    if (Key == QLatin1String("AppleHighlightColor")) {
        const std::optional<TColor> Highlight = PaletteHighlight();
        if (!Highlight)
            return QString();
        return Fraction(RedOf(*Highlight)) + QLatin1Char(' ') + Fraction(GreenOf(*Highlight)) +
               QLatin1Char(' ') + Fraction(BlueOf(*Highlight)) + QStringLiteral(" Other");
    }
    return QString();
}

bool IsDarkMode() {
    return ReadUserDefault(QStringLiteral("AppleInterfaceStyle")).toUpper().contains(QLatin1String("DARK"));
}

TColor AccentColorOf(int AccentValue, bool Dark) {
    struct TRow {
        int Value;
        TColor Light;
        TColor DarkColor;
    };
    static const TRow Rows[] = {
        {-1, RGBToColor(142, 142, 147), RGBToColor(152, 152, 157)},
        {0, RGBToColor(255, 59, 48), RGBToColor(255, 69, 58)},
        {1, RGBToColor(255, 149, 0), RGBToColor(255, 159, 10)},
        {2, RGBToColor(255, 204, 0), RGBToColor(255, 214, 10)},
        {3, RGBToColor(40, 205, 65), RGBToColor(50, 215, 75)},
        {4, RGBToColor(0, 122, 255), RGBToColor(10, 132, 255)},
        {5, RGBToColor(175, 82, 222), RGBToColor(191, 90, 242)},
        {6, RGBToColor(255, 45, 85), RGBToColor(255, 55, 95)},
    };
    // Any value not in the table, such as the -2 used when nothing is stored, falls through to the
    // colours of row 4.
    for (const TRow& Row : Rows)
        if (Row.Value == AccentValue)
            return Dark ? Row.DarkColor : Row.Light;
    return Dark ? RGBToColor(10, 132, 255) : RGBToColor(0, 122, 255);
}

TColor SystemAccentColor() {
    if (const std::optional<TColor> Highlight = PaletteHighlight())
        return *Highlight;
    // ReadUserDefault has no answer for "AppleAccentColor", so toInt fails here and -2 picks the
    // default blue.
    bool Ok = false;
    int Value = ReadUserDefault(QStringLiteral("AppleAccentColor")).toInt(&Ok);
    if (!Ok)
        Value = -2;
    return AccentColorOf(Value, IsDarkMode());
}

TColor HighlightColorOf(const QString& Value) {
    if (Value.isEmpty())
        return RGBToColor(169, 209, 255);
    // Fields are split at single spaces and anything after the third space is ignored; a missing
    // or empty field reads as 0. For "0.5 0.25": R is "0.5" (127.5, so 127), G is "0.25" (63.75,
    // so 63), B is empty, giving 127, 63, 0.
    const qsizetype First = Value.indexOf(QLatin1Char(' '));
    const qsizetype Second = First < 0 ? -1 : Value.indexOf(QLatin1Char(' '), First + 1);
    const qsizetype Third = Second < 0 ? -1 : Value.indexOf(QLatin1Char(' '), Second + 1);
    const QString R = First < 0 ? Value : Value.left(First);
    const QString G = First < 0 ? QString() : Value.mid(First + 1, Second < 0 ? -1 : Second - First - 1);
    const QString B = Second < 0 ? QString() : Value.mid(Second + 1, Third < 0 ? -1 : Third - Second - 1);
    return RGBToColor(ChannelOf(R), ChannelOf(G), ChannelOf(B));
}

TColor SystemHighlightColor() {
    return HighlightColorOf(ReadUserDefault(QStringLiteral("AppleHighlightColor")));
}

int IfThenInt(bool Cond, int A, int B) {
    return Cond ? A : B;
}

uint8_t ClampToRange(int X, int Min, int Max) {
    // Min then Max bound X when Min <= Max; the low byte is then kept, so a range beyond 0..255
    // wraps: 300 within 0..400 gives 44.
    return static_cast<uint8_t>(std::max(std::min(X, Max), Min) & 0xFF);
}

uint8_t ClampByte(int X) {
    return ClampToRange(X, 0, 255);
}

TColor DarkenColor(TColor Color, uint8_t Percent) {
    const auto Darken = [Percent](int Channel) {
        // lround rounds half away from zero: 255 at 10 percent loses 25.5, rounded to 26, leaving
        // 229. A Percent above 100 goes below zero and ClampByte brings it back to 0.
        const int Amount = static_cast<int>(std::lround(double(Channel) * double(Percent) / 100.0));
        return ClampByte(Channel - Amount);
    };
    return RGBToColor(Darken(RedOf(Color)), Darken(GreenOf(Color)), Darken(BlueOf(Color)));
}
