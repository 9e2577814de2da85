#pragma once

#include "kelvo/animations/WidgetAnimation.h"
#include "kelvo/gfx/ImageManager.h"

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
// takes no input: its handlers do nothing (input listeners still hear), so
// it never calls an action listener.
class LabelAnimation : public WidgetAnimation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const std::array<QColor, 8> COLORS;

    // Over the background image, at the image's size (0 x 0 when it cannot
    // be loaded, logged once). Text colour and font are the defaults.
    LabelAnimation(const QString& image, int32_t x, int32_t y,
                   const std::optional<QString>& name = QStringLiteral("LabelAnimation"));
    // Without background, at the size given; default colour with shadow.
    LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height,
                   const std::optional<QString>& name = QStringLiteral("LabelAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    using WidgetAnimation::getAlign;
    const std::optional<QString>& getText() const { return text_; }
    // Stored without check: values other than 1 and 2 draw left-aligned.
    using WidgetAnimation::setAlign;
    // The colour of the text before its first code; the two-argument form
    // chooses whether the text has its shadow.
    using WidgetAnimation::setColor;
    // One line; none shows nothing, not even the background.
    void setText(const std::optional<QString>& text) { setShown(text_, text); }

    using Animation::setBounds;
    // With a background image the size stays the image's.
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    // Nothing while there is no text.
    void update(QPainter* context, Sequencer* observer) override;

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
    static Kind kind();
    void redraw(QPainter* context) override;

    std::optional<QString> text_;
    Image image_;
    bool hasImage_ = false;
};

} // namespace libs::kelvo::gfx::animations
