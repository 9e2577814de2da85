/*
 * Draws a translucent filled box with an outline behind a text area child that holds and wraps the
 * text. The box is sized from the text area's content plus the margins, not from the node's
 * bounds. The text area is placed and sized once, in the constructor, and later margin or bounds
 * changes do not move or resize it. Font and colour changes are passed down to the child so both
 * stay alike.
 */
#include "kelvo/animations/ToolTipAnimation.h"

#include "kelvo/animations/TextAreaAnimation.h"
#include "detail/FocusRing.h"

#include <QPainter>

#include <algorithm>

namespace libs::kelvo::gfx::animations {

namespace {
QFont plainFont(int size)
{
    QFont font(QStringLiteral("SansSerif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(size);
    return font;
}
} // namespace

const QFont ToolTipAnimation::DEFAULT_FONT = plainFont(12);
const QColor ToolTipAnimation::DEFAULT_COLOR(255, 255, 255);
const QColor ToolTipAnimation::FILL_COLOR(0, 0, 0, 191);
const QColor ToolTipAnimation::BORDER_COLOR(127, 127, 127);

ToolTipAnimation::ToolTipAnimation() : ToolTipAnimation(320, 320) {}

ToolTipAnimation::ToolTipAnimation(int32_t width, int32_t height, const std::optional<QString>& name)
    : WidgetAnimation(name, {QStringLiteral("ToolTipAnimation"), DEFAULT_FONT, DEFAULT_COLOR})
{
    // Raised at once: a smaller box would leave the text a negative width.
    width = std::max(width, MINIMUM_WIDTH);
    height = std::max(height, MINIMUM_HEIGHT);
    setBounds(0, 0, width, height);
    setFillColor(std::nullopt);
    setBorderColor(std::nullopt);
    margin_ = DEFAULT_MARGIN;
    const int32_t m = margin_;
    // The vertical margin is two thirds of the horizontal one, rounded down: the default 8 puts
    // the text at (8, 5), and a 128 x 64 box gives it 112 x 54.
    const int32_t vm = 2 * m / 3;
    textArea_ = std::make_unique<TextAreaAnimation>(std::nullopt, m, vm, width - 2 * m, height - 2 * vm, nullptr);
    textArea_->setFont(getFont());
    textArea_->setColor(getColor());
    textArea_->setVisible(true);
    addChild(textArea_.get());
}

ToolTipAnimation::~ToolTipAnimation() = default;

int32_t ToolTipAnimation::getContentWidth() const
{
    return textArea_->getContentWidth() + 2 * margin_;
}

int32_t ToolTipAnimation::getContentHeight() const
{
    // Same rounding as the constructor: margin 8 adds 2 * 5 = 10.
    return textArea_->getContentHeight() + 2 * (2 * margin_ / 3);
}

std::optional<QString> ToolTipAnimation::getText() const
{
    return textArea_->getText();
}

void ToolTipAnimation::setBorderColor(const std::optional<QColor>& color)
{
    setShown(borderColor_, color.value_or(BORDER_COLOR));
}

void ToolTipAnimation::setFillColor(const std::optional<QColor>& color)
{
    setShown(fillColor_, color.value_or(FILL_COLOR));
}

void ToolTipAnimation::setColor(const std::optional<QColor>& color)
{
    WidgetAnimation::setColor(color);
    // unframed: the last thing it does
    textArea_->setColor(getColor());
}

void ToolTipAnimation::setFont(const std::optional<QFont>& font)
{
    WidgetAnimation::setFont(font);
    // unframed: the last thing it does
    textArea_->setFont(getFont());
}

void ToolTipAnimation::setMargin(int32_t margin)
{
    // Only margin_ changes: the drawn box grows or shrinks around a text area left where the
    // constructor put it.
    if (margin >= 0 && margin <= 32)
        setShown(margin_, margin);
}

void ToolTipAnimation::setText(const std::optional<QString>& text)
{
    textArea_->setText(text);
    // The box drawn here is sized from the text, so this node is repainted as well as the text
    // area.
    markDirty();
}

void ToolTipAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width < MINIMUM_WIDTH || height < MINIMUM_HEIGHT)
        return;
    Animation::setBounds(x, y, width, height);
    markDirty();
}

void ToolTipAnimation::setWidth(int32_t width)
{
    Animation::setWidth(std::max(width, MINIMUM_WIDTH));
}

void ToolTipAnimation::setHeight(int32_t height)
{
    Animation::setHeight(std::max(height, MINIMUM_HEIGHT));
}

void ToolTipAnimation::setSize(int32_t width, int32_t height)
{
    Animation::setSize(std::max(width, MINIMUM_WIDTH), std::max(height, MINIMUM_HEIGHT));
}

void ToolTipAnimation::redraw(QPainter* context)
{
    const int32_t w = getContentWidth();
    const int32_t h = getContentHeight();
    // The fill covers the content size, which can differ from the node's bounds. The outline sits
    // one pixel inside: content 100 x 40 gives the rectangle (1, 1, 97, 37).
    context->fillRect(0, 0, w, h, fillColor_);
    detail::FocusRing::drawOutline(context, {1, 1, w - 3, h - 3}, borderColor_);
}

} // namespace libs::kelvo::gfx::animations
