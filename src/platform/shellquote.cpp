/*
 * Quotes, escapes, trims and checks texts bound for a POSIX shell, a script's string literal or an
 * outside tool's operand list; each function works on its argument alone.
 */
#include "shellquote.h"

QString ShellQuote(const QString& Text) {
    QString Result = Text;
    // Example: it's becomes 'it'\''s', which the shell reads back as it's.
    Result.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + Result + QLatin1Char('\'');
}

QString EscapeForQuotedLiteral(const QString& Text) {
    QString Result;
    Result.reserve(Text.size() + 8);
    for (const QChar C : Text) {
        if (C == QLatin1Char('\\') || C == QLatin1Char('"'))
            Result += QLatin1Char('\\');
        Result += C;
    }
    return Result;
}

bool HasControlCharacter(const QString& Text) {
    for (const QChar C : Text)
        if (C.unicode() < 32 || C.unicode() == 127)
            return true;
    return false;
}

bool IsSafeOperand(const QString& Text) {
    // A leading '-' would be read as an option; an empty text passes.
    return !Text.startsWith(QLatin1Char('-')) && !HasControlCharacter(Text);
}

QString TrimControlCharacters(const QString& Text) {
    qsizetype Start = 0;
    qsizetype End = Text.size();
    // Trims code 32 and below, so a blank counts here, while 127 does not, unlike
    // HasControlCharacter.
    while (Start < End && Text[Start].unicode() <= 32)
        ++Start;
    while (End > Start && Text[End - 1].unicode() <= 32)
        --End;
    return Text.mid(Start, End - Start);
}
