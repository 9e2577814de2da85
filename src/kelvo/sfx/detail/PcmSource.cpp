/*
 * Reads a PCM file through AudioInputStream and hands each pass up to BUFFER_SIZE bytes to the
 * sink, until a read returns none.
 */
#include "PcmSource.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioInputStream.h"
#include "StreamSink.h"

namespace libs::kelvo::sfx::detail {

PcmSource::PcmSource(const QString& name) : file_(name) {}

PcmSource::~PcmSource() = default;

bool PcmSource::open()
{
    // Closing first means a reopen starts from the beginning of the file. A non-PCM format throws
    // after the stream is made.
    close();
    stream_ = AudioInputStream::fromFile(locate(file_));
    if (!stream_->getFormat().isPcm()) {
        throw AudioException(file_.toStdString() + " is not PCM compatible.");
    }
    buffer_.resize(BUFFER_SIZE);
    return true;
}

AudioFormat PcmSource::format() const
{
    // Reads stream_, so it needs an open() first.
    return stream_->getFormat();
}

StreamSource::Pass PcmSource::pass(StreamSink& sink)
{
    if (!stream_) {
        throw AudioException("The sound file is not open.");
    }
    // n counts bytes, and a read of 0 ends the stream.
    const std::int64_t n = stream_->read(buffer_.data(), BUFFER_SIZE);
    if (n == 0) {
        return Pass::END;
    }
    sink.write(buffer_.data(), n);
    return Pass::MORE;
}

void PcmSource::close()
{
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

} // namespace libs::kelvo::sfx::detail
