#pragma once

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/ImageManager.h"
#include "detail/TextMeasure.h"
#include "detail/WidgetBuffer.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace libs::kelvo::gfx::animations {

// One line of text, optionally over a background image, with the widgets'
// shadowed look and colour codes inside the text: "$" and a digit 0 to 7
// switches to that entry of COLORS for what follows, "$$" is one "$", "$"
// before any other character drops the "$" and switches to COLORS[0]. It
// takes no input: its handlers do nothing (input listeners still hear).
//
// Threads: `update` on the frame-loop thread, setters on any thread; the
// state is plain fields that the sequencer's scene lock serialises.
class LabelAnimation : public gfx::Animation {
public:
    static constexpr int32_t ALIGN_LEFT = 0;
    static constexpr int32_t ALIGN_RIGHT = 1;
    static constexpr int32_t ALIGN_CENTER = 2;
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;
    static const std::array<QColor, 8> COLORS;

    // Over the background image, at the image's size (0 x 0 when it cannot
    // be loaded, logged once). Text colour and font are the defaults.
    LabelAnimation(const QString& image, int32_t x, int32_t y,
                   const std::optional<QString>& name = QStringLiteral("LabelAnimation"));
    // Without background, at the size given; default colour with shadow.
    LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height,
                   const std::optional<QString>& name = QStringLiteral("LabelAnimation"));

    // any thread
    int32_t getAlign() const { return align_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    const std::optional<QString>& getText() const { return text_; }
    // Stored without check: values other than 1 and 2 draw left-aligned.
    void setAlign(int32_t align);
    // The colour of the text before its first code; none selects
    // DEFAULT_COLOR. The one-argument form draws the shadow.
    void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    void setColor(const std::optional<QColor>& color, bool shadow);
    // None selects DEFAULT_FONT.
    void setFont(const std::optional<QFont>& font);
    // One line; none shows nothing, not even the background.
    void setText(const std::optional<QString>& text);

    // any thread
    using Animation::setBounds;
    // With a background image the size stays the image's.
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    // frame-loop thread only
    void update(QPainter* context, Sequencer* observer) override;
    // window's event thread (the sequencer's routing), or any one thread
    // while no sequencer routes to the widget
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;

    // One run of text in one colour.
    class StringToken {
    public:
        StringToken(QString text, QColor color) : text_(std::move(text)), color_(std::move(color)) {}
        const QString& getText() const { return text_; }
        const QColor& getColor() const { return color_; }

    private:
        QString text_;
        QColor color_;
    };

    // any thread. The text without its codes, as its shadow is drawn.
    static QString getShadowString(const QString& text);
    // any thread. The coloured runs of the text, the first in `color`.
    static std::vector<StringToken> getStringTokens(const QString& text, const QColor& color);

private:
    void redraw(QPainter* context);

    detail::WidgetBuffer buffer_{QStringLiteral("LabelAnimation"), QStringLiteral("Animation")};
    detail::TextMeasure measure_;
    QFont font_;
    QColor color_;
    std::optional<QString> text_;
    int32_t align_ = ALIGN_LEFT;
    Image image_;
    bool hasImage_ = false;
    bool drawShadow_ = true;
};

} // namespace libs::kelvo::gfx::animations
