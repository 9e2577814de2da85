#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::util {

// SHA-1 digests of texts as 40 lower-case hexadecimal digits. A text is
// digested as one byte per character: its code when below 256, else "?".
// Every operation may be called from any thread.
class SecureHash {
public:
    SecureHash() = default;

    // None for none, and for a text holding a character beyond the 16-bit
    // range (a surrogate pair), which has no one-byte form.
    static std::optional<QString> createHash(const std::optional<QString>& text);
    // The digest of a and b interleaved character by character, the rest of
    // the longer one appended: "abc" and "12345" digest "a1b2c345".
    static std::optional<QString> createHash(const std::optional<QString>& a, const std::optional<QString>& b);
    // 40 hexadecimal digits of either case.
    static bool isSecureHash(const std::optional<QString>& text);
    // Every step-th digit (step 1 to 10) of the text's digest.
    static std::optional<QString> createDividedHash(const std::optional<QString>& text, int32_t step,
                                                    bool upper = false);
};

} // namespace libs::kelvo::util
