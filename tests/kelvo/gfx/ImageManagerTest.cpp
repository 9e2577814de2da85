#include "kelvo/gfx/ImageManager.h"

#include "kelvo/util/Debugger.h"
#include "support/CapturedOutput.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using libs::kelvo::gfx::Image;
using libs::kelvo::gfx::ImageManager;
using libs::kelvo::util::Debugger;

namespace {

const QRgb RED = qRgba(255, 0, 0, 255);
const QRgb GREEN = qRgba(0, 255, 0, 255);

// Every test works in a fresh base directory; the packaged resources hold
// "images/probe.png": an opaque red pixel, then a half-transparent blue one.
class ImageManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        Debugger::setBasePath(dir_.path());
        Debugger::setPacked(false);
    }
    void TearDown() override
    {
        Debugger::setBasePath(std::nullopt);
        Debugger::setPacked(false);
        Debugger::setDebugLevel(Debugger::SILENT);
    }

    // Writes a one-pixel PNG of that colour under the base directory.
    void writePicture(const QString& name, QRgb colour)
    {
        QImage picture(1, 1, QImage::Format_ARGB32);
        picture.setPixel(0, 0, colour);
        QDir(dir_.path()).mkpath(QStringLiteral("images"));
        ASSERT_TRUE(picture.save(dir_.filePath(name), "PNG"));
    }

    QTemporaryDir dir_;
};

TEST_F(ImageManagerTest, ManagedImageIsLoadedOnceAndShared)
{
    writePicture(QStringLiteral("images/a.png"), RED);
    const Image first = ImageManager::loadManagedImage(QStringLiteral("images/a.png"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel(0, 0), RED);

    // The file changes on disk; the cache keeps handing out the first load.
    writePicture(QStringLiteral("images/a.png"), GREEN);
    EXPECT_EQ(ImageManager::loadManagedImage(QStringLiteral("images/a.png")), first);
    EXPECT_EQ(ImageManager::loadManagedImage(QStringLiteral("images/a.png"), true), first);

    // Names are compared exactly.
    const Image other = ImageManager::loadManagedImage(QStringLiteral("images//a.png"));
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->pixel(0, 0), GREEN);
}

TEST_F(ImageManagerTest, FailedLoadIsNotCached)
{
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
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = ImageManager::loadManagedImage(QStringLiteral("images/race.png")); });
    for (auto& thread : threads)
        thread.join();
    for (const Image& image : seen)
        EXPECT_EQ(image, seen.front());
}

TEST_F(ImageManagerTest, LoadedImageIsATranslucentCopy)
{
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
    Debugger::setDebugLevel(Debugger::DEBUG);
    kelvo_test::CapturedOutput output;

    EXPECT_FALSE(ImageManager::loadImage(QStringLiteral("missing.png")));
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("ImageManager.loadImage: Can't read input file missing.png")});

    QFile text(dir_.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no picture in here");
    text.close();
    EXPECT_FALSE(ImageManager::loadImage(QStringLiteral("notes.png")));
    EXPECT_EQ(output.lines().size(), 1);

    // A picture cut short is a file that cannot be read.
    QFile cut(dir_.filePath(QStringLiteral("cut.png")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(QByteArray::fromHex("89504e470d0a1a0a0000000d494844520000"));
    cut.close();
    EXPECT_FALSE(ImageManager::loadImage(QStringLiteral("cut.png")));
    EXPECT_EQ(output.lines().value(1), QStringLiteral("ImageManager.loadImage: Can't read input file cut.png"));
}

TEST_F(ImageManagerTest, CreatedImagesStartTransparent)
{
    const Image blank = ImageManager::createImage(3, 2, true);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->size(), QSize(3, 2));
    EXPECT_TRUE(blank->hasAlphaChannel());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(blank->pixel(x, y), 0u);

    auto source = std::make_shared<QImage>(1, 1, QImage::Format_ARGB32);
    source->setPixel(0, 0, qRgba(0, 0, 255, 128));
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
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, false);
    ImageManager::setMaxGraphicsQuality(&painter);
    EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
    EXPECT_TRUE(painter.testRenderHint(QPainter::SmoothPixmapTransform));
    ImageManager::setMaxGraphicsQuality(nullptr);
}

} // namespace
