// The sequencer's half that serves the window: input routing, focus and the
// software cursor. The frame loop is in SequencerLoop.cpp.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseCursorEvent.h"
#include "kelvo/gfx/MouseCursorListener.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/ListenerList.h"
#include "detail/SceneWalk.h"
#include "detail/SequencerCanvas.h"

namespace libs::kelvo::gfx {

using detail::walkScene;
using util::Clock;
using util::Debugger;

// ---- Cursors

std::shared_ptr<MouseCursor> Sequencer::getMouseCursor() const
{
    std::lock_guard state(stateLock_);
    return mouseCursor_;
}

std::shared_ptr<MouseCursor> Sequencer::getDefaultCursor() const
{
    std::lock_guard state(stateLock_);
    return defaultCursor_;
}

void Sequencer::setMouseCursor(std::shared_ptr<MouseCursor> cursor)
{
    // Its listeners may destroy the sequencer.
    underScene([&] { setMouseCursorLocked(std::move(cursor)); });
}

void Sequencer::setMouseCursorLocked(std::shared_ptr<MouseCursor> cursor)
{
    if (!cursor)
        cursor = defaultCursor_;
    if (cursor == mouseCursor_)
        return;
    std::shared_ptr<MouseCursor> old = mouseCursor_;
    // The new cursor takes over the old one's position; with no old cursor it keeps its own.
    if (old && cursor)
        cursor->setLocation(old->getX(), old->getY());
    {
        std::lock_guard state(stateLock_);
        mouseCursor_ = cursor;
    }
    // Listeners hear CURSOR_CHANGED with the old and new cursor only after mouseCursor_ is written
    // and the state lock released, so getMouseCursor() already answers the new one. A cursor equal
    // to the current one, or both none, sends no event.
    processMouseCursorEvent(MouseCursorEvent(MouseCursorEvent::CURSOR_CHANGED, old, cursor));
}

void Sequencer::setDefaultCursor(std::shared_ptr<MouseCursor> cursor)
{
    {
        // The scene lock is taken before the state lock. The current cursor is not replaced here:
        // the new default is used the next time a cursor falls back to it, as in
        // setMouseCursorLocked(nullptr) or followPointer().
        auto scene = lockScene();
        std::lock_guard state(stateLock_);
        defaultCursor_ = std::move(cursor);
    }
    applyPlatformCursor();
}

void Sequencer::applyPlatformCursor()
{
    // Widgets change only on the GUI thread: direct there, queued elsewhere,
    // to the canvas, which drops the request once the sequencer is gone.
    if (detail::SequencerCanvas* canvas = canvas_)
        canvas->requestCursor();
}

void Sequencer::addMouseCursorListener(MouseCursorListener* listener)
{
    mouseCursorListeners_.add(listener);
}

void Sequencer::removeMouseCursorListener(MouseCursorListener* listener)
{
    mouseCursorListeners_.remove(listener);
}

void Sequencer::processMouseCursorEvent(const MouseCursorEvent& event)
{
    mouseCursorListeners_.forEach([&](MouseCursorListener* listener) { listener->handleMouseCursorEvent(event); });
}

// ---- Focus

Animation* Sequencer::getFocusOwner() const
{
    std::lock_guard state(stateLock_);
    return focusOwner_.get();
}

Animation* Sequencer::getMouseOver() const
{
    std::lock_guard state(stateLock_);
    return mouseOver_.get();
}

// Written under the state lock so getMouseOver() on another thread reads a whole reference.
void Sequencer::setMouseOver(const AnimationRef& node)
{
    std::lock_guard state(stateLock_);
    mouseOver_ = node;
}

// A reference to no node, or to a destroyed one, sends nothing.
void Sequencer::sendFocus(const AnimationRef& node, int32_t id)
{
    Animation* target = node.get();
    if (target == nullptr)
        return;
    FocusEvent event(id, this);
    target->processFocusEvent(event);
}

// Example: owner A, click on B, forward C set: A hears FOCUS_LOST, B hears FOCUS_GAINED and then
// FOCUS_LOST, and C becomes owner without hearing FOCUS_GAINED here; the forward is used up.
void Sequencer::changeFocus(const AnimationRef& node)
{
    // Each step reads the references anew: the handler before it may have
    // destroyed any of these nodes, and a destroyed one counts as none.
    sendFocus(focusOwner_, FocusEvent::FOCUS_LOST);
    if (destroyedWithin(this))
        return;
    sendFocus(node, FocusEvent::FOCUS_GAINED);
    if (destroyedWithin(this))
        return;
    if (focusForward_) {
        sendFocus(node, FocusEvent::FOCUS_LOST);
        if (destroyedWithin(this))
            return;
        std::lock_guard state(stateLock_);
        focusOwner_ = focusForward_;
        focusForward_.reset();
    } else {
        std::lock_guard state(stateLock_);
        focusOwner_ = node;
    }
}

void Sequencer::requestFocus(Animation* node)
{
    // The node is wrapped in a reference before any handler runs, so a handler that destroys it
    // makes later steps see none.
    underScene([&] { changeFocus(AnimationRef(node)); });
}

void Sequencer::forwardFocusTo(Animation* node)
{
    auto scene = lockScene();
    focusForward_ = AnimationRef(node);
}

void Sequencer::setMouseTickDelay(int32_t ms)
{
    // Any smaller value, zero or negative included, is raised to MINIMUM_MOUSE_TICK_DELAY.
    mouseTickDelay_ = std::max(ms, MINIMUM_MOUSE_TICK_DELAY);
}

// ---- Routing

Animation* Sequencer::hitTest(int32_t x, int32_t y) const
{
    // The returned pointer outlives this scene lock; callers wrap it in an AnimationRef at once.
    // Origins add up node positions only: unlike drawTree, rotation, scale and pivot are ignored.
    auto scene = lockScene();
    Animation* root = root_.get();
    if (root == nullptr)
        return nullptr;
    struct Origin {
        int64_t x;
        int64_t y;
    };
    const Animation* above = root->getParent();
    // Example: root's parent at absolute (100, 50) and root bounds at (10, 10) give the root an
    // origin of (110, 60).
    const Origin base{above != nullptr ? above->getAbsoluteX() : 0, above != nullptr ? above->getAbsoluteY() : 0};
    Animation* hit = nullptr;
    walkScene(root, base, [&](Animation* node, const Origin& parent) -> std::optional<Origin> {
        if (!node->isVisible())
            return std::nullopt;
        const Rectangle b = node->getBounds();
        const Origin own{parent.x + b.x, parent.y + b.y};
        // Both edges count; later nodes in drawing order lie on top.
        if ((node->isFocusable() || node->isClickable()) && own.x <= x && x <= own.x + b.width && own.y <= y
            && y <= own.y + b.height)
            hit = node;
        return own;
    });
    return hit;
}

template <typename Route>
void Sequencer::route(const char* what, Route&& body)
{
    // inputWaiting_ is handed to underScene with the body; the frame loop yields while it is above
    // zero, so a routed event gets the scene ahead of the next pass.
    underScene(
        [&] {
            Debugger::guarded(
                Debugger::DEBUG, [what] { return QStringLiteral("Sequencer: a handler of ") + QLatin1String(what); },
                body);
        },
        &inputWaiting_);
}

void Sequencer::deliverMouse(Animation* node, MouseEvent& event)
{
    // The event is changed in place to node-local coordinates. Example: node at absolute (100,
    // 40), event at (130, 55), becomes (30, 15). Callers that read the event afterwards, as
    // crossOver does, get these shifted values.
    event.translatePoint(-node->getAbsoluteX(), -node->getAbsoluteY());
    node->processMouseEvent(event);
}

void Sequencer::deliverToNodeUnder(MouseEvent& event)
{
    // A miss clears the pointer's node; the node is then read back through the reference.
    setMouseOver(AnimationRef(hitTest(event.getX(), event.getY())));
    if (Animation* node = mouseOver_.get())
        deliverMouse(node, event);
}

void Sequencer::deliverKey(KeyEvent& event)
{
    // Without a focus owner the key is dropped.
    if (Animation* owner = focusOwner_.get())
        owner->processKeyEvent(event);
}

void Sequencer::keyPressed(KeyEvent& event)
{
    route("a key press", [&] { deliverKey(event); });
}

void Sequencer::keyReleased(KeyEvent& event)
{
    route("a key release", [&] { deliverKey(event); });
}

void Sequencer::keyTyped(KeyEvent& event)
{
    route("a typed key", [&] { deliverKey(event); });
}

void Sequencer::focusGained(FocusEvent&)
{
    // Only the current owner is told; the owner itself does not change.
    route("the canvas focus", [&] { sendFocus(focusOwner_, FocusEvent::FOCUS_GAINED); });
}

void Sequencer::focusLost(FocusEvent&)
{
    route("the canvas focus", [&] { sendFocus(focusOwner_, FocusEvent::FOCUS_LOST); });
}

void Sequencer::mousePressed(MouseEvent& event)
{
    route("a mouse press", [&] {
        const int32_t button = event.getButton();
        // held is indexed by the button number itself, slot 0 unused.
        bool* held[] = {nullptr, &leftPressed_, &middlePressed_, &rightPressed_};
        if (button >= MouseEvent::BUTTON1 && button <= MouseEvent::BUTTON3) {
            // Counts the other buttons held, leaving this one out even if it was already marked.
            // Example: left held, right pressed: 1 + 0 + 1 - 1 = 1, so the repeat clock keeps its
            // time; only a first held button restarts it.
            const int others = int{leftPressed_} + int{middlePressed_} + int{rightPressed_} - int{*held[button]};
            *held[button] = true;
            if (others == 0)
                mouseUpdateTime_ = Clock::steadyTimeMillis();
        }
        // Repeat ticks are sent at this position (sendRepeatTicks).
        mousePressX_ = event.getX();
        mousePressY_ = event.getY();
        const AnimationRef pressed(hitTest(event.getX(), event.getY()));
        setMouseOver(pressed);
        if (!pressed)
            return;
        deliverMouse(pressed.get(), event);
        if (destroyedWithin(this))
            return;
        // Its listeners may have destroyed it, or the focus owner.
        Animation* node = pressed.get();
        // Focus moves only to a focusable node that does not already own it.
        if (node != nullptr && node != focusOwner_.get() && node->isFocusable())
            changeFocus(pressed);
    });
}

void Sequencer::mouseReleased(MouseEvent& event)
{
    route("a mouse release", [&] {
        // Any other button is delivered without changing a held flag.
        switch (event.getButton()) {
        case MouseEvent::BUTTON1: leftPressed_ = false; break;
        case MouseEvent::BUTTON2: middlePressed_ = false; break;
        case MouseEvent::BUTTON3: rightPressed_ = false; break;
        default: break;
        }
        // A release over no hittable node goes to the focus owner; the pointer's node is not
        // updated here.
        Animation* node = hitTest(event.getX(), event.getY());
        if (node == nullptr)
            node = focusOwner_.get();
        if (node != nullptr)
            deliverMouse(node, event);
    });
}

void Sequencer::mouseClicked(MouseEvent& event)
{
    route("a mouse click", [&] { deliverToNodeUnder(event); });
}

void Sequencer::mouseWheelMoved(MouseEvent& event)
{
    route("the mouse wheel", [&] { deliverToNodeUnder(event); });
}

void Sequencer::mouseEntered(MouseEvent& event)
{
    route("the pointer entering", [&] { deliverToNodeUnder(event); });
}

void Sequencer::mouseExited(MouseEvent& event)
{
    route("the pointer leaving", [&] {
        // The cursor falls back to the default, its listeners running first; only then is the
        // event delivered.
        setMouseCursorLocked(nullptr);
        if (!destroyedWithin(this))
            deliverToNodeUnder(event);
    });
}

void Sequencer::followPointer(Animation* node, const MouseEvent& event)
{
    // The node's getCursor() may be the program's own: on the GUI thread it
    // may destroy the sequencer, whose state is then not touched.
    std::shared_ptr<MouseCursor> cursor = node != nullptr ? node->getCursor() : nullptr;
    if (destroyedWithin(this))
        return;
    {
        std::lock_guard state(stateLock_);
        // Unlike setMouseCursorLocked, this swap sends no CURSOR_CHANGED event and carries no
        // position over; the cursor is placed at the event instead.
        mouseCursor_ = cursor ? cursor : defaultCursor_;
    }
    if (mouseCursor_)
        mouseCursor_->setLocation(event.getX(), event.getY());
}

void Sequencer::crossOver(const AnimationRef& node, const MouseEvent& shifted)
{
    // Read after the move's delivery, and the old node again after the
    // entered one: either handler may have destroyed it.
    if (node.get() != mouseOver_.get()) {
        const auto notice = [&](int32_t id) {
            // Both notices carry no button and the already shifted coordinates of the move.
            return MouseEvent(id, shifted.getSource(), shifted.getWhen(), shifted.getModifiers(), shifted.getX(),
                              shifted.getY(), shifted.getClickCount(), shifted.isPopupTrigger(), MouseEvent::NOBUTTON);
        };
        // Example: pointer from A onto B: B hears ENTERED first, then A hears EXITED, and only
        // then does B become the pointer's node; a destroyed sequencer leaves it unchanged.
        const AnimationRef old = mouseOver_;
        if (Animation* now = node.get()) {
            MouseEvent entered = notice(MouseEvent::MOUSE_ENTERED);
            now->processMouseEvent(entered);
            if (destroyedWithin(this))
                return;
        }
        if (Animation* left = old.get()) {
            MouseEvent exited = notice(MouseEvent::MOUSE_EXITED);
            left->processMouseEvent(exited);
            if (destroyedWithin(this))
                return;
        }
    }
    setMouseOver(node);
}

void Sequencer::mouseMoved(MouseEvent& event)
{
    route("a mouse move", [&] {
        // Hit-tested on window coordinates, before delivery shifts the event.
        const AnimationRef node(hitTest(event.getX(), event.getY()));
        followPointer(node.get(), event);
        if (destroyedWithin(this))
            return;
        // The node is read anew: its getCursor() may have destroyed it.
        if (node)
            deliverMouse(node.get(), event);
        if (!destroyedWithin(this))
            crossOver(node, event);
    });
}

void Sequencer::mouseDragged(MouseEvent& event)
{
    route("a mouse drag", [&] {
        // A drag moves the repeat position along with the pointer.
        mousePressX_ = event.getX();
        mousePressY_ = event.getY();
        const AnimationRef node(hitTest(event.getX(), event.getY()));
        followPointer(node.get(), event);
        if (destroyedWithin(this))
            return;
        // With no node under the pointer the drag goes to the focus owner, yet crossOver still
        // gets none, so the old node hears EXITED and the pointer's node is cleared.
        if (node)
            deliverMouse(node.get(), event);
        else if (Animation* owner = focusOwner_.get())
            deliverMouse(owner, event);
        if (!destroyedWithin(this))
            crossOver(node, event);
    });
}

} // namespace libs::kelvo::gfx
