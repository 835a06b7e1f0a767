#pragma once

#include <QString>

// One word for a POSIX shell: the text in single quotation marks, each single mark inside it
// written as a closing mark, a backslash with a single mark, and an opening mark.
QString ShellQuote(const QString& Text);

// Text to be placed inside a double-quoted string literal of a script: each backslash and double
// quotation mark gets a backslash before it.
QString EscapeForQuotedLiteral(const QString& Text);

// The text without the characters of code 32 and below (blanks and control characters) at
// either end.
QString TrimControlCharacters(const QString& Text);

// True when the text holds a control character (below 32, or 127).
bool HasControlCharacter(const QString& Text);

// A value from a share or a message that becomes an operand of an outside tool: it must not be
// taken for an option and must not carry control characters.
bool IsSafeOperand(const QString& Text);
