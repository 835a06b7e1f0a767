#pragma once

#include <QString>

// Text that came from the network (a network name, a share name, a host name), made fit to be
// shown in a list: every character that is invisible or that rearranges or breaks the text around
// it (control characters, line and paragraph separators, direction overrides and other format
// characters) is shown as U+FFFD, so that one entry can neither look like another nor like two.
// The joiners that emoji and some scripts need stay.
QString VisibleText(const QString& Text);

// The character that stands in for each of them.
inline constexpr char16_t VisibleReplacement = u'\uFFFD';

// The same characters written as escapes instead ("\x0A" for a line feed, "\u202E"), for text
// from outside that goes into a report of lines (a mount's source name, which any user may choose):
// it stays on its line, cannot start lines of its own, and what it holds can still be read.
QString EscapedText(const QString& Text);
