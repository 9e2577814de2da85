#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace libs::kelvo::util {

// Text from outside (what a client sent, what a file held) on its way into a
// log or the diagnostics output. An entry starts at the beginning of a line,
// so nothing from outside may start a line of its own or steer the terminal
// that shows it: control characters are written as escapes, and the further
// lines of an entry that spans several are indented by one blank.
class LogText {
public:
    // What stands for a text that holds a credential.
    static inline const QString MASK = QStringLiteral("********");
    // The most characters of escaped text that an excerpt keeps.
    static constexpr qsizetype EXCERPT_LENGTH = 200;

    LogText() = delete;

    // any thread: the value as it goes inside a log line. A backslash becomes
    // "\\", a line feed "\n", a carriage return "\r", a tab "\t", any other
    // control character (and the Unicode line and paragraph separators)
    // "\u" + four hexadecimal digits; everything else stays. None becomes
    // "null".
    static QString escape(const QString& text);
    static QString escape(const std::optional<QString>& text);

    // any thread: an entry text of several lines (a message, a document) as
    // it goes into a log. Line feeds stay, with a blank after every one that
    // more text follows; tabs and a carriage return right before a line feed
    // stay too. Every other control character is written as escape() writes
    // it; backslashes stay as they are, so a document reads as it was sent.
    static QString block(const QString& text);

    // any thread: at most `limit` characters of the text escaped as by
    // escape() (an escape is never cut, nor a surrogate pair), followed, when
    // the text goes on, by " ... (" + its length + " characters)".
    static QString excerpt(QStringView text, qsizetype limit = EXCERPT_LENGTH);

    // The names under which a program's texts carry credentials (attribute
    // names, say), so that the library's own reports of a text can mask it
    // as the program's log does: none unless set. Set at start-up; any
    // thread may read them.
    static void setSecretNames(const QStringList& names);
    // any thread: whether `name` is one of them.
    static bool isSecret(QStringView name);
    // any thread: whether the text holds one of them anywhere.
    static bool namesSecret(QStringView text);
};

} // namespace libs::kelvo::util
