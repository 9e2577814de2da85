#pragma once

#include "kelvo/animations/ViewportAnimation.h"
#include "detail/WidgetBuffer.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace libs::kelvo::gfx::animations {

// Read-only multi-line text wrapped at blanks to the node's width, aligned
// left, right or centred, scrolled by the viewport's bars and keys and by the
// mouse wheel. Enter sends its action command; Escape and Tab send traversal
// commands. The text is wrapped only by setText: set the font and bounds
// first. Its picture holds the text with the viewport's picture of the bars
// drawn over it, so whatever repaints the bars (a setter, a move of the
// view) repaints the text too.
class TextAreaAnimation : public ViewportAnimation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // Without a skin (none) the area has no bars. Scroll step and bar
    // thickness 20. It starts disabled, invisible, not focusable.
    TextAreaAnimation(const std::optional<QString>& skin, int32_t x, int32_t y, int32_t width, int32_t height,
                      ActionListener* listener,
                      const std::optional<QString>& name = QStringLiteral("TextAreaAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    using WidgetAnimation::getAlign;
    // The wrapped lines joined by line feeds; none without a text.
    std::optional<QString> getText() const;
    // The wrapped lines; none without a text.
    const std::optional<QStringList>& getLines() const { return lines_; }
    int32_t getContentHeight() const override { return contentHeight_; }
    int32_t getContentWidth() const override { return contentWidth_; }
    Image getScrollBarImage() const override { return skin_; }

    // Any value other than right and centre draws no line. A new font does
    // not wrap the lines again.
    using WidgetAnimation::setAlign;
    // Splits the text at line feeds (trailing empty pieces dropped) and wraps
    // each paragraph; the offsets stay as they are.
    void setText(const std::optional<QString>& text);

    void update(QPainter* context, Sequencer* observer) override;
    // A viewport key scrolls first; then Enter sends the area's command,
    // Escape and Tab their traversal command.
    void handleKeyEvent(KeyEvent& event) override;
    // The wheel scrolls (sideways with Ctrl), enabled or not.
    void handleMouseEvent(MouseEvent& event) override;

private:
    void wrap(const QString& paragraph, int32_t wrapWidth, QStringList& out);
    void paintText(QPainter* context, Sequencer* observer);

    Image skin_;
    detail::WidgetBuffer textBuffer_{QStringLiteral("TextAreaAnimation")};
    std::optional<QStringList> lines_;
    int32_t contentWidth_ = 0;
    int32_t contentHeight_ = 0;
};

} // namespace libs::kelvo::gfx::animations
