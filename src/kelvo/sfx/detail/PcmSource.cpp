#include "PcmSource.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioInputStream.h"
#include "StreamSink.h"

namespace libs::kelvo::sfx::detail {

PcmSource::PcmSource(const QString& name) : file(name) {}

PcmSource::~PcmSource() = default;

bool PcmSource::open() {
    close();
    stream = AudioInputStream::fromFile(locate(file));
    if (!stream->getFormat().isPcm()) {
        throw AudioException(file.toStdString() + " is not PCM compatible.");
    }
    buffer.resize(BUFFER_SIZE);
    return true;
}

AudioFormat PcmSource::format() const {
    return stream->getFormat();
}

StreamSource::Pass PcmSource::pass(StreamSink& sink) {
    if (!stream) {
        throw AudioException("The sound file is not open.");
    }
    const std::int64_t n = stream->read(buffer.data(), BUFFER_SIZE);
    if (n == 0) {
        return Pass::END;
    }
    sink.write(buffer.data(), n);
    return Pass::MORE;
}

void PcmSource::close() {
    if (stream) {
        stream->close();
        stream.reset();
    }
}

} // namespace libs::kelvo::sfx::detail
