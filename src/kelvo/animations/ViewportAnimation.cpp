/*
 * Scrolls a content area inside the node and draws optional scroll bars from a skin of 6 x 3
 * cells. Columns 0 to 2 give the horizontal bar's left arrow, track and right arrow, with one row
 * per state. Columns 3 to 5 give the vertical bar's states, with rows for its up arrow, track and
 * down arrow. getViewableWidth and getViewableHeight decide how much room the bars take, and every
 * offset passes through setViewportX or setViewportY, which clamp it to the content. A mouse press
 * sets pressed or held flags that drag events keep acting on until the button is released.
 */
#include "kelvo/animations/ViewportAnimation.h"

#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "detail/FocusRing.h"
#include "detail/Skin.h"
#include "detail/WidgetInput.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace libs::kelvo::gfx::animations {

using detail::WidgetInput;

const QColor ViewportAnimation::DISABLED_COLOR(0, 0, 0);
const QColor ViewportAnimation::ENABLED_COLOR(31, 31, 31);
const QColor ViewportAnimation::PRESSED_COLOR(63, 63, 63);
const QColor ViewportAnimation::BORDER_COLOR(255, 255, 255, 127);

namespace {

// Clamps a 64-bit sum back into int32_t, so offsets pushed past either end stop at the limit
// instead of wrapping.
int32_t saturate(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

int32_t ViewportAnimation::scrolled(int32_t offset, int64_t delta)
{
    // An offset of 2147483640 plus 100 gives 2147483647.
    return saturate(offset + delta);
}

// What one frame's bars look like: the skin's cells, the view, the content
// and which bars show.
struct ViewportAnimation::Layout {
    detail::Skin skin;
    // The viewable width and height, which are also the x of the vertical bar and the y of the
    // horizontal one.
    int32_t vw;
    int32_t vh;
    int32_t contentWidth;
    int32_t contentHeight;
    bool horizontal;
    bool vertical;
};

ViewportAnimation::ViewportAnimation(const std::optional<QString>& name) : ViewportAnimation(name, QFont(), QColor()) {}

ViewportAnimation::ViewportAnimation(const std::optional<QString>& name, const QFont& font, const QColor& color)
    : WidgetAnimation(name, {QStringLiteral("ViewportAnimation"), font, color})
{
    setDisabledColor(std::nullopt);
    setEnabledColor(std::nullopt);
    setPressedColor(std::nullopt);
    setBorderColor(std::nullopt);
    // Arrow clicks, arrow keys and drags while an arrow is held move the offset by this much.
    increment_ = 4;
}

bool ViewportAnimation::barsPossible(const Image& skin) const
{
    // Without a skin, or with a thickness of 0 or less, no room is kept for bars.
    return scrollBar_ != NO_BARS && skin != nullptr && thickness_ > 0;
}

int32_t ViewportAnimation::getViewableWidth() const
{
    const Image skin = getScrollBarImage();
    const int32_t w = getWidth();
    const int32_t h = getHeight();
    if (!barsPossible(skin))
        return w;
    // A bar takes one skin cell of room: the vertical bar takes a sixth of the skin's width, and
    // the horizontal bar a third of its height.
    const int32_t cw = skin->width() / 6;
    const int32_t ch = skin->height() / 3;
    const int32_t cwid = getContentWidth();
    const int32_t chgt = getContentHeight();
    const bool overflows = cwid > w || chgt > h;
    // A column is kept for the vertical bar when something overflows and the content height
    // exceeds what is left above a horizontal bar. Node 200 x 100, skin 60 x 30 (cells 10 x 10),
    // content 300 x 95: the width overflows and 95 > 90, so 190 is viewable.
    return overflows && chgt > h - ch ? w - cw : w;
}

int32_t ViewportAnimation::getViewableHeight() const
{
    const Image skin = getScrollBarImage();
    const int32_t w = getWidth();
    const int32_t h = getHeight();
    if (!barsPossible(skin))
        return h;
    const int32_t cw = skin->width() / 6;
    const int32_t ch = skin->height() / 3;
    const int32_t cwid = getContentWidth();
    const int32_t chgt = getContentHeight();
    const bool overflows = cwid > w || chgt > h;
    // Same rule for a row: in the example above, 300 > 190 keeps a row and 90 is viewable, which
    // is why the 95 high content needs the vertical bar.
    return overflows && cwid > w - cw ? h - ch : h;
}

namespace {
int32_t clampOffset(int32_t offset, int32_t viewable, int32_t content)
{
    // Content that fits leaves no room to scroll, so any offset becomes 0.
    if (offset < 0 || viewable >= content)
        return 0;
    // The 64-bit sum keeps offsets near the int32_t limit from wrapping; offset 50 with 90
    // viewable of 100 becomes 10.
    if (static_cast<int64_t>(offset) + viewable > content)
        return content - viewable;
    return offset;
}
} // namespace

void ViewportAnimation::setViewportX(int32_t x)
{
    setShown(viewportX_, clampOffset(x, getViewableWidth(), getContentWidth()));
}

void ViewportAnimation::setViewportY(int32_t y)
{
    setShown(viewportY_, clampOffset(y, getViewableHeight(), getContentHeight()));
}

void ViewportAnimation::setViewportLocation(int32_t x, int32_t y)
{
    setViewportX(x);
    setViewportY(y);
}

void ViewportAnimation::setScrollBar(int32_t mode)
{
    // Modes outside BOTH_BARS to NO_BARS are ignored; the check relies on the modes lying in that
    // order.
    if (mode < BOTH_BARS || mode > NO_BARS)
        return;
    setShown(scrollBar_, mode);
}

void ViewportAnimation::setScrollBarThickness(int32_t thickness)
{
    // The thickness is not checked: 0 or less hides both bars and gives their room back.
    setShown(thickness_, thickness);
}

void ViewportAnimation::setBorderColor(const std::optional<QColor>& color)
{
    setShown(borderColor_, color.value_or(BORDER_COLOR));
}

void ViewportAnimation::setDisabledColor(const std::optional<QColor>& color)
{
    setShown(disabledColor_, color.value_or(DISABLED_COLOR));
}

void ViewportAnimation::setEnabledColor(const std::optional<QColor>& color)
{
    setShown(enabledColor_, color.value_or(ENABLED_COLOR));
}

void ViewportAnimation::setPressedColor(const std::optional<QColor>& color)
{
    setShown(pressedColor_, color.value_or(PRESSED_COLOR));
}

bool ViewportAnimation::isViewportKey(int32_t code)
{
    // Lists the same keys that handleKeyEvent acts on.
    switch (code) {
    case KeyEvent::VK_HOME:
    case KeyEvent::VK_END:
    case KeyEvent::VK_PAGE_UP:
    case KeyEvent::VK_PAGE_DOWN:
    case KeyEvent::VK_UP:
    case KeyEvent::VK_NUMPAD0 + 8:
    case KeyEvent::VK_DOWN:
    case KeyEvent::VK_NUMPAD0 + 2:
    case KeyEvent::VK_LEFT:
    case KeyEvent::VK_NUMPAD0 + 4:
    case KeyEvent::VK_KP_LEFT:
    case KeyEvent::VK_RIGHT:
    case KeyEvent::VK_NUMPAD0 + 6:
    case KeyEvent::VK_KP_RIGHT: return true;
    default: return false;
    }
}

// ---- Geometry of the bars

ViewportAnimation::Layout ViewportAnimation::layout() const
{
    const Image image = getScrollBarImage();
    Layout bars{detail::Skin(image, 6, 3),
                getViewableWidth(),
                getViewableHeight(),
                getContentWidth(),
                getContentHeight(),
                false,
                false};
    // With no skin or no thickness, both bars stay hidden.
    if (image == nullptr || thickness_ <= 0)
        return bars;
    // A bar shows when its mode allows it and either the content overflows its viewable length, or
    // that length is shorter than the node's because room was kept for the other bar.
    bars.horizontal = (scrollBar_ == BOTH_BARS || scrollBar_ == HORIZONTAL)
        && (bars.contentWidth > bars.vw || bars.vw != getWidth());
    bars.vertical = (scrollBar_ == BOTH_BARS || scrollBar_ == VERTICAL)
        && (bars.contentHeight > bars.vh || bars.vh != getHeight());
    return bars;
}

ViewportAnimation::Thumb ViewportAnimation::thumb(int32_t offset, int32_t content, int32_t viewable, int32_t cell)
{
    // The track is the viewable length between the two arrow cells.
    const int32_t track = viewable - 2 * cell;
    // Without content or without a track there is nothing to scroll: the
    // thumb fills its track.
    if (content <= 0 || track <= 0)
        return {cell, std::max(track, 0)};
    // Thumb length and position scale by track / content. Viewable 90, cell 10, content 400: track
    // 70, length floor(15.75) = 15, and offset 100 gives position 10 + ceil(17.5) = 28.
    const double scale = static_cast<double>(track) / content;
    int32_t position = cell + saturate(static_cast<int64_t>(std::ceil(offset * scale)));
    // The length is at least 2 pixels, so very long content still leaves a thumb to grab.
    const int32_t length = std::max(2, saturate(static_cast<int64_t>(std::floor(viewable * scale))));
    // Scrolled to the end, the thumb touches the end arrow: rounding leaves
    // no gap, and a thumb raised to its least length does not run over it.
    if (static_cast<int64_t>(offset) == static_cast<int64_t>(content) - viewable)
        position = viewable - cell - length;
    return {position, length};
}

int32_t ViewportAnimation::dragStep(int32_t moved, int32_t content, int32_t track)
{
    if (track <= 0)
        return 0;
    // Pointer movement over the track maps to content by content / track, truncated towards zero:
    // on a 70 track over 400 content, 7 pixels move 40 and 1 pixel moves 5.
    return saturate(static_cast<int64_t>(moved) * content / track);
}

// ---- Drawing

void ViewportAnimation::drawThumb(QPainter* context, int32_t x, int32_t y, int32_t width, int32_t height, bool held,
                                  bool arrowPressed) const
{
    if (width <= 0 || height <= 0)
        return;
    // A held thumb shows the pressed colour only while neither of its bar's arrows is pressed.
    const QColor& fill = !isEnabled() ? disabledColor_ : held && !arrowPressed ? pressedColor_ : enabledColor_;
    context->fillRect(x, y, width, height, fill);
    detail::FocusRing::drawOutline(context, {x, y, width - 1, height - 1}, borderColor_);
}

void ViewportAnimation::redraw(QPainter* context)
{
    const Layout bars = layout();
    const detail::Skin& skin = bars.skin;
    const int32_t cw = skin.cellWidth();
    const int32_t ch = skin.cellHeight();
    const bool enabled = isEnabled();
    // Horizontal bar: rows are states; vertical bar: columns 3 to 5 are.
    const auto state = [&](bool pressed) { return !enabled ? 0 : pressed ? 2 : 1; };
    if (bars.horizontal) {
        const int32_t y = bars.vh;
        skin.drawCell(context, 0, state(leftPressed_), 0, y);
        skin.drawCell(context, 2, state(rightPressed_), bars.vw - cw, y);
        skin.tileAcross(context, 1, state(false), cw, y, bars.vw - 2 * cw, ch);
        const Thumb t = thumb(viewportX_, bars.contentWidth, bars.vw, cw);
        // The thumb is centred across the bar: a cell height of 10 and a thickness of 6 put it 2
        // pixels below the bar's top.
        drawThumb(context, t.position, y + (ch - thickness_) / 2, t.length, thickness_, horizontalHeld_,
                  leftPressed_ || rightPressed_);
    }
    if (bars.vertical) {
        const int32_t x = bars.vw;
        skin.drawCell(context, 3 + state(upPressed_), 0, x, 0);
        skin.drawCell(context, 3 + state(downPressed_), 2, x, bars.vh - ch);
        skin.tileDown(context, 3 + state(false), 1, x, ch, bars.vh - 2 * ch, cw);
        const Thumb t = thumb(viewportY_, bars.contentHeight, bars.vh, ch);
        drawThumb(context, x + (cw - thickness_) / 2, t.position, thickness_, t.length, verticalHeld_,
                  upPressed_ || downPressed_);
    }
}

// ---- Input

void ViewportAnimation::handleKeyEvent(KeyEvent& event)
{
    if (!isEnabled() || event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t step = increment_;
    // A step of 0 or less cannot divide a page: no scroll.
    const int32_t page = step > 0 ? getViewableHeight() / step * step : 0;
    switch (event.getKeyCode()) {
    case KeyEvent::VK_HOME: setViewportY(0); break;
    case KeyEvent::VK_END:
        // When the content fits, this is negative, and setViewportY turns it into 0.
        setViewportY(saturate(static_cast<int64_t>(getContentHeight()) - getViewableHeight()));
        break;
    case KeyEvent::VK_PAGE_UP: setViewportY(saturate(static_cast<int64_t>(viewportY_) - page)); break;
    case KeyEvent::VK_PAGE_DOWN: setViewportY(saturate(static_cast<int64_t>(viewportY_) + page)); break;
    case KeyEvent::VK_UP:
    case KeyEvent::VK_NUMPAD0 + 8: setViewportY(saturate(static_cast<int64_t>(viewportY_) - step)); break;
    case KeyEvent::VK_DOWN:
    case KeyEvent::VK_NUMPAD0 + 2: setViewportY(saturate(static_cast<int64_t>(viewportY_) + step)); break;
    case KeyEvent::VK_LEFT:
    case KeyEvent::VK_NUMPAD0 + 4:
    case KeyEvent::VK_KP_LEFT: setViewportX(saturate(static_cast<int64_t>(viewportX_) - step)); break;
    case KeyEvent::VK_RIGHT:
    case KeyEvent::VK_NUMPAD0 + 6:
    case KeyEvent::VK_KP_RIGHT: setViewportX(saturate(static_cast<int64_t>(viewportX_) + step)); break;
    default: break;
    }
}

void ViewportAnimation::pressBars(const MouseEvent& event)
{
    // The click sound's listeners may destroy the viewport: then it is left
    // alone.
    const Layout bars = layout();
    const int32_t cw = bars.skin.cellWidth();
    const int32_t ch = bars.skin.cellHeight();
    const int32_t x = event.getX();
    const int32_t y = event.getY();
    const auto by = [](int32_t offset, int64_t delta) { return saturate(offset + delta); };
    // The corner where both bars meet lies in none of either bar's ranges, so a press there only
    // repaints.
    if (bars.horizontal && y >= bars.vh) {
        const Thumb t = thumb(viewportX_, bars.contentWidth, bars.vw, cw);
        if (x >= 0 && x < cw) {
            leftPressed_ = true;
            setViewportX(by(viewportX_, -static_cast<int64_t>(increment_)));
            if (!WidgetInput::play(this, sfx::SoundManager::DEFAULT_CLICK_SOUND))
                return;
        } else if (x >= bars.vw - cw && x < bars.vw) {
            rightPressed_ = true;
            setViewportX(by(viewportX_, increment_));
            if (!WidgetInput::play(this, sfx::SoundManager::DEFAULT_CLICK_SOUND))
                return;
        } else if (x >= cw && x < bars.vw - cw) {
            // A press on the track beside the thumb scrolls a whole viewable width towards that
            // side, not the rounded page the keys use.
            if (x < t.position) {
                setViewportX(by(viewportX_, -static_cast<int64_t>(bars.vw)));
            } else if (x < t.position + t.length) {
                horizontalHeld_ = true;
                // Remembered so that each drag event moves the thumb by the pointer's change since
                // the previous event.
                lastX_ = x;
            } else {
                setViewportX(by(viewportX_, bars.vw));
            }
        }
    }
    if (bars.vertical && x >= bars.vw) {
        const Thumb t = thumb(viewportY_, bars.contentHeight, bars.vh, ch);
        if (y >= 0 && y < ch) {
            upPressed_ = true;
            setViewportY(by(viewportY_, -static_cast<int64_t>(increment_)));
            if (!WidgetInput::play(this, sfx::SoundManager::DEFAULT_CLICK_SOUND))
                return;
        } else if (y >= bars.vh - ch && y < bars.vh) {
            downPressed_ = true;
            setViewportY(by(viewportY_, increment_));
            if (!WidgetInput::play(this, sfx::SoundManager::DEFAULT_CLICK_SOUND))
                return;
        } else if (y >= ch && y < bars.vh - ch) {
            if (y < t.position) {
                setViewportY(by(viewportY_, -static_cast<int64_t>(bars.vh)));
            } else if (y < t.position + t.length) {
                verticalHeld_ = true;
                lastY_ = y;
            } else {
                setViewportY(by(viewportY_, bars.vh));
            }
        }
    }
    // Repaints so that pressed arrows and a held thumb show.
    markDirty();
}

void ViewportAnimation::handleMouseEvent(MouseEvent& event)
{
    // Without a skin, every mouse event is ignored, releases included.
    if (getScrollBarImage() == nullptr)
        return;
    switch (event.getID()) {
    case MouseEvent::MOUSE_PRESSED:
        if (isEnabled() && event.getButton() == MouseEvent::BUTTON1)
            pressBars(event);
        break;
    case MouseEvent::MOUSE_RELEASED:
        if (event.getButton() == MouseEvent::BUTTON1) {
            // Cleared even while disabled, so a viewport disabled during a press does not stay
            // pressed.
            upPressed_ = downPressed_ = leftPressed_ = rightPressed_ = false;
            horizontalHeld_ = verticalHeld_ = false;
            markDirty();
        }
        break;
    case MouseEvent::MOUSE_DRAGGED: {
        if (!isEnabled())
            break;
        const int64_t step = increment_;
        // An arrow held down steps again on every drag event.
        if (upPressed_)
            setViewportY(saturate(viewportY_ - step));
        else if (downPressed_)
            setViewportY(saturate(viewportY_ + step));
        else if (leftPressed_)
            setViewportX(saturate(viewportX_ - step));
        else if (rightPressed_)
            setViewportX(saturate(viewportX_ + step));
        // The track here is the viewable length less two skin cells, the same track that thumb
        // uses.
        const detail::Skin skin(getScrollBarImage(), 6, 3);
        if (horizontalHeld_) {
            const int32_t d =
                dragStep(event.getX() - lastX_, getContentWidth(), getViewableWidth() - 2 * skin.cellWidth());
            setViewportX(saturate(static_cast<int64_t>(viewportX_) + d));
            // Reset on each event, so the fraction dropped by dragStep is lost each time rather
            // than carried over.
            lastX_ = event.getX();
        }
        if (verticalHeld_) {
            const int32_t d =
                dragStep(event.getY() - lastY_, getContentHeight(), getViewableHeight() - 2 * skin.cellHeight());
            setViewportY(saturate(static_cast<int64_t>(viewportY_) + d));
            lastY_ = event.getY();
        }
        break;
    }
    default: break;
    }
}

} // namespace libs::kelvo::gfx::animations
