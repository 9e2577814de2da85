/*
 * Checks SecureHash, which gives SHA-1 digests as lowercase hex text inside an optional. Text is
 * reduced to one byte per character before digesting: characters above Latin-1 count as '?', and
 * any surrogate pair makes the result empty, even when the pair lands across a block edge of a
 * long input. A two-argument form digests the two texts interleaved character by character.
 * isSecureHash accepts exactly 40 hex digits of either case, and createDividedHash keeps a spaced
 * subset of the digest's digits.
 */
#include "kelvo/util/SecureHash.h"

#include <gtest/gtest.h>

#include <optional>

using libs::kelvo::util::SecureHash;
using namespace Qt::StringLiterals;

namespace {

// A text and the hex digest expected for it.
struct Vector {
    QString text;
    QString digest;
};

// The FIPS 180 SHA-1 examples.
TEST(SecureHashTest, PublishedVectors)
{
    const Vector vectors[] = {
        {u""_s, u"da39a3ee5e6b4b0d3255bfef95601890afd80709"_s},
        {u"abc"_s, u"a9993e364706816aba3e25717850c26c9cd0d89d"_s},
        {u"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"_s, u"84983e441c3bd26ebaae4aa1f95129e5e54670f1"_s},
        {u"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"_s,
         u"a49b2446a02c645bf419f995b67091253a04a259"_s},
        {QString(1'000'000, QLatin1Char('a')), u"34aa973cd4c4daa4f61eeb2bdbad27316534016f"_s},
    };
    // Only the first 20 characters go into a failure message, which keeps the million-character
    // text out of it.
    for (const Vector& v : vectors)
        EXPECT_EQ(SecureHash::createHash(v.text), v.digest) << v.text.left(20).toStdString();
}

TEST(SecureHashTest, CharactersAboveLatin1AreDigestedAsQuestionMarks)
{
    // ISO-8859-1 bytes: "é" is the single byte 0xE9, not its UTF-8 form.
    EXPECT_EQ(SecureHash::createHash(u"caf\u00e9"_s), SecureHash::createHash(QString::fromLatin1("caf\xe9")));
    // é fits in Latin-1, so it keeps its own byte and differs from a plain e.
    EXPECT_NE(SecureHash::createHash(u"caf\u00e9"_s), SecureHash::createHash(u"cafe"_s));
    // The euro sign is outside Latin-1 and digests exactly as a literal '?'.
    EXPECT_EQ(SecureHash::createHash(u"a\u20acb"_s), SecureHash::createHash(u"a?b"_s));
    // So any two characters above Latin-1 give the same digest.
    EXPECT_EQ(SecureHash::createHash(u"a\u0100b"_s), SecureHash::createHash(u"a\u4e00b"_s));
    // A lone surrogate is one unencodable character; a pair has no one-byte form.
    EXPECT_EQ(SecureHash::createHash(u"a"_s + QChar(0xd800)), SecureHash::createHash(u"a?"_s));
    // A valid pair gives no digest at all.
    EXPECT_EQ(SecureHash::createHash(u"a\U0001F600"_s), std::nullopt);
    // Long texts are digested in blocks; a pair across a block edge is found too.
    for (qsizetype before : {16383, 16384, 40000}) {
        // The filler is all '?', so it adds nothing unencodable; with 16383 of it the pair's
        // halves sit at positions 16383 and 16384, either side of that count.
        const QString filler(before, QLatin1Char('?'));
        EXPECT_EQ(SecureHash::createHash(filler + u"\U0001F600"_s), std::nullopt) << before;
        // A high surrogate followed by an ordinary character is alone, so it counts as one '?'.
        EXPECT_EQ(SecureHash::createHash(filler + QChar(0xd83d) + u"x"_s), SecureHash::createHash(filler + u"?x"_s))
            << before;
    }
    EXPECT_EQ(SecureHash::createHash(std::optional<QString>()), std::nullopt);
}

TEST(SecureHashTest, InterleavedForm)
{
    EXPECT_EQ(SecureHash::createHash(u"e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4"_s, u"20240101T120000M000"_s),
              u"a6c24664222160bd2c038c035c420eb978a712e2"_s);
    // One character from each in turn, then the rest of the longer text: abc with 12345 gives
    // a1b2c345.
    EXPECT_EQ(SecureHash::createHash(u"abc"_s, u"12345"_s), SecureHash::createHash(u"a1b2c345"_s));
    // The first argument leads, so swapping the order gives 1a2b3c45.
    EXPECT_EQ(SecureHash::createHash(u"12345"_s, u"abc"_s), SecureHash::createHash(u"1a2b3c45"_s));
    EXPECT_EQ(SecureHash::createHash(u"ab"_s, u"xy"_s), SecureHash::createHash(u"axby"_s));
    // An empty second text leaves the first unchanged.
    EXPECT_EQ(SecureHash::createHash(u"abc"_s, u""_s), SecureHash::createHash(u"abc"_s));
    EXPECT_EQ(SecureHash::createHash(std::nullopt, u"x"_s), std::nullopt);
    EXPECT_EQ(SecureHash::createHash(u"x"_s, std::nullopt), std::nullopt);
}

TEST(SecureHashTest, IsSecureHash)
{
    const QString digest = u"a9993e364706816aba3e25717850c26c9cd0d89d"_s;
    EXPECT_TRUE(SecureHash::isSecureHash(digest));
    EXPECT_TRUE(SecureHash::isSecureHash(digest.toUpper()));
    // Case is ignored, mixed case included.
    EXPECT_TRUE(SecureHash::isSecureHash(u"A9993E364706816aba3e25717850c26c9cd0d89d"_s));
    // Absent, 39 or 41 characters, a non-hex letter, a leading space and the empty text are all
    // refused.
    const std::optional<QString> rejected[] = {
        std::nullopt,
        digest.left(39),
        digest + u"0"_s,
        u"g9993e364706816aba3e25717850c26c9cd0d89d"_s,
        u" 9993e364706816aba3e25717850c26c9cd0d89d"_s,
        QString(),
    };
    for (const auto& text : rejected)
        EXPECT_FALSE(SecureHash::isSecureHash(text)) << text.value_or(u"(none)"_s).toStdString();
}

TEST(SecureHashTest, DividedHash)
{
    const QString digest = *SecureHash::createHash(u"abc"_s);
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 1), digest);
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 1, true), digest.toUpper());
    // Divisor 3 keeps 40 / 3 = 13 digits, at 0, 3, … 36; index 39 is left out.
    QString third;
    for (int i = 0; i <= 36; i += 3)
        third += digest[i];
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 3), third);
    // 40 / 7 rounds down to 5: indices 0, 7, 14, 21 and 28, so 35 is not taken.
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 7)->size(), 5);
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 10), QString(digest[0]) + digest[10] + digest[20] + digest[30]);
    // Divisors of 0 and 11 give nothing; the cases shown accept 1 to 10.
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 0), std::nullopt);
    EXPECT_EQ(SecureHash::createDividedHash(u"abc"_s, 11), std::nullopt);
    EXPECT_EQ(SecureHash::createDividedHash(std::nullopt, 1), std::nullopt);
}

} // namespace
