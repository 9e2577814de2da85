#include "LineOutput.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioFormat.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/SourceDataLine.h"

#include <algorithm>

namespace libs::kelvo::sfx::detail {

namespace {

constexpr int CHANNELS = 2;
constexpr int FRAME_BYTES = CHANNELS * 2;

} // namespace

LineOutput::LineOutput(int sampleRate)
{
    const auto system = AudioSystem::getDefault();
    AudioFormat format;
    format.sampleRate = sampleRate;
    format.channels = CHANNELS;
    format.bigEndian = AudioFormat::nativeBigEndian();
    // The output takes a buffer of its own at a time; a line holding less
    // than two of those would run dry before each is filled again.
    const int64_t systemBuffers = 2 * int64_t{system->getBufferFrames()} * sampleRate / system->getSampleRate();
    const int64_t frames = std::max<int64_t>(int64_t{sampleRate} * LEAD_MILLIS / 1000, systemBuffers);
    line_ = system->openSourceDataLine(format, static_cast<int>(frames * FRAME_BYTES));
    line_->start();
}

LineOutput::~LineOutput()
{
    line_->close();
}

void LineOutput::write(const int16_t* frames, int count)
{
    if (count <= 0)
        return;
    try {
        line_->write(reinterpret_cast<const char*>(frames), int64_t{count} * FRAME_BYTES);
    } catch (const AudioException&) {
        // Closed meanwhile: the frames have nowhere to go.
    }
}

void LineOutput::close()
{
    line_->close();
}

} // namespace libs::kelvo::sfx::detail
