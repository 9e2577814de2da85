#pragma once

#include <QString>

#include <optional>

namespace tarvik::server {

// Client text on its way into the server log. A log entry starts at the
// beginning of a line with its time stamp, so nothing a client sends may
// start a line of its own: values written inside a line have their control
// characters escaped, and the further lines of an entry that spans several
// (a message text, a saved document) are indented by one blank.
class LogText {
public:
    // any thread: the value as it goes inside a log line. A backslash becomes
    // "\\", a line feed "\n", a carriage return "\r", a tab "\t", any other
    // control character (and the Unicode line and paragraph separators)
    // "\u" + four hexadecimal digits; everything else stays. None becomes
    // "null".
    static QString escape(const QString& text);
    static QString escape(const std::optional<QString>& text);

    // any thread: the entry text with a blank after every line break that
    // is followed by more text (a lone carriage return, and the characters
    // some viewers break lines at, count as breaks).
    static QString indent(const QString& text);
};

} // namespace tarvik::server
