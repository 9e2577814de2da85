#pragma once

#include "kelvo/gfx/Animation.h"
#include "detail/Skin.h"
#include "detail/WidgetBuffer.h"

#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

// A panel drawn from a 3 x 3 skin: corners at their own size, edges and
// inside tiled to any size. A movable window is dragged by the mouse, kept
// inside its parent and raised above its siblings when pressed; a closable
// one hides on Escape while enabled.
//
// Threads: input handlers on the window's event thread (under the scene
// lock, so a press may relink the window at once), `update` on the
// frame-loop thread. Setters and getters are plain fields: while a sequencer
// runs with the window in its tree, call them from that sequencer's handlers
// and listeners or under its lockScene(); otherwise from any one thread.
class WindowAnimation : public gfx::Animation {
public:
    // At least as large as the skin. It starts disabled and invisible, not
    // movable and not closable.
    WindowAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, int32_t height,
                    const std::optional<QString>& name = QStringLiteral("WindowAnimation"));

    // any thread, under the scene lock while a sequencer runs (see the class)
    bool isClosable() const { return closable_; }
    bool isMovable() const { return movable_; }
    void setClosable(bool closable) { closable_ = closable; }
    void setMovable(bool movable) { movable_ = movable; }

    // frame-loop thread only
    void update(QPainter* context, Sequencer* observer) override;
    // The window's event thread (input routing), or a direct caller.
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;

protected:
    // Moves the window there, kept inside its parent (a window larger than
    // its parent ends at a negative position); without a parent it goes
    // where asked.
    void setDragLocation(int32_t x, int32_t y);

private:
    void redraw(QPainter* context);

    detail::Skin skin_;
    detail::WidgetBuffer buffer_{QStringLiteral("WindowAnimation")};
    bool closable_ = false;
    bool movable_ = false;
    bool pressed_ = false;
    int32_t pressX_ = 0;
    int32_t pressY_ = 0;
};

} // namespace libs::kelvo::gfx::animations
