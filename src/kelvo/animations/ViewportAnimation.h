#pragma once

#include "kelvo/animations/WidgetAnimation.h"
#include "kelvo/gfx/ImageManager.h"

#include <QColor>

#include <optional>

namespace libs::kelvo::gfx::animations {

// The abstract node for content larger than the node: an offset into the
// content, kept inside it, and a horizontal and a vertical scroll bar drawn
// from one 6 x 3 skin (columns 0-2 the horizontal bar's left arrow, track and
// right arrow by state row disabled, normal, pressed; columns 3-5 the
// vertical bar's states, rows its up arrow, track and down arrow). It
// scrolls on keys, arrow and track clicks and thumb drags. A subclass
// supplies the content's size, the skin and the content's drawing; the
// viewport's own picture holds only the bars, and the font and colour are
// the content's.
class ViewportAnimation : public WidgetAnimation {
public:
    static constexpr int32_t BOTH_BARS = 0;
    static constexpr int32_t HORIZONTAL = 1;
    static constexpr int32_t VERTICAL = 2;
    static constexpr int32_t NO_BARS = 3;
    static const QColor DISABLED_COLOR;
    static const QColor ENABLED_COLOR;
    static const QColor PRESSED_COLOR;
    static const QColor BORDER_COLOR;

    explicit ViewportAnimation(const std::optional<QString>& name = QStringLiteral("ViewportAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)

    // The content's measures and skin, asked while the viewport lays itself
    // out and draws: an override answers them and changes nothing.
    // unframed: an override only answers a measure or the skin
    virtual int32_t getContentHeight() const = 0;
    virtual int32_t getContentWidth() const = 0;
    virtual Image getScrollBarImage() const = 0;
    int32_t getIncrement() const { return increment_; }
    int32_t getScrollBar() const { return scrollBar_; }
    int32_t getScrollBarThickness() const { return thickness_; }
    // The node's size less the room of a bar that shows.
    int32_t getViewableHeight() const;
    int32_t getViewableWidth() const;
    int32_t getViewportX() const { return viewportX_; }
    int32_t getViewportY() const { return viewportY_; }

    // None restores the default colour.
    void setBorderColor(const std::optional<QColor>& color);
    void setDisabledColor(const std::optional<QColor>& color);
    void setEnabledColor(const std::optional<QColor>& color);
    void setPressedColor(const std::optional<QColor>& color);
    // A step of 0 or less scrolls nothing by keys, arrows and wheel.
    void setIncrement(int32_t increment) { increment_ = increment; }
    // Ignored outside BOTH_BARS to NO_BARS.
    void setScrollBar(int32_t mode);
    // 0 hides both bars.
    void setScrollBarThickness(int32_t thickness);
    // Kept inside the content: 0 when the view holds it all, at most the
    // content's size less the view's.
    void setViewportLocation(int32_t x, int32_t y);
    void setViewportX(int32_t x);
    void setViewportY(int32_t y);

    // Home, End, Page Up and Down, the arrows with their numeric pad and
    // keypad forms.
    static bool isViewportKey(int32_t code);

    // Keys, presses and drags act only while enabled; a release always lets
    // go of the bars.
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

protected:
    // For a subclass whose content has a font and a colour: what a none
    // selects.
    ViewportAnimation(const std::optional<QString>& name, const QFont& font, const QColor& color);

    // The bars, when the skin and the content call for them.
    void redraw(QPainter* context) override;
    // offset + delta within the 32-bit range (the setters then clamp it).
    static int32_t scrolled(int32_t offset, int64_t delta);

private:
    // A thumb along one axis: where it starts and how long it is.
    struct Thumb {
        int32_t position;
        int32_t length;
    };
    struct Layout;
    Layout layout() const;
    static Thumb thumb(int32_t offset, int32_t content, int32_t viewable, int32_t cell);
    static int32_t dragStep(int32_t moved, int32_t content, int32_t track);
    bool barsPossible(const Image& skin) const;
    void drawThumb(QPainter* context, int32_t x, int32_t y, int32_t width, int32_t height, bool held,
                   bool arrowPressed) const;
    void pressBars(const MouseEvent& event);

    int32_t scrollBar_ = BOTH_BARS;
    int32_t thickness_ = 0;
    int32_t increment_ = 4;
    int32_t viewportX_ = 0;
    int32_t viewportY_ = 0;
    int32_t lastX_ = 0;
    int32_t lastY_ = 0;
    bool upPressed_ = false;
    bool downPressed_ = false;
    bool leftPressed_ = false;
    bool rightPressed_ = false;
    bool horizontalHeld_ = false;
    bool verticalHeld_ = false;
    QColor disabledColor_;
    QColor enabledColor_;
    QColor pressedColor_;
    QColor borderColor_;
};

} // namespace libs::kelvo::gfx::animations
