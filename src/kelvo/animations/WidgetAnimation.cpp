/*
 * Base of the widgets: the constructor takes the current font and colour and their defaults from
 * the class's Kind, and every look setter stores its value and marks the cached picture dirty, so
 * the next frame repaints it through the subclass's redraw. Focus events update the click
 * tracker's focus flag unless the class ignores focus. An action goes out through send, which runs
 * processActionEvent as a call out. processActionEvent then hands the event, the listener and the
 * enabled state to WidgetInput::perform.
 */
#include "kelvo/animations/WidgetAnimation.h"

#include "kelvo/animations/ActionEvent.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/util/CallFrame.h"
#include "detail/ShadowedText.h"
#include "detail/WidgetInput.h"

namespace libs::kelvo::gfx::animations {

using detail::WidgetInput;

const QColor WidgetAnimation::HARD_SHADOW = detail::ShadowedText::HARD_SHADOW;
const QColor WidgetAnimation::SOFT_SHADOW = detail::ShadowedText::SOFT_SHADOW;
const QColor WidgetAnimation::DISABLE_COLOR(191, 191, 191);

// The picture logs under the class name, and under lostClassName for lost contents when one is
// given. The font and colour start as the Kind's, which are also what a none selects later.
WidgetAnimation::WidgetAnimation(const std::optional<QString>& name, const Kind& kind)
    : Animation(name)
    , className_(kind.className)
    , picture_(kind.className, kind.lostClassName.value_or(kind.className))
    , focus_(kind.focus)
    , defaultFont_(kind.font)
    , defaultColor_(kind.color)
    , font_(kind.font)
    , color_(kind.color)
{}

void WidgetAnimation::setColor(const std::optional<QColor>& color, bool shadow)
{
    drawShadow_ = shadow;
    // The shadow choice is stored before the colour, and the widget repaints even when the colour
    // is unchanged.
    setShown(color_, color.value_or(defaultColor_));
}

void WidgetAnimation::setFont(const std::optional<QFont>& font)
{
    setShown(font_, font.value_or(defaultFont_));
}

void WidgetAnimation::setAlign(int32_t align)
{
    setShown(align_, align);
}

void WidgetAnimation::setEnabled(bool enabled)
{
    // The widget repaints because an enabled and a disabled widget may be drawn differently.
    Animation::setEnabled(enabled);
    markDirty();
}

void WidgetAnimation::loadSkin(const QString& file, int columns, int rows)
{
    skin_ = detail::Skin(file, columns, rows, className_);
}

void WidgetAnimation::setUpControl(const QString& skinFile, int columns, int rows, int32_t x, int32_t y, int32_t width,
                                   ActionListener* listener)
{
    loadSkin(skinFile, columns, rows);
    // The skin must be loaded first, because the node and the ring take their height from one skin
    // row.
    const int32_t ch = skin_.cellHeight();
    setFocusBounds(0, 0, width, ch);
    setActionListener(listener);
    setSize(width, ch);
    setFocusable(true);
    setLocation(x, y);
}

void WidgetAnimation::setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a)
{
    ring_.setColor(r, g, b, a);
    markDirty();
}

void WidgetAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // For example, width 100 and height 20 store (0, 0, 99, 19), an outline whose edges lie on the
    // last covered pixels.
    setFocusOutline({x, y, width - 1, height - 1});
}

void WidgetAnimation::setFocusOutline(const Rectangle& outline)
{
    ring_.setBounds(outline);
    markDirty();
}

void WidgetAnimation::update(QPainter* context, Sequencer* observer)
{
    // The picture decides whether to call redraw. The lambda only forwards to the subclass's
    // override.
    picture_.update(this, context, observer, getWidth(), getHeight(), [this](QPainter* painter) { redraw(painter); });
}

void WidgetAnimation::handleKeyEvent(KeyEvent&) {}

void WidgetAnimation::handleMouseEvent(MouseEvent&) {}

void WidgetAnimation::handleFocusEvent(FocusEvent& event)
{
    // An IGNORED widget keeps no focus flag, so a focus loss cannot cancel its mouse press.
    if (focus_ == Focus::IGNORED)
        return;
    click_.handleFocus(event);
    markDirty();
}

std::shared_ptr<MouseCursor> WidgetAnimation::getCursor() const
{
    // Only RING widgets wrap the node's cursor through WidgetInput; the others return it
    // unchanged.
    return focus_ == Focus::RING ? WidgetInput::cursor(Animation::getCursor()) : Animation::getCursor();
}

bool WidgetAnimation::send(const std::optional<QString>& command)
{
    // processActionEvent may be the program's own.
    return util::callOut(this, [&] { processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command)); });
}

bool WidgetAnimation::sendTraversal(const KeyEvent& event)
{
    // The result reports only whether the key was a traversal key, not whether send survived.
    const auto traversal = WidgetInput::traversalCommand(event);
    if (traversal)
        send(traversal);
    return traversal.has_value();
}

void WidgetAnimation::processActionEvent(const ActionEvent& event)
{
    // clickOrTab compares the event's command with actionCommand_ to pick the sound.
    WidgetInput::perform(this, event, actionListener_, isEnabled(), WidgetInput::clickOrTab(event, actionCommand_));
}

} // namespace libs::kelvo::gfx::animations
