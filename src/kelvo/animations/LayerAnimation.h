#pragma once

#include "kelvo/gfx/Animation.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx::animations {

// An empty container: it has bounds, draws nothing and ignores input. It
// groups its children so that they move, turn, scale, hide and fade together.
class LayerAnimation : public Animation {
public:
    // any thread. Sets the bounds.
    LayerAnimation(int32_t x, int32_t y, int32_t width, int32_t height,
                   const std::optional<QString>& name = QStringLiteral("LayerAnimation"));

    // frame-loop thread only. Draws nothing: the frame loop draws the children.
    void update(QPainter* context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;
};

} // namespace libs::kelvo::gfx::animations
