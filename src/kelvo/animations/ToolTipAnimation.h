#pragma once

#include "kelvo/gfx/Animation.h"
#include "detail/WidgetBuffer.h"

#include <QColor>
#include <QFont>

#include <memory>
#include <optional>

namespace libs::kelvo::gfx::animations {

class TextAreaAnimation;

// A translucent box with an outline, sized to the wrapped text it holds (a
// text area without bars, its only child). Never smaller than 128 x 64. It
// takes no input.
//
// Threads: `update` on the frame-loop thread, setters on any thread.
class ToolTipAnimation : public gfx::Animation {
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

    // ---- any thread
    const QColor& getColor() const { return color_; }
    // The text's size and the margins: the box drawn.
    int32_t getContentHeight() const;
    int32_t getContentWidth() const;
    const QFont& getFont() const { return font_; }
    int32_t getMargin() const { return margin_; }
    std::optional<QString> getText() const;
    // None selects the default.
    void setBorderColor(const std::optional<QColor>& color);
    void setColor(const std::optional<QColor>& color);
    void setFillColor(const std::optional<QColor>& color);
    // Set the font before the text: the text is wrapped when set.
    void setFont(const std::optional<QFont>& font);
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

    // frame-loop thread only
    void update(QPainter* context, Sequencer* observer) override;
    // The window's event thread (input routing), or a direct caller.
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;

private:
    detail::WidgetBuffer buffer_{QStringLiteral("ToolTipAnimation")};
    QFont font_;
    QColor color_;
    QColor fillColor_;
    QColor borderColor_;
    int32_t margin_ = DEFAULT_MARGIN;
    std::unique_ptr<TextAreaAnimation> textArea_;
};

} // namespace libs::kelvo::gfx::animations
