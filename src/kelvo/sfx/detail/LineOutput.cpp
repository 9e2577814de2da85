#include "kelvo/sfx/detail/LineOutput.h"

#include "kelvo/sfx/AudioFormat.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/SourceDataLine.h"

namespace libs::kelvo::sfx::detail {

namespace {

constexpr int CHANNELS = 2;
constexpr int FRAME_BYTES = CHANNELS * 2;

} // namespace

LineOutput::LineOutput(int sampleRate)
{
    AudioFormat format;
    format.sampleRate = sampleRate;
    format.channels = CHANNELS;
    format.bigEndian = AudioFormat::nativeBigEndian();
    const int bufferBytes = sampleRate * LEAD_MILLIS / 1000 * FRAME_BYTES;
    line_ = AudioSystem::getDefault()->openSourceDataLine(format, bufferBytes);
    line_->start();
}

LineOutput::~LineOutput()
{
    line_->close();
}

void LineOutput::write(const int16_t* frames, int count)
{
    if (count > 0)
        line_->write(reinterpret_cast<const char*>(frames), int64_t{count} * FRAME_BYTES);
}

} // namespace libs::kelvo::sfx::detail
