#pragma once

#include "kelvo/sfx/AudioFormat.h"

#include <QString>

namespace libs::kelvo::sfx::detail {

class StreamSink;

// What a streamed sound reads its samples from: a PCM file or an Ogg Vorbis
// file. Used by the sound's worker thread only.
class StreamSource {
public:
    enum class Pass {
        MORE,  // more passes to come
        END,   // the end of the stream: the pass is over
        CLOSE, // the source cannot go on (the sound closes)
    };

    virtual ~StreamSource() = default;

    // Opens the source from its start, closing what was open. False when its
    // headers cannot be read (already logged); throws AudioException when it
    // cannot be opened at all.
    virtual bool open() = 0;
    // The format of the samples the passes write; valid after a true open().
    virtual AudioFormat format() const = 0;
    // Reads and writes one step's worth of samples. Throws AudioException on
    // a read failure.
    virtual Pass pass(StreamSink& sink) = 0;
    // Reads ahead after a pass, while the sound still plays.
    virtual void readAhead() {}
    // Releases what open() took; a failure is logged at DEBUG.
    virtual void close() = 0;

    // Where a sound's file is read from: the packaged resource ":/" + file
    // when packed reading is on and the file is missing on disk, otherwise the
    // file under the base path.
    static QString locate(const QString& file);
};

} // namespace libs::kelvo::sfx::detail
