/*
 * Rewrites text one code point at a time, pairing surrogates first, and either keeps each point or
 * hands it to a replacer: a fixed mark for VisibleText, a hex escape for EscapedText.
 */
#include "visibletext.h"

namespace {

bool ShownReplaced(char32_t CodePoint) {
    // Zero-width non-joiner and joiner shape the letters beside them and break nothing.
    if (CodePoint == 0x200C || CodePoint == 0x200D)
        return false;
    switch (QChar::category(CodePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    // A lone surrogate that found no partner lands here and is replaced too.
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

// Text with each character that ShownReplaced names written by Replace instead.
template <typename TReplace> QString Rewritten(const QString& Text, TReplace Replace) {
    QString Shown;
    Shown.reserve(Text.size());
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text[I];
        char32_t CodePoint = C.unicode();
        qsizetype Length = 1;
        if (C.isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            CodePoint = QChar::surrogateToUcs4(C, Text[I + 1]);
            Length = 2;
        }
        if (ShownReplaced(CodePoint))
            Replace(Shown, CodePoint);
        else
            Shown += QStringView(Text).mid(I, Length);
        // Together with the loop's own step, this moves past both halves of a pair.
        I += Length - 1;
    }
    return Shown;
}

} // namespace

QString VisibleText(const QString& Text) {
    // Each replaced code point becomes one U+FFFD, even one written as a surrogate pair.
    return Rewritten(Text, [](QString& Shown, char32_t) { Shown += QChar(VisibleReplacement); });
}

QString EscapedText(const QString& Text) {
    return Rewritten(Text, [](QString& Shown, char32_t CodePoint) {
        int Digits = 8;
        if (CodePoint < 0x100)
            Digits = 2;
        else if (CodePoint < 0x10000)
            Digits = 4;
        Shown += QLatin1String(Digits == 2 ? "\\x" : Digits == 4 ? "\\u" : "\\U");
        Shown += QString::number(CodePoint, 16).toUpper().rightJustified(Digits, QLatin1Char('0'));
    });
}
