#pragma once

#include "kelvo/animations/WidgetAnimation.h"

#include <QColor>
#include <QFont>

#include <memory>
#include <optional>

namespace libs::kelvo::gfx::animations {

class TextAreaAnimation;

// A translucent box with an outline, sized to the wrapped text it holds (a
// text area without bars, its only child). Never smaller than 128 x 64. It
// takes no input, so it never calls an action listener.
class ToolTipAnimation : public WidgetAnimation {
public:
    static constexpr int32_t DEFAULT_MARGIN = 8;
    static constexpr int32_t MINIMUM_WIDTH = 128;
    static constexpr int32_t MINIMUM_HEIGHT = 64;
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const QColor FILL_COLOR;
    static const QColor BORDER_COLOR;

    // 320 x 320.
    ToolTipAnimation();
    // A size below the minimum is raised to it.
    ToolTipAnimation(int32_t width, int32_t height,
                     const std::optional<QString>& name = QStringLiteral("ToolTipAnimation"));
    ~ToolTipAnimation() override;

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    // The text's size and the margins: the box drawn.
    int32_t getContentHeight() const;
    int32_t getContentWidth() const;
    int32_t getMargin() const { return margin_; }
    std::optional<QString> getText() const;
    // None selects the default.
    void setBorderColor(const std::optional<QColor>& color);
    // Handed to the text too.
    void setColor(const std::optional<QColor>& color) override;
    void setFillColor(const std::optional<QColor>& color);
    // Handed to the text too: set the font before the text, which is
    // wrapped when set.
    void setFont(const std::optional<QFont>& font) override;
    // Ignored outside 0 to 32; the text keeps its place.
    void setMargin(int32_t margin);
    void setText(const std::optional<QString>& text);

    // Ignored as a whole when the size is below the minimum.
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    using Animation::setBounds;
    // A size below the minimum is raised to it.
    void setWidth(int32_t width);
    void setHeight(int32_t height);
    void setSize(int32_t width, int32_t height);

private:
    void redraw(QPainter* context) override;

    QColor fillColor_;
    QColor borderColor_;
    int32_t margin_ = DEFAULT_MARGIN;
    std::unique_ptr<TextAreaAnimation> textArea_;
};

} // namespace libs::kelvo::gfx::animations
