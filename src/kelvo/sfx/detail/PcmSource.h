#pragma once

#include "StreamSource.h"

#include <memory>
#include <vector>

namespace libs::kelvo::sfx {
class AudioInputStream;
}

namespace libs::kelvo::sfx::detail {

// A PCM sound file read in blocks of BUFFER_SIZE bytes through the audio
// layer's file reader. Worker thread only.
class PcmSource : public StreamSource {
public:
    static constexpr int BUFFER_SIZE = 65536;

    explicit PcmSource(const QString& file);
    ~PcmSource() override;

    // Throws AudioException when the file cannot be read or holds no integer
    // PCM (file + " is not PCM compatible."); otherwise true.
    bool open() override;
    AudioFormat format() const override;
    // One block; END once the file is read to its end.
    Pass pass(StreamSink& sink) override;
    void close() override;

private:
    const QString file_;
    std::unique_ptr<AudioInputStream> stream_;
    std::vector<char> buffer_;
};

} // namespace libs::kelvo::sfx::detail
