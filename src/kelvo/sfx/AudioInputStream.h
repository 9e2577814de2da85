#pragma once

#include "kelvo/sfx/AudioFormat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QIODevice;

namespace libs::kelvo::sfx {

// Reads a sound file (WAV, AIFF or AU) through libsndfile and yields its sample
// frames. 8-bit, 16-bit and 32-bit integer PCM and 32-bit float come out as they
// are stored (16-bit and wider in the host's byte order); 24-bit PCM comes out as
// 32-bit signed, 64-bit float as 32-bit float; mu-law and A-law come out still
// encoded (getFormat() says so, and no line plays them).
// One thread at a time.
class AudioInputStream {
public:
    // Each throws AudioException when the data is not a sound file of those kinds.
    static std::unique_ptr<AudioInputStream> fromBytes(const QByteArray& bytes);
    // A file path, or a packaged resource (":/...").
    static std::unique_ptr<AudioInputStream> fromFile(const QString& path);
    static std::unique_ptr<AudioInputStream> fromDevice(std::unique_ptr<QIODevice> device);

    ~AudioInputStream();
    AudioInputStream(const AudioInputStream&) = delete;
    AudioInputStream& operator=(const AudioInputStream&) = delete;

    const AudioFormat& getFormat() const;
    // Frames in the file.
    std::int64_t getFrameLength() const;

    // Up to maxBytes bytes of whole frames; 0 at the end of the data or when
    // maxBytes holds no whole frame. Throws AudioException on a read failure or
    // after close().
    std::int64_t read(char* buffer, std::int64_t maxBytes);
    // Every frame left, as bytes.
    QByteArray readAll();
    void close();

private:
    struct State;
    explicit AudioInputStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace libs::kelvo::sfx
