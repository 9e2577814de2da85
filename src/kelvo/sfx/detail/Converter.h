#pragma once

#include "kelvo/sfx/AudioFormat.h"

#include <cstdint>
#include <vector>

struct _SDL_AudioStream;

namespace libs::kelvo::sfx::detail {

// Converts sample bytes of a line's format to the mixer's float frames
// (output rate and channels) through an SDL audio stream. When the rates
// differ SDL holds back the last few hundred frames even when flushed, so
// finish() pushes silence through and keeps exactly the frames the input
// makes. One thread at a time.
class Converter {
public:
    // Throws AudioException for a format SDL does not convert.
    Converter(const AudioFormat& format, int outputChannels, int outputRate);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Whole frames of `bytes`; throws AudioException on a failure.
    void put(const char* data, std::int64_t bytes);
    // Appends the frames ready so far.
    void take(std::vector<float>& into);
    // Appends the rest, so the frames taken since the start or the last
    // finish() or clear() are as many as the input makes at the output rate.
    void finish(std::vector<float>& into);
    // Forgets the input not yet taken.
    void clear();

private:
    _SDL_AudioStream* stream_;
    const AudioFormat format_;
    const int channels_;
    const int rate_;
    std::int64_t framesIn_ = 0;
    std::int64_t framesOut_ = 0;
    std::vector<char> silence_;
};

} // namespace libs::kelvo::sfx::detail
