/*
 * Exercises ImageManager's loading and caching, saving, creating, pixel transforms, clipping,
 * fading, scaling, volatile-image creation and hex-text encoding. The ImageManagerTest fixture
 * writes PNGs under the base directory and loads them by relative name. Its TearDown clears the
 * static gfx pointer and the volatile checks, so a registered frame loop or check from one test
 * cannot reach the next. Tests compare Image values for identity, meaning the same cached object,
 * as well as by pixel. The helpers picture() and sixColours() build exact straight-alpha pixels,
 * while rejectSome, alwaysLost and a fixed Sequencer pointer drive the volatile-image paths.
 */
#include "kelvo/gfx/ImageManager.h"

#include "kelvo/gfx/ImageFormatError.h"
#include "kelvo/util/Debugger.h"
#include "support/BaseDirectoryTest.h"
#include "support/CapturedOutput.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using libs::kelvo::gfx::Image;
using libs::kelvo::gfx::ImageFormatError;
using libs::kelvo::gfx::ImageManager;
using libs::kelvo::gfx::Sequencer;
using libs::kelvo::util::Debugger;

namespace {

// Both are fully opaque, so premultiplying leaves them unchanged.
const QRgb RED = qRgba(255, 0, 0, 255);
const QRgb GREEN = qRgba(0, 255, 0, 255);

// An image whose pixels the function gives, with exact straight-alpha values.
Image picture(int width, int height, const std::function<QRgb(int, int)>& pixel)
{
    // Format_ARGB32 stores colour and alpha exactly as given, where a premultiplied format would
    // round the colour of translucent pixels.
    auto image = std::make_shared<QImage>(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->setPixel(x, y, pixel(x, y));
    return image;
}

// A 3 x 2 image of six different colours, each translucent in its own way,
// so any moved, merged or rounded pixel shows.
Image sixColours()
{
    // Pixel (x, y) gets red 40x+7, green 100y+9, blue 33+x+y and alpha 255-37(3y+x). Pixel (2, 1),
    // for example, is (87, 109, 36, 70), and the alphas run 255, 218, 181, 144, 107 and 70 in row
    // order.
    return picture(3, 2,
                   [](int x, int y) { return qRgba(40 * x + 7, 100 * y + 9, 33 + x + y, 255 - 37 * (3 * y + x)); });
}

// The packaged resources hold "images/probe.png": an opaque red pixel, then a
// half-transparent blue one.
class ImageManagerTest : public kelvo_test::BaseDirectoryTest {
protected:
    void TearDown() override
    {
        // Leaving the static pointer set would make later createImage calls try volatile images.
        ImageManager::gfx = nullptr;
        ImageManager::setVolatileImageChecks(nullptr, nullptr);
        BaseDirectoryTest::TearDown();
    }

    // Writes a one-pixel PNG of that colour under the base directory.
    void writePicture(const QString& name, QRgb colour)
    {
        QImage picture(1, 1, QImage::Format_ARGB32);
        picture.setPixel(0, 0, colour);
        // Only "images" is created, so names in other directories need that directory to exist
        // already.
        QDir(dir_.path()).mkpath(QStringLiteral("images"));
        ASSERT_TRUE(picture.save(dir_.filePath(name), "PNG"));
    }
};

TEST_F(ImageManagerTest, ManagedImageIsLoadedOnceAndShared)
{
    writePicture(QStringLiteral("images/a.png"), RED);
    const Image first = ImageManager::loadManagedImage(QStringLiteral("images/a.png"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel(0, 0), RED);

    // The file changes on disk; the cache keeps handing out the first load.
    writePicture(QStringLiteral("images/a.png"), GREEN);
    // The cache keeps the first load per name even after the file changes on disk.
    EXPECT_EQ(ImageManager::loadManagedImage(QStringLiteral("images/a.png")), first);
    // Passing true as the second argument returns the cached image as well.
    EXPECT_EQ(ImageManager::loadManagedImage(QStringLiteral("images/a.png"), true), first);

    // Names are compared exactly.
    const Image other = ImageManager::loadManagedImage(QStringLiteral("images//a.png"));
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->pixel(0, 0), GREEN);
}

TEST_F(ImageManagerTest, FailedLoadIsNotCached)
{
    // A failed load leaves no entry behind, so once the file exists the next call reads it.
    EXPECT_FALSE(ImageManager::loadManagedImage(QStringLiteral("images/late.png")));
    writePicture(QStringLiteral("images/late.png"), GREEN);
    const Image image = ImageManager::loadManagedImage(QStringLiteral("images/late.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), GREEN);
}

TEST_F(ImageManagerTest, ConcurrentFirstLoadsShareOneImage)
{
    writePicture(QStringLiteral("images/race.png"), RED);
    std::vector<Image> seen(8);
    std::vector<std::thread> threads;
    // Eight threads race the first load of one name, each into its own slot. All must end up with
    // the same pointer.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = ImageManager::loadManagedImage(QStringLiteral("images/race.png")); });
    for (auto& thread : threads)
        thread.join();
    for (const Image& image : seen)
        EXPECT_EQ(image, seen.front());
}

TEST_F(ImageManagerTest, LoadedImageIsATranslucentCopy)
{
    // An RGB32 source has no alpha channel. loadImage must return a copy with one, with opaque
    // pixels at alpha 255.
    QImage opaque(2, 2, QImage::Format_RGB32);
    opaque.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(opaque.save(dir_.filePath(QStringLiteral("opaque.png")), "PNG"));

    const Image image = ImageManager::loadImage(QStringLiteral("opaque.png"));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->hasAlphaChannel());
    EXPECT_EQ(image->size(), QSize(2, 2));
    EXPECT_EQ(image->pixel(1, 1), qRgba(10, 20, 30, 255));
    // Every load is a picture of its own.
    EXPECT_NE(ImageManager::loadImage(QStringLiteral("opaque.png")), image);
}

TEST_F(ImageManagerTest, PackedResourceServesFilesMissingOnDisk)
{
    const QString name = QStringLiteral("images/probe.png");

    // Not packed: only the disk counts.
    EXPECT_FALSE(ImageManager::loadImage(name));

    Debugger::setPacked(true);
    const Image packaged = ImageManager::loadImage(name);
    ASSERT_TRUE(packaged);
    EXPECT_EQ(packaged->size(), QSize(2, 1));
    EXPECT_EQ(packaged->pixel(0, 0), RED);
    // pixelColor compares the half-transparent alpha of 128 exactly.
    EXPECT_EQ(packaged->pixelColor(1, 0), QColor(0, 0, 255, 128));

    // A file on disk comes before the packaged one.
    writePicture(name, GREEN);
    const Image onDisk = ImageManager::loadImage(name);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->size(), QSize(1, 1));
    EXPECT_EQ(onDisk->pixel(0, 0), GREEN);
}

TEST_F(ImageManagerTest, UnreadableFilesAreReportedUnknownDataIsNot)
{
    // DEBUG level makes load failures print, so the captured lines show which failures are
    // reported.
    Debugger::setDebugLevel(Debugger::DEBUG);
    kelvo_test::CapturedOutput output;

    EXPECT_FALSE(ImageManager::loadImage(QStringLiteral("missing.png")));
    // A missing file logs one line naming the method and the file.
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("ImageManager.loadImage: Can't read input file missing.png")});

    QFile text(dir_.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no picture in here");
    text.close();
    EXPECT_FALSE(ImageManager::loadImage(QStringLiteral("notes.png")));
    // The text file with a .png name adds no line, so data that is not a picture goes unreported.
    EXPECT_EQ(output.lines().size(), 1);

    // A picture cut short is a file that cannot be read.
    QFile cut(dir_.filePath(QStringLiteral("cut.png")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // These bytes are not a complete image. Unlike the text file, they are reported as unreadable.
    cut.write(QByteArray::fromHex("89504e470d0a1a0a0000000d494844520000"));
    cut.close();
    EXPECT_FALSE(ImageManager::loadImage(QStringLiteral("cut.png")));
    // value(1) gives an empty string when there is no second line, so a missing report fails the
    // comparison without indexing past the end.
    EXPECT_EQ(output.lines().value(1), QStringLiteral("ImageManager.loadImage: Can't read input file cut.png"));
}

TEST_F(ImageManagerTest, CreatedImagesStartTransparent)
{
    // With the third argument true, the new image has alpha and every pixel is 0.
    const Image blank = ImageManager::createImage(3, 2, true);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->size(), QSize(3, 2));
    EXPECT_TRUE(blank->hasAlphaChannel());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(blank->pixel(x, y), 0u);

    auto source = std::make_shared<QImage>(1, 1, QImage::Format_ARGB32);
    source->setPixel(0, 0, qRgba(0, 0, 255, 128));
    // Copying gives a new object with the same translucent pixel, while a null source gives none.
    const Image copy = ImageManager::createImage(source);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->pixelColor(0, 0), QColor(0, 0, 255, 128));
    EXPECT_FALSE(ImageManager::createImage(Image{}));
}

TEST_F(ImageManagerTest, MaxGraphicsQualitySmoothsShapesAndScaling)
{
    QImage target(1, 1, QImage::Format_ARGB32);
    QPainter painter(&target);
    // The hints are cleared first, so the test proves setMaxGraphicsQuality turns them on.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, false);
    ImageManager::setMaxGraphicsQuality(&painter);
    EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
    EXPECT_TRUE(painter.testRenderHint(QPainter::SmoothPixmapTransform));
    // The test expects a null painter to be accepted without effect.
    ImageManager::setMaxGraphicsQuality(nullptr);
}

} // namespace

namespace {

// Stands for a registered frame loop: the image utility only asks whether
// there is one.
alignas(std::max_align_t) char frameLoop[64];
Sequencer* registeredSequencer()
{
    return reinterpret_cast<Sequencer*>(frameLoop);
}

// checks counts calls to rejectSome, and rejectionsLeft counts down the rejections still to give.
std::atomic<int> checks{0};
std::atomic<int> rejectionsLeft{0};
bool rejectSome(const QImage&)
{
    ++checks;
    // fetch_sub returns the old value. With rejectionsLeft at 1, the first call rejects (1 > 0)
    // and later calls accept (0, -1, ...).
    return rejectionsLeft.fetch_sub(1) > 0;
}
bool alwaysLost(const QImage&)
{
    // Reports every image's contents as lost.
    return true;
}

// The pixels are flattened row by row from the top, so two lists match only if the same pixels sit
// in the same order.
QList<QRgb> allPixels(const QImage& image)
{
    QList<QRgb> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            pixels.append(image.pixel(x, y));
    return pixels;
}

TEST_F(ImageManagerTest, UnloadedNameIsLoadedAfreshAndHoldersKeepTheirImage)
{
    const QString name = QStringLiteral("images/skin.png");
    writePicture(name, RED);
    const Image first = ImageManager::loadManagedImage(name);
    ASSERT_TRUE(first);

    writePicture(name, GREEN);
    // Unloading returns true only when an entry existed, so a second unload gives false.
    EXPECT_TRUE(ImageManager::unloadManagedImage(name));
    EXPECT_FALSE(ImageManager::unloadManagedImage(name));
    // Dropping the entry leaves images already handed out unchanged.
    EXPECT_EQ(first->pixel(0, 0), RED);

    // The next load reads the file afresh, sees green and caches that new object.
    const Image second = ImageManager::loadManagedImage(name);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->pixel(0, 0), GREEN);
    EXPECT_EQ(ImageManager::loadManagedImage(name), second);

    // A name that never loaded has no entry to drop.
    EXPECT_FALSE(ImageManager::loadManagedImage(QStringLiteral("images/none.png")));
    // A failed load created no entry, so there is nothing to unload.
    EXPECT_FALSE(ImageManager::unloadManagedImage(QStringLiteral("images/none.png")));
    EXPECT_TRUE(ImageManager::unloadManagedImage(name));
}

TEST_F(ImageManagerTest, SavedPngReadsBackExactly)
{
    const Image image = sixColours();
    // The PNG round trip must keep every straight-alpha value, including the pixel at alpha 70.
    ImageManager::saveImage(image, QStringLiteral("saved.png"));
    const Image back = ImageManager::loadImage(QStringLiteral("saved.png"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format(), QImage::Format_ARGB32);
    EXPECT_EQ(allPixels(*back), allPixels(*image));

    // Saved to disk also when packed; an existing file is replaced.
    Debugger::setPacked(true);
    // Saving while packed still writes to disk and replaces the existing file.
    ImageManager::saveImage(ImageManager::createImage(5, 4), QStringLiteral("saved.png"));
    EXPECT_EQ(QImage(dir_.filePath(QStringLiteral("saved.png"))).size(), QSize(5, 4));
    // Listing hidden files too shows the save left no other file behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("saved.png")});
}

TEST_F(ImageManagerTest, SaveFailuresAreLogged)
{
    Debugger::setDebugLevel(Debugger::DEBUG);
    kelvo_test::CapturedOutput output;
    // A missing directory and a null image each log a write failure, and the null image creates no
    // file.
    ImageManager::saveImage(sixColours(), QStringLiteral("no/such/dir/x.png"));
    ImageManager::saveImage(nullptr, QStringLiteral("none.png"));
    EXPECT_EQ(output.lines(),
              (QStringList{QStringLiteral("ImageManager.saveImage: Can't write output file no/such/dir/x.png"),
                           QStringLiteral("ImageManager.saveImage: Can't write output file none.png")}));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("none.png"))));
}

TEST_F(ImageManagerTest, VolatileImagesNeedARegisteredFrameLoop)
{
    ImageManager::setVolatileImageChecks(rejectSome, nullptr);
    checks = 0;
    rejectionsLeft = 100;
    // FLOOD level makes the retry lines print.
    Debugger::setDebugLevel(Debugger::FLOOD);
    kelvo_test::CapturedOutput output;

    // No frame loop: buffered, without an attempt.
    const Image plain = ImageManager::createImage(4, 3, true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->format(), QImage::Format_ARGB32);
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(output.lines().isEmpty());

    // Every attempt rejected: three tries, two lines, then a buffered image;
    // the next call counts from the start again.
    ImageManager::gfx = registeredSequencer();
    const QStringList twoRetries = {QStringLiteral("Failed to create volatile image, retrying 1"),
                                    QStringLiteral("Failed to create volatile image, retrying 2")};
    const Image refused = ImageManager::createImage(4, 3, true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->format(), QImage::Format_ARGB32);
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(output.lines(), twoRetries);
    ASSERT_TRUE(ImageManager::createImage(4, 3, true));
    // The second call counts its tries from one again, so checks reaches 6 and the same two lines
    // repeat.
    EXPECT_EQ(checks, 6);
    EXPECT_EQ(output.lines(), twoRetries + twoRetries);

    // One rejection, then a volatile image; success resets the count too.
    rejectionsLeft = 1;
    const Image accepted = ImageManager::createImage(4, 3, true);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(allPixels(*accepted), QList<QRgb>(12, 0u));
    rejectionsLeft = 1;
    ASSERT_TRUE(ImageManager::createImage(1, 1, true));
    // mid(4) skips the four lines from the two refused calls. Each later call logs only "retrying
    // 1", which shows success also resets the count.
    EXPECT_EQ(output.lines().mid(4),
              (QStringList{QStringLiteral("Failed to create volatile image, retrying 1"),
                           QStringLiteral("Failed to create volatile image, retrying 1")}));

    // Copies are of the kind their caller asks for.
    EXPECT_EQ(ImageManager::flipImage(sixColours(), true)->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(ImageManager::flipImage(sixColours())->format(), QImage::Format_ARGB32);
}

TEST_F(ImageManagerTest, ContentsAreLostOnlyWhenTheCheckSaysSo)
{
    ImageManager::gfx = registeredSequencer();
    const Image image = ImageManager::createImage(2, 2, true);
    // Without a lost-contents check, the image is not lost.
    EXPECT_FALSE(ImageManager::contentsLost(image));
    ImageManager::setVolatileImageChecks(nullptr, alwaysLost);
    EXPECT_TRUE(ImageManager::contentsLost(image));
    // A null image counts as lost.
    EXPECT_TRUE(ImageManager::contentsLost(nullptr));
}

TEST_F(ImageManagerTest, SizesNoImageCanHaveGiveNone)
{
    // A zero or negative side gives no image.
    for (auto [width, height] : {std::pair{0, 5}, {5, 0}, {-1, -1}, {-3, 7}})
        EXPECT_FALSE(ImageManager::createImage(width, height)) << width << " x " << height;
}

TEST_F(ImageManagerTest, PixelMovingCopiesKeepExactValues)
{
    const Image source = sixColours();
    const auto at = [&source](int x, int y) { return source->pixel(x, y); };

    const Image flipped = ImageManager::flipImage(source);
    const Image mirrored = ImageManager::mirrorImage(source);
    const Image turned = ImageManager::rotateImage(source);
    ASSERT_TRUE(flipped && mirrored && turned);
    // A quarter turn makes the 3 x 2 source 2 x 3.
    ASSERT_EQ(turned->size(), QSize(2, 3));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The flip maps row y to row 1 - y, and the mirror maps column x to column 2 - x.
            EXPECT_EQ(flipped->pixel(x, 1 - y), at(x, y));
            EXPECT_EQ(mirrored->pixel(2 - x, y), at(x, y));
            // The top row becomes the right-hand column, read downwards.
            EXPECT_EQ(turned->pixel(1 - y, x), at(x, y));
        }
    }

    const Image copy = ImageManager::createImage(source);
    EXPECT_EQ(allPixels(*copy), allPixels(*source));
    // Whole turns and 0 degrees give a new object with identical pixels.
    for (double angle : {720.0, -360.0, 0.0}) {
        const Image plain = ImageManager::rotateImage(source, angle);
        ASSERT_TRUE(plain);
        EXPECT_NE(plain, source);
        EXPECT_EQ(allPixels(*plain), allPixels(*source)) << angle;
    }

    // The cast picks the rotateImage overload taking a bool, so its address has the same type as
    // flipImage and mirrorImage. A null source gives none for all three.
    for (const auto& transform : {ImageManager::flipImage, ImageManager::mirrorImage,
                                  static_cast<Image (*)(const Image&, bool)>(ImageManager::rotateImage)})
        EXPECT_FALSE(transform(nullptr, false));
}

TEST_F(ImageManagerTest, QuarterTurnSwapsTheSides)
{
    const Image turned = ImageManager::rotateImage(ImageManager::createImage(40, 10));
    ASSERT_TRUE(turned);
    // The quarter turn swaps 40 x 10 to 10 x 40.
    EXPECT_EQ(turned->size(), QSize(10, 40));
}

TEST_F(ImageManagerTest, ClipsCutRectanglesAndLeaveTheOutsideTransparent)
{
    const Image source = sixColours();
    // Clipping at (1, 0) with size 2 x 2 copies columns 1 and 2 of both rows in row order.
    const Image inner = ImageManager::clipImage(source, 1, 0, 2, 2);
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), QSize(2, 2));
    EXPECT_EQ(allPixels(*inner),
              (QList<QRgb>{source->pixel(1, 0), source->pixel(2, 0), source->pixel(1, 1), source->pixel(2, 1)}));

    // Hanging over the top left corner.
    const Image over = ImageManager::clipImage(source, -1, -1, 2, 2);
    ASSERT_TRUE(over);
    // Only the bottom-right cell of the 2 x 2 clip lands on the source, at (0, 0); the other three
    // stay transparent.
    EXPECT_EQ(allPixels(*over), (QList<QRgb>{0u, 0u, 0u, source->pixel(0, 0)}));
    const Image away = ImageManager::clipImage(source, 50, 50, 3, 1);
    ASSERT_TRUE(away);
    // A clip wholly outside the source is still an image, all transparent.
    EXPECT_EQ(allPixels(*away), QList<QRgb>(3, 0u));

    constexpr int MAX = std::numeric_limits<int>::max();
    struct Case {
        Image image;
        int x, y, width, height;
    };
    // No image comes from a null source, a zero width, a negative height, x at int's maximum, or y
    // + height past int's maximum (MAX - 1 + 2).
    for (const Case& c : {Case{nullptr, 0, 0, 1, 1}, Case{source, 0, 0, 0, 1}, Case{source, 0, 0, 1, -1},
                          Case{source, MAX, 0, 1, 1}, Case{source, 0, MAX - 1, 1, 2}})
        EXPECT_FALSE(ImageManager::clipImage(c.image, c.x, c.y, c.width, c.height))
            << c.x << "," << c.y << " " << c.width << " x " << c.height;
}

TEST_F(ImageManagerTest, SpriteSheetCellsAreStoredRowByRow)
{
    // Each pixel holds its own coordinates.
    const Image sheet = picture(64, 32, [](int x, int y) { return qRgba(x, y, 0, 255); });
    // Four columns and two rows of 16 x 16 cells give eight cells. Cell i sits at column i % 4 and
    // row i / 4.
    const auto cells = ImageManager::clipImage(sheet, 0, 0, 16, 16, 4, 2);
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), 8u);
    for (int index = 0; index < 8; ++index) {
        const Image& cell = (*cells)[static_cast<size_t>(index)];
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->size(), QSize(16, 16));
        EXPECT_EQ(cell->pixel(0, 0), qRgba(16 * (index % 4), 16 * (index / 4), 0, 255)) << index;
        EXPECT_EQ(cell->pixel(15, 15), qRgba(16 * (index % 4) + 15, 16 * (index / 4) + 15, 0, 255)) << index;
    }
    // Index 5 is column 1, row 1, so its origin is (16, 16).
    EXPECT_EQ((*cells)[5]->pixel(0, 0), qRgba(16, 16, 0, 255));

    // Zero columns, negative rows or a null sheet give no list.
    EXPECT_FALSE(ImageManager::clipImage(sheet, 0, 0, 16, 16, 0, 2));
    EXPECT_FALSE(ImageManager::clipImage(sheet, 0, 0, 16, 16, 4, -1));
    EXPECT_FALSE(ImageManager::clipImage(nullptr, 0, 0, 16, 16, 4, 2));

    // Cells past the sheet, or whose origin no int holds, are not images.
    const auto far = ImageManager::clipImage(sheet, 0, 0, 1'500'000'000, 16, 3, 1);
    ASSERT_TRUE(far);
    ASSERT_EQ(far->size(), 3u);
    EXPECT_FALSE((*far)[2]);
}

TEST_F(ImageManagerTest, FadedCopiesNeedAnAlphaFromZeroToOne)
{
    const Image red = picture(2, 2, [](int, int) { return RED; });
    // Halving the alpha leaves straight red at 255 and brings alpha to 255 × 0.5 = 127.5, about
    // 128.
    const Image half = ImageManager::alphaImage(red, 0.5);
    ASSERT_TRUE(half);
    EXPECT_EQ(qRed(half->pixel(1, 1)), 255);
    EXPECT_NEAR(qAlpha(half->pixel(1, 1)), 128, 1);
    // Alpha 0 gives all-zero pixels, while alpha 1 leaves the image unchanged.
    EXPECT_EQ(allPixels(*ImageManager::alphaImage(red, 0)), QList<QRgb>(4, 0u));
    EXPECT_EQ(allPixels(*ImageManager::alphaImage(red, 1)), QList<QRgb>(4, RED));

    const double nan = std::nan("");
    // An alpha above 1, below 0 or NaN gives no image, and so do both transformImage forms.
    for (double alpha : {1.5, -0.1, nan}) {
        EXPECT_FALSE(ImageManager::alphaImage(red, alpha)) << alpha;
        EXPECT_FALSE(ImageManager::transformImage(red, 1.0, alpha, 0.0)) << alpha;
        EXPECT_FALSE(ImageManager::transformImage(red, 2, 2, alpha, 0.0)) << alpha;
    }
    EXPECT_FALSE(ImageManager::alphaImage(nullptr, 0.5));
}

TEST_F(ImageManagerTest, ScaledCopiesStretchWithoutSmoothing)
{
    // Opaque pixels, so nearest-neighbour stretching keeps them exactly.
    const Image source = picture(3, 2, [](int x, int y) { return qRgba(80 * x, 200 * y, 40, 255); });
    // Nearest-neighbour doubling makes pixel (x, y) read source pixel (x / 2, y / 2).
    const Image doubled = ImageManager::scaleImage(source, 2.0);
    ASSERT_TRUE(doubled);
    ASSERT_EQ(doubled->size(), QSize(6, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(doubled->pixel(x, y), source->pixel(x / 2, y / 2)) << x << "," << y;

    const Image wide = ImageManager::scaleImage(source, 9, 1);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(9, 1));
    // With a width of 9 from 3, the last column still comes from source column 2.
    EXPECT_EQ(wide->pixel(8, 0), source->pixel(2, 0));

    // 1.67 x 3 truncates to 5, 1.67 x 2 to 3.
    EXPECT_EQ(ImageManager::scaleImage(source, 1.67)->size(), QSize(5, 3));
    // 0.4 gives 1.2 x 0.8, which truncates to a zero height and so no image. 1e12 is far too
    // large, and zero, negative and NaN factors are rejected too.
    for (double factor : {0.4, 0.0, -2.0, std::nan(""), 1e12})
        EXPECT_FALSE(ImageManager::scaleImage(source, factor)) << factor;
    // An explicit zero width also gives no image.
    EXPECT_FALSE(ImageManager::scaleImage(source, 0, 5));
    EXPECT_FALSE(ImageManager::scaleImage(nullptr, 2.0));
}

TEST_F(ImageManagerTest, TurnedCopiesKeepTheirSizeAndUncoverTransparentCorners)
{
    // Four opaque quadrants.
    const Image quadrants = picture(20, 20, [](int x, int y) {
        return x < 10 ? (y < 10 ? RED : GREEN) : (y < 10 ? qRgb(0, 0, 255) : qRgb(255, 255, 0));
    });
    // A half turn keeps the size and swaps opposite quadrants, so red lands at (15, 15) and yellow
    // at (4, 4).
    const Image half = ImageManager::rotateImage(quadrants, 180);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->size(), QSize(20, 20));
    EXPECT_EQ(half->pixel(15, 15), RED);
    EXPECT_EQ(half->pixel(4, 4), qRgb(255, 255, 0));

    // A clockwise eighth turn: the top left corner swings towards the top.
    const Image eighth = ImageManager::rotateImage(quadrants, 45.0);
    ASSERT_TRUE(eighth);
    EXPECT_EQ(eighth->size(), QSize(20, 20));
    EXPECT_EQ(qAlpha(eighth->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(eighth->pixel(19, 19)), 0);
    EXPECT_EQ(eighth->pixel(10, 3), RED);
    // The blue top-right quadrant swings to the right-hand side.
    EXPECT_EQ(eighth->pixel(16, 10), qRgb(0, 0, 255));

    // A NaN angle or a null source gives no image.
    EXPECT_FALSE(ImageManager::rotateImage(quadrants, std::nan("")));
    EXPECT_FALSE(ImageManager::rotateImage(nullptr, 30));
}

TEST_F(ImageManagerTest, TransformedCopiesStretchFadeAndTurn)
{
    const Image red = picture(4, 2, [](int, int) { return RED; });
    // Scale 2 with alpha 1 and no turn stretches 4 x 2 to 8 x 4 in solid red.
    const Image stretched = ImageManager::transformImage(red, 2.0, 1.0, 0.0);
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->size(), QSize(8, 4));
    EXPECT_EQ(allPixels(*stretched), QList<QRgb>(32, RED));

    // Stretched to a square and turned a quarter about its centre: still all
    // covered, at half the opacity.
    const Image square = ImageManager::transformImage(red, 6, 6, 0.5, 90.0);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->size(), QSize(6, 6));
    EXPECT_NEAR(qAlpha(square->pixel(0, 0)), 128, 1);
    EXPECT_NEAR(qAlpha(square->pixel(5, 5)), 128, 1);

    // A scale of 0.1 gives 0.4 x 0.2, which rounds to no pixels. A zero height or NaN angle fails
    // likewise.
    EXPECT_FALSE(ImageManager::transformImage(red, 0.1, 1.0, 0.0));
    EXPECT_FALSE(ImageManager::transformImage(red, 2, 0, 1.0, 0.0));
    EXPECT_FALSE(ImageManager::transformImage(red, 2, 2, 1.0, std::nan("")));
}

TEST_F(ImageManagerTest, ClearingLeavesTransparencyAndKeepsTheRule)
{
    QImage target(4, 3, QImage::Format_ARGB32);
    target.fill(RED);
    QPainter painter(&target);
    // Multiply mode is set first, to prove clearing ignores it and then restores it.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    ImageManager::clearGraphicsSurface(&painter, 1, 1, 2, 2);
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Multiply);
    // The two-argument form clears width x height from the origin, here only pixel (0, 0), and a
    // null painter is ignored.
    ImageManager::clearGraphicsSurface(&painter, 1, 1);
    ImageManager::clearGraphicsSurface(nullptr, 1, 1);
    painter.end();
    // Rows 1 and 2 lose columns 1 and 2, and row 0 loses only its first pixel.
    EXPECT_EQ(allPixels(target), (QList<QRgb>{0u, RED, RED, RED, RED, 0u, 0u, RED, RED, 0u, 0u, RED}));
}

TEST(ImageManagerHexTest, HexDigitsOfSamplesAndPixels)
{
    // Values give two uppercase digits, and 256 and -1 both give "00".
    const std::pair<int, const char*> samples[] = {{255, "FF"}, {10, "0A"},  {0, "00"},
                                                   {171, "AB"}, {256, "00"}, {-1, "00"}};
    for (auto [value, digits] : samples)
        EXPECT_EQ(ImageManager::integerToHexString(value), QLatin1String(digits)) << value;
    // The channels are written in the order red, green, blue, alpha.
    EXPECT_EQ(ImageManager::pixelToHexString(qRgba(0xFF, 0x01, 0xA0, 0x80)), QStringLiteral("FF01A080"));

    // Parsing takes exactly eight hex digits in either case. Any other length, a non-hex character
    // or a blank gives nothing.
    const std::pair<const char*, std::optional<QRgb>> pixels[] = {
        {"FF01A080", qRgba(0xFF, 0x01, 0xA0, 0x80)},
        {"ff01a080", qRgba(0xFF, 0x01, 0xA0, 0x80)},
        {"00000000", qRgba(0, 0, 0, 0)},
        {"FF01A08", std::nullopt},
        {"FF01A0800", std::nullopt},
        {"FF01A0G0", std::nullopt},
        {"FF01A0 0", std::nullopt},
    };
    for (auto [digits, pixel] : pixels)
        EXPECT_EQ(ImageManager::hexStringToPixel(QString::fromLatin1(digits)), pixel) << digits;
}

TEST(ImageManagerHexTest, ImageRoundTripsThroughHexText)
{
    const Image source = sixColours();
    const std::optional<QString> text = ImageManager::imageToHexString(source);
    ASSERT_TRUE(text);
    // Pixels are joined by commas, one token per pixel in row order.
    const QStringList tokens = text->split(u',');
    ASSERT_EQ(tokens.size(), 6);
    // Row by row: tokens 0 to 2 are the top row.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(tokens[k], ImageManager::pixelToHexString(source->pixel(k % 3, k / 3))) << k;

    const Image back = ImageManager::hexStringToImage(text, 3, 2);
    ASSERT_TRUE(back);
    // Reading back gives ARGB32 with the exact pixels.
    EXPECT_EQ(back->format(), QImage::Format_ARGB32);
    EXPECT_EQ(allPixels(*back), allPixels(*source));
    // Premultiplied images are written with straight alpha too.
    const auto premultiplied = std::make_shared<QImage>(source->convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(ImageManager::imageToHexString(premultiplied)->split(u',')[0], tokens[0]);
    // A null image gives no text.
    EXPECT_FALSE(ImageManager::imageToHexString(nullptr));
}

TEST(ImageManagerHexTest, TokensAreReadLeniently)
{
    const QRgb green = qRgba(0, 255, 0, 128);
    struct Case {
        const char* text;
        int width, height;
        QList<QRgb> pixels;
    };
    // Only width × height must match the token count, so 1 x 2 and 2 x 1 read the same text.
    const Case cases[] = {
        {"FF0000FF,00FF0080", 1, 2, {RED, green}},
        {"FF0000FF,00FF0080", 2, 1, {RED, green}},
        // Commas at the very end are dropped.
        {"FF0000FF,,", 1, 1, {RED}},
        // Either case, with blanks and control characters around.
        {" ff0000Ff\t", 1, 1, {RED}},
        // A token of another length leaves its pixel transparent.
        {"ABC,00FF0080", 2, 1, {0u, green}},
        {"FF0000FF0,00FF0080", 2, 1, {0u, green}},
        // Empty tokens inside the text count.
        {"FF0000FF,,00FF0080", 3, 1, {RED, 0u, green}},
        {",FF0000FF", 2, 1, {0u, RED}},
    };
    // Every case yields an image, and a bad-length token costs only its own pixel.
    for (const Case& c : cases) {
        const Image image = ImageManager::hexStringToImage(QString::fromLatin1(c.text), c.width, c.height);
        ASSERT_TRUE(image) << c.text;
        EXPECT_EQ(image->size(), QSize(c.width, c.height)) << c.text;
        EXPECT_EQ(allPixels(*image), c.pixels) << c.text;
    }
}

TEST(ImageManagerHexTest, TextsAndSizesThatDoNotAgreeGiveNone)
{
    constexpr int MAX = std::numeric_limits<int>::max();
    // 65536 tokens, the count a 32-bit product of 65536 x 65537 wraps to.
    const QString many = QString(65535, u',') + QStringLiteral("00000000");
    struct Case {
        std::optional<QString> text;
        int width, height;
    };
    // The count must match the size, a missing or empty text fails, and ",,," drops its trailing
    // commas to nothing. Zero, negative or overflowing sizes fail as well.
    const Case cases[] = {
        {QStringLiteral("FF0000FF,00FF0080"), 2, 2},
        {QStringLiteral("FF0000FF,00FF0080"), 1, 1},
        {std::nullopt, 1, 1},
        {QString(), 1, 1},
        {QStringLiteral(",,,"), 1, 1},
        {QString(), 0, 0},
        {QStringLiteral("FF0000FF"), 0, 1},
        {QStringLiteral("FF0000FF"), -1, -1},
        {QStringLiteral("FF0000FF"), MAX, MAX},
        {QStringLiteral("FF0000FF"), MAX, -MAX},
        {many, 65536, 65537},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ImageManager::hexStringToImage(c.text, c.width, c.height))
            << c.text.value_or(QStringLiteral("none")).left(20).toStdString() << " " << c.width << " x " << c.height;
    // The same text fits 65536 x 1, so only the wrapped product is at fault.
    EXPECT_TRUE(ImageManager::hexStringToImage(many, 65536, 1));
}

TEST(ImageManagerHexTest, MalformedColourTokenThrows)
{
    // Each token has eight characters, but some are not hex digits. Unlike bad-length tokens,
    // these throw.
    for (const char* text : {"GG0000FF", "FF0000FF,00FF00F-", "+F0000FF", "FF 000FF", "FF0000FF,0x00FF00"}) {
        try {
            // The height is set to the comma count plus one, so the count matches and only the
            // content can fail.
            ImageManager::hexStringToImage(QString::fromLatin1(text), 1, QString::fromLatin1(text).count(u',') + 1);
            // Reached only if nothing was thrown. A different exception type would escape the
            // catch and fail the test.
            ADD_FAILURE() << text << " was read";
        } catch (const ImageFormatError& error) {
            // The message must mention "token".
            EXPECT_NE(std::string(error.what()).find("token"), std::string::npos) << error.what();
        }
    }
}

} // namespace
