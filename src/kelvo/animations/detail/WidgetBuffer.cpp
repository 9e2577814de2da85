#include "WidgetBuffer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Debugger.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations::detail {

using util::Debugger;

WidgetBuffer::WidgetBuffer(const QString& createdName, const QString& lostName)
    : createdLine_(createdName + QStringLiteral(".update: buffer created"))
    , lostLine_(lostName + QStringLiteral(".update: buffer contents lost"))
{}

void WidgetBuffer::update(const Animation* node, QPainter* context, const Sequencer* observer, int width, int height,
                          const std::function<void(QPainter*)>& redraw)
{
    // The sequencer drawing this pass, never another one: with screens side
    // by side, another may be going on the GUI thread meanwhile.
    if (observer != nullptr && observer->isFocused() && buffer_ != nullptr && ImageManager::contentsLost(buffer_)) {
        buffer_ = nullptr;
        Debugger::println(lostLine_, Debugger::FLOOD);
        markDirty();
    }
    // A node resized since its last repaint would show its old picture.
    const bool resized = buffer_ == nullptr || buffer_->width() != width || buffer_->height() != height;
    if (isDirty() || resized) {
        if (resized) {
            buffer_ = ImageManager::createImage(width, height, true);
            if (buffer_ == nullptr)
                return;
            Debugger::println(createdLine_, Debugger::FLOOD);
        }
        // The painter's image is held here, not through the buffer: a redraw
        // that destroyed the node took the buffer with it.
        const Image image = buffer_;
        QPainter painter(image.get());
        ImageManager::clearGraphicsSurface(&painter, 0, 0, width, height);
        ImageManager::setMaxGraphicsQuality(&painter);
        if (!util::callOut(node, [&] { redraw(&painter); }))
            return;
        painter.end();
        dirty_.store(false, std::memory_order_relaxed);
    }
    if (buffer_ != nullptr)
        context->drawImage(0, 0, *buffer_);
}

} // namespace libs::kelvo::gfx::animations::detail
