/*
 * Draws the push button and routes its action events on top of ClickableWidget. The constructor
 * gives the base a 3 x 3 skin and ring focus. stateRow picks the skin row that redraw paints under
 * the focus ring, the optional icon and the centred caption. processActionEvent chooses the muted
 * path or the base class's handling.
 */
#include "kelvo/animations/ButtonAnimation.h"

#include "kelvo/animations/ActionEvent.h"
#include "detail/ShadowedText.h"
#include "detail/TextBox.h"
#include "detail/WidgetInput.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations {

using detail::ShadowedText;
using detail::WidgetInput;

const QFont ButtonAnimation::DEFAULT_FONT = ShadowedText::defaultFont(14);
const QColor ButtonAnimation::DEFAULT_COLOR(223, 159, 0);

ButtonAnimation::ButtonAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                                 const std::optional<QString>& name)
    : ClickableWidget(name, {QStringLiteral("ButtonAnimation"), DEFAULT_FONT, DEFAULT_COLOR, Focus::RING}, skin, 3, 3,
                      x, y, width, listener)
    , clickBounds_{0, 0, width, getHeight()}
{
    setFocusColor(105, 155, 205, 255);
}

void ButtonAnimation::setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    clickBounds_ = {x, y, width, height};
}

int ButtonAnimation::stateRow() const
{
    if (!isEnabled())
        return 0;
    // The pressed row shows while a click is held or while setPressed(true) is in force.
    return isClickPressed() || pressed_ ? 2 : 1;
}

void ButtonAnimation::redraw(QPainter* context)
{
    skin().paintThreeSlice(context, getWidth(), stateRow());
    if (isEnabled() && hasFocus())
        drawFocusRing(context);
    const Rectangle textBounds = getTextBounds();
    const detail::TextBox box(context, textBounds, getFont());
    const int sw = measure().width(getFont(), *text_);
    const int mh = measure().maxHeight(getFont());
    const int asc = measure().ascent(getFont());
    // Centres the caption across the node; an icon then pushes it right. With height 20 and a
    // 16-pixel icon, d is 2, the icon sits at (2, 2) and x grows by 20.
    int x = (textBounds.width - sw) / 2;
    // Centres one line of the font's maximum height and moves down by the ascent to reach the
    // baseline.
    const int y = (textBounds.height - mh) / 2 + asc;
    if (icon_ != nullptr) {
        const int d = (getHeight() - icon_->height()) / 2;
        context->drawImage(d, d, *icon_);
        x += 2 * d + icon_->width();
    }
    ShadowedText::draw(context, *text_, x, y, isEnabled() ? getColor() : DISABLE_COLOR, drawsShadow());
}

void ButtonAnimation::processActionEvent(const ActionEvent& event)
{
    // A muted button still reaches the listener through WidgetInput::perform, but with no sound.
    if (muted_)
        WidgetInput::perform(this, event, getActionListener(), isEnabled(), std::nullopt);
    else
        WidgetAnimation::processActionEvent(event);
}

} // namespace libs::kelvo::gfx::animations
