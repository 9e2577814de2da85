/*
 * Keeps an index that wraps within a count of choices; a step moves it and then sends the action
 * command, and every change marks the node for redrawing.
 */
#include "kelvo/animations/SelectionFieldAnimation.h"

#include "detail/ShadowedText.h"

namespace libs::kelvo::gfx::animations {

const QFont SelectionFieldAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(14);
const QColor SelectionFieldAnimation::DEFAULT_COLOR(223, 159, 0);

SelectionFieldAnimation::SelectionFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width,
                                                 ActionListener* listener, const std::optional<QString>& name)
    : ArrowField(name, {QStringLiteral("SelectionFieldAnimation"), DEFAULT_FONT, DEFAULT_COLOR, Focus::RING}, skin, x,
                 y, width, listener)
{
    setSelections(10);
}

void SelectionFieldAnimation::step(int direction)
{
    setIndex(index_ + direction);
    send(getActionCommand());
}

void SelectionFieldAnimation::setIndex(int32_t index)
{
    // A count of 0 or less is never stored, so the modulo is safe; with 10 choices, -1 leaves -1
    // and gives 9, and 23 gives 3.
    const int32_t rest = index % selections_;
    index_ = rest >= 0 ? rest : selections_ + rest;
    markDirty();
}

void SelectionFieldAnimation::setSelections(int32_t count)
{
    if (count <= 0)
        return;
    // Pulls the index back to the last choice before the count shrinks.
    if (index_ >= count)
        index_ = count - 1;
    setShown(selections_, count);
}

void SelectionFieldAnimation::redraw(QPainter* context)
{
    paintField(context, true, title_, isEnabled() ? getColor() : DISABLE_COLOR);
}

} // namespace libs::kelvo::gfx::animations
