/*
 * Exercises FontManager's measuring, loading, drawing and decimal formatting against Qt's own font
 * machinery. The free tests measure fonts built directly with sans(), while FontLoadingTest copies
 * TrueType files from the system font directory into the fixture's directory and loads them by
 * relative name. That lets loadFont's disk, packaged-resource and owner lookups all be reached.
 * Several tests paint into transparent ARGB images and read back the inked pixels, then compare
 * them with the widths, ascents and descents FontManager reports. Global state is set anew for
 * each case that needs it: the debug level, the packed flag, the application font and the default
 * locale.
 */
#include "kelvo/gfx/FontManager.h"

#include "kelvo/util/Debugger.h"
#include "support/BaseDirectoryTest.h"
#include "support/CapturedOutput.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using libs::kelvo::gfx::FontManager;
using libs::kelvo::util::Debugger;

namespace {

// Builds a font from family and point size without going through FontManager. Later tests use it
// as a font the manager never loaded, to reach drawString's plain QPainter path.
QFont sans(int points)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(points);
    return font;
}

// The columns that drawing the text at x 0 inks on an ARGB image.
std::pair<int, int> inkedColumns(const QFont& font, const QString& text)
{
    // The 600 x 100 canvas with its baseline at y 70 leaves room for the 24-point text. Ink beyond
    // the right edge would go uncounted and under-report the last column.
    QImage image(600, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(0, 70), text);
    painter.end();
    // The starting values make an image with no ink return (width, -1). The near-fill check then
    // rejects that result instead of letting it pass.
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Any nonzero alpha counts, so antialiased edge pixels also widen the range.
            if (qAlpha(image.pixel(x, y)) > 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

TEST(FontManagerTest, NothingToMeasureIsZeroWide)
{
    // A missing font, a missing text and an empty QString must each measure 0.
    EXPECT_EQ(FontManager::getStringWidth(std::nullopt, QStringLiteral("text")), 0);
    EXPECT_EQ(FontManager::getStringWidth(sans(12), std::nullopt), 0);
    EXPECT_EQ(FontManager::getStringWidth(sans(12), QString()), 0);
}

TEST(FontManagerTest, WidthIsTheAdvanceOfTheDrawnText)
{
    // The loop checks the same text at three sizes, so the tolerance below has to scale with the
    // point size.
    const QString text = QStringLiteral("Server is shutting down in 42");
    for (int points : {8, 12, 24}) {
        const QFont font = sans(points);
        const int width = FontManager::getStringWidth(font, text);
        const auto [first, last] = inkedColumns(font, text);
        // The ink lies within the advance, and nearly fills it.
        EXPECT_GE(first, 0) << points;
        EXPECT_LE(last, width) << points;
        // The lower bound allows half the point size plus 2 pixels of trailing space after the
        // last glyph. At 24 points, for example, the last inked column must be at least width -
        // 14.
        EXPECT_GE(last, width - points / 2 - 2) << points;
    }
    // A narrower result for "ii" than for "WW" shows the width comes from the glyphs and not from
    // the character count.
    EXPECT_LT(FontManager::getStringWidth(sans(12), QStringLiteral("ii")),
              FontManager::getStringWidth(sans(12), QStringLiteral("WW")));
}

TEST(FontManagerTest, MeasuresFromSeveralThreadsDoNotMix)
{
    const QString text = QStringLiteral("Clients: 128 / 256");
    // The expected widths for sizes 6 to 13 are measured serially first. Those serial results are
    // the reference the threads must reproduce.
    std::vector<int> expected;
    for (int points = 6; points < 14; ++points)
        expected.push_back(FontManager::getStringWidth(sans(points), text));

    // Each thread increments only its own slot, so the vector needs no lock. The counts are read
    // only after every join.
    std::vector<int> mismatches(expected.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The index is captured by value because the loop variable moves on. The other references
        // stay valid because all threads are joined before this scope ends.
        threads.emplace_back([&, i] {
            const QFont font = sans(static_cast<int>(i) + 6);
            for (int round = 0; round < 200; ++round)
                if (FontManager::getStringWidth(font, text) != expected[i])
                    ++mismatches[i];
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Any nonzero count means a thread got a width belonging to another size. That would show
    // measurements mixing across threads.
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

// The count of measured characters that growth tests read: only this
// thread's measures add to it, by their length.
TEST(FontManagerTest, MeasuredLengthCountsTheCharactersThisThreadMeasured)
{
    // The count is read as a difference, so measures made by earlier tests do not matter.
    const int64_t before = FontManager::getMeasuredLength();
    FontManager::getStringWidth(sans(12), QStringLiteral("abc"));
    // The empty string adds nothing, so the total grows by exactly 3 from "abc".
    FontManager::getStringWidth(sans(12), QString());
    EXPECT_EQ(FontManager::getMeasuredLength() - before, 3);
    // The other thread measures nine characters and is joined before the second read. The
    // unchanged difference shows the count is kept per thread.
    std::thread([] { FontManager::getStringWidth(sans(12), QStringLiteral("elsewhere")); }).join();
    EXPECT_EQ(FontManager::getMeasuredLength() - before, 3);
}

// The fonts of fonts-dejavu-core; the test build packages the mono one as
// "fonts/packed.ttf".
const QString FONTS = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

// load() copies the named system font into fonts/ only when it is missing, then calls loadFont
// with the relative name. The tests therefore rely on loadFont resolving names against the
// fixture's directory.
class FontLoadingTest : public kelvo_test::BaseDirectoryTest {
protected:
    // Copies one of the system's fonts under the base directory.
    void copyFont(const QString& system, const QString& name)
    {
        // The parent directory must exist before copying, because QFile::copy creates no
        // directories.
        QDir(dir_.path()).mkpath(QFileInfo(dir_.filePath(name)).path());
        // An ASSERT in a void helper returns only from the helper. The calling test then carries
        // on with the font absent.
        ASSERT_TRUE(QFile::copy(FONTS + system, dir_.filePath(name))) << system.toStdString();
    }

    std::optional<QFont> load(const QString& system, int style, double size)
    {
        const QString name = QStringLiteral("fonts/") + system;
        // The copy is skipped when the file already exists, because QFile::copy refuses to
        // overwrite an existing file.
        if (!QFile::exists(dir_.filePath(name)))
            copyFont(system, name);
        return FontManager::loadFont(name, style, size);
    }
};

TEST(FontManagerTest, NoFontMeasuresZero)
{
    // Every metric of an absent font is 0, mirroring getStringWidth.
    EXPECT_EQ(FontManager::getAscent(std::nullopt), 0);
    EXPECT_EQ(FontManager::getDescent(std::nullopt), 0);
    EXPECT_EQ(FontManager::getBaseHeight(std::nullopt), 0);
    EXPECT_EQ(FontManager::getMaxHeight(std::nullopt), 0);
    EXPECT_EQ(FontManager::getCharWidth(std::nullopt, u'W'), 0);
}

TEST_F(FontLoadingTest, BaseHeightAndDescentMakeTheMaximumHeight)
{
    // QFont() is the application's default font, so the invariant also covers a font from neither
    // sans() nor loadFont.
    std::vector<QFont> fonts = {sans(8), sans(12), sans(24), QFont()};
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSansMono.ttf"})
        for (double size : {7.0, 13.0, 40.0})
            fonts.push_back(*load(QString::fromLatin1(file), FontManager::PLAIN, size));
    for (const QFont& font : fonts) {
        const QString name = font.family() + QStringLiteral(" ") + font.toString();
        const int ascent = FontManager::getAscent(font);
        const int descent = FontManager::getDescent(font);
        EXPECT_GT(ascent, 0) << name.toStdString();
        EXPECT_GT(descent, 0) << name.toStdString();
        // Maximum height is exactly base height plus descent. It may exceed ascent plus descent,
        // which leaves room for leading.
        EXPECT_EQ(FontManager::getBaseHeight(font) + descent, FontManager::getMaxHeight(font)) << name.toStdString();
        EXPECT_GE(FontManager::getMaxHeight(font), ascent + descent) << name.toStdString();
    }
}

TEST_F(FontLoadingTest, LoadedSizesArePixelsOnEverySurface)
{
    const std::optional<QFont> font = load(QStringLiteral("DejaVuSans.ttf"), FontManager::PLAIN, 20);
    ASSERT_TRUE(font);
    // The size given to loadFont becomes a pixel size, so 20 yields pixelSize 20 rather than 20
    // points.
    EXPECT_EQ(font->pixelSize(), 20);
    EXPECT_EQ(QFontInfo(*font).family(), QStringLiteral("DejaVu Sans"));
    const QString text = QStringLiteral("Hello, world");
    // Each dpi becomes dots per metre; for example, 96 / 0.0254 ≈ 3779.53, which rounds to 3780.
    // Because the font is pixel-sized, metrics on every such surface must match FontManager's.
    for (int dpi : {72, 96, 300}) {
        QImage surface(1, 1, QImage::Format_ARGB32);
        surface.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
        surface.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
        const QFontMetrics there(*font, &surface);
        EXPECT_EQ(there.ascent(), FontManager::getAscent(font)) << dpi;
        EXPECT_EQ(there.horizontalAdvance(text), FontManager::getStringWidth(font, text)) << dpi;
    }
    // DejaVu Sans rises 0.93 em and falls 0.24 em.
    EXPECT_NEAR(FontManager::getAscent(font), 19, 1);
    // 0.24 em at 20 pixels is 4.8, so the descent must be 5 give or take 1. Likewise 0.93 × 20 =
    // 18.6 gives the ascent of about 19.
    EXPECT_NEAR(FontManager::getDescent(font), 5, 1);
}

TEST_F(FontLoadingTest, FractionalSizesMeasureBetweenTheWholeOnes)
{
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
    // This lambda shadows the free sans() and loads from a file, so fractional sizes actually
    // reach loadFont.
    const auto sans = [&](double size) { return load(QStringLiteral("DejaVuSans.ttf"), FontManager::PLAIN, size); };
    const std::optional<QFont> twelve = sans(12);
    const std::optional<QFont> half = sans(12.5);
    const std::optional<QFont> thirteen = sans(13);
    ASSERT_TRUE(twelve && half && thirteen);
    const int below = FontManager::getStringWidth(twelve, text);
    const int above = FontManager::getStringWidth(thirteen, text);
    const int between = FontManager::getStringWidth(half, text);
    EXPECT_GT(between, below);
    EXPECT_LT(between, above);
    // Width grows about linearly with size, so the 12.5 width must be within 2 pixels of the
    // midpoint. Widths of 300 and 325, for example, would demand 310.5 to 314.5.
    EXPECT_NEAR(between, (below + above) / 2.0, 2);
    // Character widths are whole pixels, so neighbouring sizes may tie; only less-or-equal is
    // required.
    EXPECT_LE(FontManager::getCharWidth(twelve, u'W'), FontManager::getCharWidth(half, u'W'));
    EXPECT_LE(FontManager::getCharWidth(half, u'W'), FontManager::getCharWidth(thirteen, u'W'));
    // The height invariant also holds at a fractional size.
    EXPECT_EQ(FontManager::getBaseHeight(half) + FontManager::getDescent(half), FontManager::getMaxHeight(half));

    // Sizes a little apart stay apart, and grow with the size.
    int previous = 0;
    // Steps of 0.2 must still give strictly growing widths. That rules out snapping the size to a
    // whole number before measuring.
    for (double size : {19.2, 19.4, 19.6, 19.8}) {
        const int width = FontManager::getStringWidth(sans(size), text);
        EXPECT_GT(width, previous) << size;
        previous = width;
    }
}

// The columns and rows that drawing with drawString at (10, 40) inks.
QRect inkedBy(const QFont& font, const QString& text)
{
    // Unlike inkedColumns, this draws through FontManager::drawString, so it sees whatever that
    // method does with loaded fractional sizes.
    QImage image(700, 80, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    FontManager::drawString(&painter, 10, 40, text);
    painter.end();
    // A default QRect is null, and uniting a null rect with another gives the other. The first
    // inked pixel therefore starts the box, and no ink leaves it null.
    QRect inked;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                inked |= QRect(x, y, 1, 1);
    return inked;
}

TEST_F(FontLoadingTest, DrawStringDrawsWhatTheMeasuresSay)
{
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
    // At 24.25, ascenders rise 0.76 × 24.25 ≈ 18.4 pixels, so the top ink row must be 17 to 19
    // rows above the baseline.
    for (double size : {12.0, 12.5, 13.0, 24.25}) {
        const std::optional<QFont> font = load(QStringLiteral("DejaVuSans.ttf"), FontManager::PLAIN, size);
        ASSERT_TRUE(font) << size;
        const int width = FontManager::getStringWidth(font, text);
        const QRect inked = inkedBy(*font, text);
        // The ink starts at x, ends within the advance and nearly fills it,
        // and lies between the ascent above the baseline (y 40) and the
        // descent below it; DejaVu Sans's ascenders rise 0.76 em.
        EXPECT_GE(inked.left(), 9) << size; // antialiasing may touch the column before
        // The right edge may fall up to 3 pixels short of x + width, leaving room for trailing
        // side bearing.
        EXPECT_LE(inked.right(), 10 + width) << size;
        EXPECT_GE(inked.right(), 10 + width - 3) << size;
        EXPECT_LE(40 - inked.top(), FontManager::getAscent(font)) << size;
        // At 12.5, for example, 0.76 × 12.5 = 9.5, so the ink must start 8 to 11 rows above y 40.
        EXPECT_NEAR(40 - inked.top(), 0.76 * size, 1.5) << size;
        EXPECT_LE(inked.bottom(), 40 + FontManager::getDescent(font)) << size;
    }

    // Whole sizes and fonts the manager did not load are QPainter's own drawing.
    for (const QFont& font : {*load(QStringLiteral("DejaVuSans.ttf"), FontManager::BOLD, 14), sans(8), QFont()}) {
        QImage mine(300, 60, QImage::Format_ARGB32);
        QImage qts(300, 60, QImage::Format_ARGB32);
        mine.fill(Qt::transparent);
        qts.fill(Qt::transparent);
        QPainter a(&mine);
        a.setFont(font);
        FontManager::drawString(&a, 3, 30, text);
        a.end();
        QPainter b(&qts);
        b.setFont(font);
        b.drawText(3, 30, text);
        b.end();
        // QImage equality compares every pixel, so any shift in placement or antialiasing fails.
        EXPECT_EQ(mine, qts) << font.toString().toStdString();
    }
}

// The painter resolves its font against the application font, which desktop
// settings give a style name; a program may give it a style strategy too.
TEST_F(FontLoadingTest, DrawStringKeepsTheExactSizeWhateverTheApplicationFont)
{
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
    const std::optional<QFont> font = load(QStringLiteral("DejaVuSans.ttf"), FontManager::PLAIN, 12.5);
    ASSERT_TRUE(font);
    const int width = FontManager::getStringWidth(font, text);
    const QRect plain = inkedBy(*font, text);

    // The destructor of Restore puts back the saved font even if an ASSERT leaves early, so later
    // tests see the original application font.
    const QFont before = QGuiApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QGuiApplication::setFont(font); }
    } restore{before};
    // Each case edits a fresh copy of the saved font, not the previous case's, installs it, then
    // redraws the same loaded font.
    const auto styled = [&](auto change) {
        QFont app = before;
        change(app);
        QGuiApplication::setFont(app);
        return inkedBy(*font, text);
    };
    const std::pair<const char*, QRect> cases[] = {
        {"style name", styled([](QFont& app) { app.setStyleName(QStringLiteral("Book")); })},
        {"style strategy", styled([](QFont& app) { app.setStyleStrategy(QFont::PreferAntialias); })},
        {"both", styled([](QFont& app) {
             app.setStyleName(QStringLiteral("Regular"));
             app.setStyleStrategy(QFont::NoSubpixelAntialias);
         })},
    };
    for (const auto& [what, inked] : cases) {
        // Drawn at the exact size, as measured: the whole size 13 would ink
        // some 10 pixels wider.
        EXPECT_NEAR(inked.right() + 1 - 10, width, 1) << what;
        EXPECT_NEAR(inked.right(), plain.right(), 1) << what;
        EXPECT_NEAR(inked.top(), plain.top(), 1) << what;
    }
    // The measures themselves never depended on the application font.
    EXPECT_EQ(FontManager::getStringWidth(font, text), width);
}

TEST_F(FontLoadingTest, WidthsAreAdvances)
{
    const std::optional<QFont> mono = load(QStringLiteral("DejaVuSansMono.ttf"), FontManager::PLAIN, 16);
    ASSERT_TRUE(mono);
    // The monospace face gives every character the same rounded cell, so 'M' and 'i' must match.
    const int cell = FontManager::getCharWidth(mono, u'M');
    EXPECT_GT(cell, 5);
    EXPECT_EQ(FontManager::getCharWidth(mono, u'i'), cell);
    // Glyphs are placed at their fractional advances, as drawing places them,
    // so a text is within half a pixel per character of the rounded cells.
    const int six = FontManager::getStringWidth(mono, QStringLiteral("iiiMMM"));
    EXPECT_EQ(six, FontManager::getStringWidth(mono, QStringLiteral("MMMMMM")));
    // Six characters at most half a pixel each allows a difference of up to 3 from six rounded
    // cells.
    EXPECT_LE(std::abs(six - 6 * cell), 3);
    EXPECT_GT(six, 5 * cell);
    // An empty literal, which is not a null QString, still measures 0.
    EXPECT_EQ(FontManager::getStringWidth(mono, QStringLiteral("")), 0);

    const std::optional<QFont> proportional = load(QStringLiteral("DejaVuSans.ttf"), FontManager::PLAIN, 16);
    // In the proportional face, 'i' must come out narrower than 'M'.
    EXPECT_LT(FontManager::getCharWidth(proportional, u'i'), FontManager::getCharWidth(proportional, u'M'));
}

TEST_F(FontLoadingTest, StyleBitsAddToTheFacesOwnStyle)
{
    struct Case {
        const char* file;
        int style;
        bool bold, italic;
    };
    // PLAIN, BOLD and ITALIC are bits, so BOLD | ITALIC asks for both.
    const Case cases[] = {
        {"DejaVuSans.ttf", FontManager::PLAIN, false, false},
        {"DejaVuSans.ttf", FontManager::BOLD, true, false},
        {"DejaVuSans.ttf", FontManager::ITALIC, false, true},
        {"DejaVuSans.ttf", FontManager::BOLD | FontManager::ITALIC, true, true},
        // A bold face is bold whatever the style asks.
        {"DejaVuSans-Bold.ttf", FontManager::PLAIN, true, false},
        {"DejaVuSans-Bold.ttf", FontManager::ITALIC, true, true},
    };
    for (const Case& c : cases) {
        const std::optional<QFont> font = load(QString::fromLatin1(c.file), c.style, 14);
        ASSERT_TRUE(font) << c.file;
        // The style prints as its integer bit combination, which identifies the case on failure.
        EXPECT_EQ(font->bold(), c.bold) << c.file << " " << c.style;
        EXPECT_EQ(font->italic(), c.italic) << c.file << " " << c.style;
    }
    // The bold face is wider than the plain one.
    const QString text = QStringLiteral("Bold text is wider");
    // The bold face loaded with PLAIN must measure wider than the regular face at the same size.
    EXPECT_GT(FontManager::getStringWidth(load(QStringLiteral("DejaVuSans-Bold.ttf"), FontManager::PLAIN, 14), text),
              FontManager::getStringWidth(load(QStringLiteral("DejaVuSans.ttf"), FontManager::PLAIN, 14), text));
}

TEST_F(FontLoadingTest, FailuresGiveNoneAndATraceAtDebug)
{
    // This file has a font extension but text content, so loading must fail on the contents and
    // not on the name.
    QFile text(dir_.filePath(QStringLiteral("notes.ttf")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no font in here");
    text.close();
    copyFont(QStringLiteral("DejaVuSans.ttf"), QStringLiteral("sans.ttf"));

    struct Case {
        const char* file;
        double size;
    };
    // The cases are a missing file, a file holding no font, and sizes of zero, below zero and NaN;
    // every one must give no font.
    const Case cases[] = {
        {"missing.ttf", 12}, {"notes.ttf", 12}, {"sans.ttf", 0}, {"sans.ttf", -3}, {"sans.ttf", std::nan("")}};
    for (const Case& c : cases) {
        // At ERROR level a failed load prints nothing, while at DEBUG it prints exactly one line.
        Debugger::setDebugLevel(Debugger::ERROR);
        {
            // The braces end the quiet capture before the traced one begins, so the two outputs
            // stay apart.
            kelvo_test::CapturedOutput quiet;
            EXPECT_FALSE(FontManager::loadFont(QString::fromLatin1(c.file), FontManager::PLAIN, c.size)) << c.file;
            EXPECT_EQ(quiet.text(), QString()) << c.file;
        }
        Debugger::setDebugLevel(Debugger::DEBUG);
        kelvo_test::CapturedOutput traced;
        EXPECT_FALSE(FontManager::loadFont(QString::fromLatin1(c.file), FontManager::PLAIN, c.size)) << c.file;
        EXPECT_EQ(traced.lines().size(), 1) << c.file;
    }
}

TEST_F(FontLoadingTest, PackagedFontServesOnlyWhenPackedAndMissingOnDisk)
{
    // The mono font is packaged under this name. A serif copy on disk therefore reveals which
    // source was used.
    const QString name = QStringLiteral("fonts/packed.ttf");
    struct Case {
        bool packed, onDisk;
        std::optional<QString> family;
    };
    const Case cases[] = {
        {false, false, std::nullopt},
        {true, false, QStringLiteral("DejaVu Sans Mono")},
        {false, true, QStringLiteral("DejaVu Serif")},
        {true, true, QStringLiteral("DejaVu Serif")},
    };
    for (const Case& c : cases) {
        // The file is removed before each case, so a copy from the previous case cannot leak in.
        // Without that, copyFont would also fail.
        QFile::remove(dir_.filePath(name));
        if (c.onDisk)
            copyFont(QStringLiteral("DejaVuSerif.ttf"), name);
        // Packed alone serves the packaged mono font, and a file on disk wins whether packed or
        // not. Neither one gives no font.
        Debugger::setPacked(c.packed);
        const std::optional<QFont> font = FontManager::loadFont(name, FontManager::PLAIN, 12);
        // Comparing has_value first makes *c.family safe to read only when a font exists.
        ASSERT_EQ(font.has_value(), c.family.has_value()) << c.packed << c.onDisk;
        if (font) {
            // QFontInfo reports the family actually resolved, which tells which file was used.
            EXPECT_EQ(QFontInfo(*font).family(), *c.family) << c.packed << c.onDisk;
        }
    }
}

TEST_F(FontLoadingTest, AnOwnerPackagesFontsOfItsOwn)
{
    // The test build packages "fonts/owned.ttf" only under ":/fontowner".
    const QString name = QStringLiteral("fonts/owned.ttf");
    // With this owner root and packed set, the packaged font is found although the toolkit's own
    // lookup finds nothing. A file on disk wins in both forms.
    const QString owner = QStringLiteral(":/fontowner");
    struct Case {
        bool packed, onDisk;
        std::optional<QString> owned, toolkits;
    };
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    const QString serif = QStringLiteral("DejaVu Serif");
    const Case cases[] = {
        {true, false, mono, std::nullopt},
        {false, false, std::nullopt, std::nullopt},
        {false, true, serif, serif},
        {true, true, serif, serif},
    };
    for (const Case& c : cases) {
        QFile::remove(dir_.filePath(name));
        if (c.onDisk)
            copyFont(QStringLiteral("DejaVuSerif.ttf"), name);
        Debugger::setPacked(c.packed);
        // Absence maps to nullopt, so both results compare directly with the expected optionals.
        const auto familyOf = [](const std::optional<QFont>& font) -> std::optional<QString> {
            return font ? std::optional(QFontInfo(*font).family()) : std::nullopt;
        };
        EXPECT_EQ(familyOf(FontManager::loadFont(name, FontManager::PLAIN, 12, owner)), c.owned)
            << c.packed << c.onDisk;
        EXPECT_EQ(familyOf(FontManager::loadFont(name, FontManager::PLAIN, 12)), c.toolkits) << c.packed << c.onDisk;
    }

    // The owner form of a toolkit font, and owners that are no resource root.
    QFile::remove(dir_.filePath(name));
    Debugger::setPacked(true);
    // A trailing slash on the owner still finds the font, here in bold.
    EXPECT_TRUE(FontManager::loadFont(name, FontManager::BOLD, 12, owner + QStringLiteral("/")));
    // The toolkit's packed.ttf is not under this owner. It is found only when the owner is the
    // root ":/".
    EXPECT_FALSE(FontManager::loadFont(QStringLiteral("fonts/packed.ttf"), FontManager::PLAIN, 12, owner));
    EXPECT_TRUE(
        FontManager::loadFont(QStringLiteral("fonts/packed.ttf"), FontManager::PLAIN, 12, QStringLiteral(":/")));
    // Owners without the ":/" prefix give no font, including the empty string and a "qrc:" form.
    for (const char* notARoot : {"fontowner", "/fontowner", "", "qrc:/fontowner"})
        EXPECT_FALSE(FontManager::loadFont(name, FontManager::PLAIN, 12, QString::fromLatin1(notARoot))) << notARoot;
}

TEST(FontManagerDecimalTest, AtMostTheDigitsAskedForHalfToEven)
{
    const QLocale previous;
    // QLocale() captured the previous default first. The C locale then fixes '.' as the decimal
    // point.
    QLocale::setDefault(QLocale::c());
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    // Digits at or below zero act as one. 0.25 with 0 digits gives "0.2" by rounding the tie to
    // even, and 0.05 lies a little above 0.05 as a double, so -4 digits gives "0.1". Trailing
    // zeros are dropped (9.9999 becomes "10"), the sign of -0 is kept, no exponent is written, and
    // NaN and infinities are spelled out.
    const Case cases[] = {
        {3.14159, 2, "3.14"},
        {2.0, 3, "2"},
        {0.25, 0, "0.2"},
        {0.75, 1, "0.8"},
        {0.125, 2, "0.12"},
        {-1.5, 1, "-1.5"},
        {0.5, 1, "0.5"},
        {0.05, -4, "0.1"},
        {1234567.0, 2, "1234567"},
        {0.0, 5, "0"},
        {-0.0, 1, "-0"},
        {1.0 / 3.0, 4, "0.3333"},
        {9.9999, 3, "10"},
        {1e-7, 6, "0"},
        {1e-7, 7, "0.0000001"},
        {1e21, 1, "1000000000000000000000"},
        {std::nan(""), 2, "NaN"},
        {INFINITY, 2, "Infinity"},
        {-INFINITY, 2, "-Infinity"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FontManager::getDecimalString(c.value, c.digits), QLatin1String(c.text))
            << c.value << " " << c.digits;
    // Digits beyond a double's own change nothing.
    EXPECT_EQ(FontManager::getDecimalString(0.1, 1 << 30), FontManager::getDecimalString(0.1, 1074));

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The German locale gives a comma as decimal point and no group separator.
    EXPECT_EQ(FontManager::getDecimalString(1234.5, 2), QStringLiteral("1234,5"));
    // Restoring the previous default keeps later tests' number formatting unchanged.
    QLocale::setDefault(previous);
}

} // namespace
