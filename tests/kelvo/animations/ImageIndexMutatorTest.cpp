// The frame-index mutator: fixed frames, ranges, frame-list key frames that
// are skipped without taking time, the end of the sequence, and key frames of
// another kind.
#include "kelvo/animations/ImageIndexMutator.h"

#include "kelvo/animations/ImageAnimation.h"
#include "kelvo/animations/ImageIndexKeyFrame.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/mutators/AngleKeyFrame.h"
#include "kelvo/util/Debugger.h"
#include "support/BaseDirectoryTest.h"
#include "support/CapturedOutput.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::mutators;
using libs::kelvo::gfx::animations::ImageAnimation;
using libs::kelvo::util::Debugger;

namespace {

class EndNotes : public MutatorListener {
public:
    // Keeps each event's ID in the order told.
    void handleMutatorEvent(const MutatorEvent& event) override { ids.push_back(event.getID()); }
    std::vector<int32_t> ids;
};

class ImageIndexMutatorTest : public kelvo_test::BaseDirectoryTest {
protected:
    void SetUp() override
    {
        BaseDirectoryTest::SetUp();
        QImage sheet(40, 20, QImage::Format_ARGB32);
        sheet.fill(Qt::red);
        ASSERT_TRUE(sheet.save(dir_.filePath(QStringLiteral("frames.png"))));
        // Four across and two down over 40 x 20 give eight 10 x 10 frames, all red: the tests read
        // only the index.
        sprite = std::make_unique<ImageAnimation>(QStringLiteral("frames.png"), 0, 0, 4, 2);
        ASSERT_EQ(sprite->getImageCount(), 8);
        mutator = std::make_unique<ImageIndexMutator>(sprite.get(), &notes);
    }
    void TearDown() override
    {
        mutator.reset();
        sprite.reset();
        ImageManager::unloadManagedImage(QStringLiteral("frames.png"));
        BaseDirectoryTest::TearDown();
    }
    // The index after a frame t ms into the pass.
    int32_t indexAt(int64_t t)
    {
        // Times are offsets from start: indexAt(450) updates at 10 450.
        mutator->update(start + t);
        return sprite->getImageIndex();
    }
    void begin() { mutator->start(1, start); }

    static constexpr int64_t start = 10'000;
    EndNotes notes;
    std::unique_ptr<ImageAnimation> sprite;
    std::unique_ptr<ImageIndexMutator> mutator;
};

TEST_F(ImageIndexMutatorTest, FixedFrameHoldsForItsWholeTime)
{
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 4));
    begin();
    for (const int64_t t : {0, 50, 99}) {
        // Reset before each update, so the 4 seen is written by that update.
        sprite->setImageIndex(0);
        EXPECT_EQ(indexAt(t), 4) << t;
    }
    sprite->setImageIndex(0);
    EXPECT_EQ(indexAt(100), 4);
    // At t = 100 the single key frame's time is over: the mutator has stopped and its last notice
    // is MUTATOR_ENDED.
    EXPECT_FALSE(mutator->isRunning());
    EXPECT_EQ(notes.ids.back(), MutatorEvent::MUTATOR_ENDED);
}

TEST_F(ImageIndexMutatorTest, RangeStepsThroughTheFramesAndEndsOnItsStop)
{
    // Index 0 to 8 over 800 ms moves one frame per 100 ms: t = 450 gives 450 * 8 / 800 = 4, and t
    // = 799 gives 7.
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(800, 0, 8));
    begin();
    EXPECT_EQ(indexAt(0), 0);
    EXPECT_EQ(indexAt(99), 0);
    EXPECT_EQ(indexAt(100), 1);
    EXPECT_EQ(indexAt(450), 4);
    EXPECT_EQ(indexAt(799), 7);
    // The stop value 8 is no frame of the sprite: refused, the last one stays.
    EXPECT_EQ(indexAt(800), 7);

    ImageIndexKeyFrame frame(800, 0, 8);
    // A range key frame reports no fixed index (-1) and no frame list.
    EXPECT_EQ(frame.getImageIndex(), -1);
    EXPECT_EQ(frame.getStartIndex(), 0);
    EXPECT_EQ(frame.getStopIndex(), 8);
    EXPECT_FALSE(frame.getFrames());
}

TEST_F(ImageIndexMutatorTest, FrameListsAreSkippedWithoutTakingTime)
{
    // From 6 down to 2 over 100 ms: t = 50 gives 6 + (2 - 6) * 50 / 100 = 4.
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 6, 2));
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, std::vector<int32_t>{1, 2, 3}));
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 5));
    // The length counts the list's 100 ms too, though playing skips it.
    EXPECT_EQ(mutator->getLength(), 300);
    begin();
    EXPECT_EQ(indexAt(50), 4);
    // The list is passed over: the fixed frame starts at 100, not 200.
    EXPECT_EQ(indexAt(100), 5);
    EXPECT_EQ(indexAt(199), 5);
    // Past the time the key frames take, nothing changes until the end.
    sprite->setImageIndex(1);
    EXPECT_EQ(indexAt(250), 1);
    // At t = 300, the length, the index becomes 5, the last key frame's.
    EXPECT_EQ(indexAt(300), 5);

    const auto list = ImageIndexKeyFrame(100, std::vector<int32_t>{1, 2, 3});
    EXPECT_EQ(list.getImageIndex(), -1);
    EXPECT_EQ(list.getStartIndex(), 0);
    EXPECT_EQ(list.getStopIndex(), 0);
    EXPECT_EQ(list.getFrames(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(ImageIndexMutatorTest, LastKeyFrameGivesItsStopIndexAtTheEnd)
{
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 0, 3));
    // The last key frame is a list, whose stop index is 0.
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, std::vector<int32_t>{7}));
    begin();
    sprite->setImageIndex(2);
    // At the end, t = 200, the index is the list's stop index 0, not 3 or 7; setting 2 first shows
    // that the 0 was written.
    EXPECT_EQ(indexAt(200), 0);
    mutator->clearKeyFrames();
    mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 1, 6));
    begin();
    // With a range last, the end gives its stop 6, a frame the sprite has (8 was refused earlier).
    EXPECT_EQ(indexAt(100), 6);
}

TEST_F(ImageIndexMutatorTest, KeyFrameOfAnotherKindEndsTheMutator)
{
    kelvo_test::CapturedOutput output;
    // ERROR level, so the caught exception's message is printed and captured.
    Debugger::setDebugLevel(Debugger::ERROR);
    // An angle key frame in an image-index mutator: mutate() fails on it, and the mutator catches
    // that, prints one line and ends.
    mutator->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 90));
    begin();
    indexAt(10);
    EXPECT_FALSE(mutator->isRunning());
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("Mutator.mutate() caught exception.")});
    EXPECT_EQ(notes.ids, (std::vector<int32_t>{MutatorEvent::MUTATOR_STARTED, MutatorEvent::MUTATOR_ENDED}));
}

} // namespace
