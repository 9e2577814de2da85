/*
 * A one-line text field whose text is kept in text_, with echo_ as the form that is drawn,
 * measured and clicked on: either the same text or as many echo characters. store accepts a text
 * only when its echoed form fits inside the margins, then clears the selection and tells the text
 * listener last. Keys move the caret, extend the selection with Shift, erase, or type characters
 * that pass the enabled filters. A mouse press places the caret and a drag extends the selection.
 * The text listener and the typing sound may destroy the field, so CallFrame guards stop any step
 * that comes after them once the field is gone.
 */
#include "kelvo/animations/TextFieldAnimation.h"

#include "kelvo/animations/TextEvent.h"
#include "kelvo/animations/TextListener.h"
#include "kelvo/gfx/FontManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Debugger.h"
#include "detail/ShadowedText.h"
#include "detail/TextBox.h"
#include "detail/WidgetInput.h"

#include <QPainter>

#include <algorithm>

namespace libs::kelvo::gfx::animations {

using detail::WidgetInput;
using sfx::SoundManager;
using util::Debugger;

const QFont TextFieldAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(16);
const QColor TextFieldAnimation::DEFAULT_COLOR(255, 255, 255);
const QColor TextFieldAnimation::CARET_COLOR(255, 191, 0);

namespace {

// The caret bar's width in pixels; text to the right of the caret is drawn this much further on.
constexpr int32_t CARET_WIDTH = 2;

// Sixty-four consecutive code points from U+0410, then four single code points; isCyrillic accepts
// these as well as its 32 to 255 range.
std::array<char16_t, 68> cyrillicTable()
{
    std::array<char16_t, 68> table{};
    for (int i = 0; i < 64; ++i)
        table[static_cast<size_t>(i)] = static_cast<char16_t>(0x0410 + i);
    table[64] = u'\u0401';
    table[65] = u'\u0451';
    table[66] = u'\u2116';
    table[67] = u'\u20AC';
    return table;
}

// False when there is no text; an empty text passes, because std::all_of over no characters is
// true.
template <typename Filter>
bool everyCharacter(const std::optional<QString>& text, Filter filter)
{
    return text && std::all_of(text->begin(), text->end(), [&](QChar c) { return filter(c, true); });
}

// A key that makes no character (0) counts as U+FFFF, which no filter takes.
QChar typedChar(const KeyEvent& event)
{
    return event.getKeyChar() == 0 ? QChar(0xFFFF) : QChar(event.getKeyChar());
}

} // namespace

const std::array<char16_t, 68> TextFieldAnimation::CYRILLIC = cyrillicTable();

TextFieldAnimation::TextFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width,
                                       ActionListener* listener, const std::optional<QString>& name)
    : WidgetAnimation(name, {QStringLiteral("TextFieldAnimation"), DEFAULT_FONT, DEFAULT_COLOR, Focus::SHOWN})
{
    setUpControl(skin, 3, 1, x, y, width, listener);
    // setMargin works out the text box from getWidth and getHeight as they are at this point.
    setMargin(15, 12);
    // No colour selects CARET_COLOR and the selection tint derived from it.
    setCaretColor(std::nullopt);
}

// ---- Setters

void TextFieldAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    skin().limitToRow(width, height);
    // The text box keeps the margin on both sides: a width of 200 with margin 15 leaves 170 for
    // text.
    bounds_.width = width - 2 * bounds_.x;
    bounds_.height = height - 2 * bounds_.y;
    Animation::setBounds(x, y, width, height);
    markDirty();
}

void TextFieldAnimation::setMargin(int32_t horizontal, int32_t vertical)
{
    // A negative margin leaves that axis as it is.
    if (horizontal >= 0) {
        bounds_.x = horizontal;
        bounds_.width = getWidth() - 2 * horizontal;
    }
    if (vertical >= 0) {
        bounds_.y = vertical;
        bounds_.height = getHeight() - 2 * vertical;
    }
}

void TextFieldAnimation::setCaretIndex(int32_t index)
{
    // The caret may sit at length(), after the last character; out-of-range values and a field
    // without text are ignored.
    if (text_ && index >= 0 && index <= length())
        caretIndex_ = index;
}

void TextFieldAnimation::setSelectionIndex(int32_t index)
{
    // The anchor lies in 0 to length() - 1; anything else stores -1, meaning no selection.
    selectionIndex_ = text_ && index >= 0 && index < length() ? index : -1;
}

void TextFieldAnimation::setCaretColor(const std::optional<QColor>& color)
{
    caretColor_ = color.value_or(CARET_COLOR);
    // The selection uses the caret's colour at alpha 63.
    selectionColor_ = QColor(caretColor_.red(), caretColor_.green(), caretColor_.blue(), 63);
}

void TextFieldAnimation::setEchoChar(const std::optional<QChar>& echo)
{
    echoChar_ = echo;
    // Stores the text again so that echo_ is rebuilt with the new echo character; the listener is
    // told even if the echoed form no longer fits.
    setText(text_);
}

void TextFieldAnimation::setText(const std::optional<QString>& text)
{
    store(text);
}

bool TextFieldAnimation::store(const std::optional<QString>& text)
{
    // Clearing to no text is always taken.
    bool taken = true;
    if (text) {
        const QString candidate = echoChar_ ? QString(text->size(), *echoChar_) : *text;
        // Every character needs a pixel column of room too: characters the
        // font draws without width would otherwise be taken without end (and
        // a huge text is refused before it is measured).
        taken = candidate.size() < bounds_.width && FontManager::getStringWidth(getFont(), candidate) < bounds_.width;
        // For example, with a text box 170 wide, a text of 170 characters is refused whatever its
        // pixel width.
        if (taken) {
            text_ = text;
            echo_ = candidate;
        }
        // The caret is capped at the offered text's length, whether that text was taken or
        // refused.
        caretIndex_ =
            std::min<int32_t>(caretIndex_, static_cast<int32_t>(std::min<qsizetype>(text->size(), INT32_MAX)));
    } else {
        text_.reset();
        echo_.reset();
        caretIndex_ = 0;
    }
    // Every store drops the selection, including a refused one.
    selectionIndex_ = -1;
    markDirty();
    if (textListener_ != nullptr) {
        // Last: the listener may destroy the field.
        const util::CallFrame<Animation> frame(this);
        textListener_->textValueChanged(TextEvent(this, TextEvent::TEXT_VALUE_CHANGED));
    }
    return taken;
}

// ---- Filters

bool TextFieldAnimation::isLimited(QChar c, bool flag)
{
    // The flag switches the filter on: a false flag rejects everything, so type can pass the
    // field's settings straight through.
    const char16_t u = c.unicode();
    return flag && ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'));
}

bool TextFieldAnimation::isEnglish(QChar c, bool flag)
{
    const char16_t u = c.unicode();
    // Code points 32 to 127, plus the two single code points 167 and 189.
    return flag && ((u >= 32 && u <= 127) || u == 167 || u == 189);
}

bool TextFieldAnimation::isCyrillic(QChar c, bool flag)
{
    const char16_t u = c.unicode();
    return flag && ((u >= 32 && u <= 255) || std::find(CYRILLIC.begin(), CYRILLIC.end(), u) != CYRILLIC.end());
}

bool TextFieldAnimation::isUniversal(QChar c, bool flag)
{
    const char16_t u = c.unicode();
    // The upper bound leaves out U+FFFF, which typedChar gives for keys that make no character.
    return flag && u >= 32 && u <= 65534;
}

bool TextFieldAnimation::isEnglish(const std::optional<QString>& text)
{
    return everyCharacter(text, [](QChar c, bool flag) { return isEnglish(c, flag); });
}

bool TextFieldAnimation::isCyrillic(const std::optional<QString>& text)
{
    return everyCharacter(text, [](QChar c, bool flag) { return isCyrillic(c, flag); });
}

bool TextFieldAnimation::isUniversal(const std::optional<QString>& text)
{
    return everyCharacter(text, [](QChar c, bool flag) { return isUniversal(c, flag); });
}

// ---- Drawing

int32_t TextFieldAnimation::startX(int32_t displayWidth, bool caretRoom) const
{
    // Gives the text's left edge relative to bounds_.x. caretRoom keeps the caret bar inside the
    // box: with width 170 and text 100, right alignment gives 170 - 100 - 2 = 68 and centring
    // gives 35 - 1 = 34.
    switch (getAlign()) {
    case ALIGN_RIGHT: return bounds_.width - displayWidth - (caretRoom ? CARET_WIDTH : 0);
    case ALIGN_CENTER: return (bounds_.width - displayWidth) / 2 - (caretRoom ? 1 : 0);
    default: return 0;
    }
}

void TextFieldAnimation::redraw(QPainter* context)
{
    // The skin goes down first, and the caret and text are drawn over it.
    skin().paintThreeSlice(context, getWidth(), 0);
    // With no text, an active field shows only its caret, at the edge or centre that the alignment
    // picks.
    if (!echo_) {
        if (active()) {
            const int32_t x = getAlign() == ALIGN_RIGHT ? bounds_.x + bounds_.width - CARET_WIDTH
                : getAlign() == ALIGN_CENTER            ? bounds_.x + bounds_.width / 2 - 1
                                                        : bounds_.x;
            context->fillRect(x, bounds_.y, CARET_WIDTH, bounds_.height, caretColor_);
        }
        return;
    }
    const QFont& font = getFont();
    const detail::TextBox box(context, bounds_, font);
    context->setPen(getColor());
    const QString& shown = *echo_;
    const int32_t mh = measure().maxHeight(font);
    // Centres one line height plus a pixel: a box height of 26, line height 19 and ascent 15 give
    // a baseline of (26 - 20) / 2 + 15 = 18.
    const int32_t baseline = (bounds_.height - (mh + 1)) / 2 + measure().ascent(font);
    const int32_t x0 = startX(measure().width(font, shown), active());
    if (active())
        drawActive(context, shown, x0, baseline);
    else
        FontManager::drawString(context, x0, baseline, shown);
}

void TextFieldAnimation::drawActive(QPainter* context, const QString& shown, int32_t x0, int32_t baseline)
{
    const auto widthOf = [&](qsizetype from, qsizetype count) {
        return FontManager::getStringWidth(getFont(), shown.mid(from, count));
    };
    const int32_t h = bounds_.height;
    // Indices are capped at the echoed length; an anchor of -1 stays -1 and draws no selection.
    const int32_t caret = std::clamp<int32_t>(caretIndex_, 0, static_cast<int32_t>(shown.size()));
    const int32_t anchor = std::min<int32_t>(selectionIndex_, static_cast<int32_t>(shown.size()));
    const int32_t dw = measure().width(getFont(), shown);
    std::optional<QRect> fill;
    // There are three layouts, for a caret at the start, at the end or inside the text; each
    // inserts the bar and moves the text after it by CARET_WIDTH.
    if (caret == 0) {
        context->fillRect(x0, 0, CARET_WIDTH, h, caretColor_);
        FontManager::drawString(context, x0 + CARET_WIDTH, baseline, shown);
        if (anchor > 0)
            fill = QRect(x0 + CARET_WIDTH, 0, widthOf(0, anchor), h);
    } else if (caret == shown.size()) {
        FontManager::drawString(context, x0, baseline, shown);
        context->fillRect(x0 + dw, 0, CARET_WIDTH, h, caretColor_);
        if (anchor >= 0)
            fill = QRect(x0 + widthOf(0, anchor), 0, dw - widthOf(0, anchor), h);
    } else {
        const int32_t before = widthOf(0, caret);
        FontManager::drawString(context, x0, baseline, shown.left(caret));
        context->fillRect(x0 + before, 0, CARET_WIDTH, h, caretColor_);
        FontManager::drawString(context, x0 + before + CARET_WIDTH, baseline, shown.mid(caret));
        // An anchor before the caret fills up to the bar; one at or after it fills the characters
        // from the caret to the anchor, right of the bar.
        if (anchor >= 0 && anchor < caret)
            fill = QRect(x0 + widthOf(0, anchor), 0, before - widthOf(0, anchor), h);
        else if (anchor >= caret)
            fill = QRect(x0 + before + CARET_WIDTH, 0, widthOf(caret, anchor - caret), h);
    }
    // An anchor equal to the caret gives a fill of no width, which is skipped.
    if (fill && fill->width() > 0)
        context->fillRect(*fill, selectionColor_);
}

// ---- Keys

void TextFieldAnimation::moveCaret(const KeyEvent& event, int32_t caret)
{
    // Shift fixes the anchor at the caret the first time and leaves it there while the caret
    // moves; any other move drops the selection.
    if (event.isShiftDown() && text_) {
        if (selectionIndex_ < 0)
            selectionIndex_ = caretIndex_;
    } else {
        selectionIndex_ = -1;
    }
    caretIndex_ = caret;
}

void TextFieldAnimation::handleKeyEvent(KeyEvent& event)
{
    // Every key event marks the field, releases included, before only presses are handled.
    markDirty();
    if (event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t code = event.getKeyCode();
    switch (code) {
    case KeyEvent::VK_ESCAPE:
        selectionIndex_ = -1;
        send(Animation::FOCUS_TRAVERSE_ESCAPE);
        return;
    case KeyEvent::VK_ENTER: send(getActionCommand()); return;
    case KeyEvent::VK_TAB: sendTraversal(event); return;
    case KeyEvent::VK_LEFT:
    // Left stops at 0; right stops at length() and never moves when there is no text.
    case KeyEvent::VK_KP_LEFT: moveCaret(event, caretIndex_ > 0 ? caretIndex_ - 1 : caretIndex_); return;
    case KeyEvent::VK_RIGHT:
    case KeyEvent::VK_KP_RIGHT:
        moveCaret(event, text_ && caretIndex_ < length() ? caretIndex_ + 1 : caretIndex_);
        return;
    case KeyEvent::VK_HOME: moveCaret(event, 0); return;
    case KeyEvent::VK_END: moveCaret(event, length()); return;
    case KeyEvent::VK_DELETE: erase(true); return;
    case KeyEvent::VK_BACK_SPACE: erase(false); return;
    default: break;
    }
    // Ctrl with Alt still types the key's character; any other Ctrl combination types nothing.
    if (event.isControlDown()) {
        // No clipboard: only select-all is a control key here.
        if (code == KeyEvent::VK_A && text_) {
            selectionIndex_ = 0;
            caretIndex_ = length();
        }
        if (event.isAltDown())
            type(typedChar(event));
        return;
    }
    type(typedChar(event));
}

void TextFieldAnimation::deleteSelectedText()
{
    if (!text_ || selectionIndex_ < 0)
        return;
    // Both ends are clamped to the text, and the anchor may lie on either side of the caret.
    const int32_t lo = std::clamp(std::min(caretIndex_, selectionIndex_), 0, length());
    const int32_t hi = std::clamp(std::max(caretIndex_, selectionIndex_), 0, length());
    // The text listener may destroy the field.
    const util::CallFrame<Animation> frame(this);
    // Removing the whole text leaves no text rather than an empty one.
    if (lo == 0 && hi == length())
        setText(std::nullopt);
    else
        setText(text_->left(lo) + text_->mid(hi));
    // The caret goes to the start of the removed range, but only if the listener left the field in
    // place.
    if (!frame.gone())
        caretIndex_ = lo;
}

void TextFieldAnimation::erase(bool forward)
{
    // The sound's listeners may destroy the field, and so may the text
    // listener.
    if (!text_ || !WidgetInput::play(this, SoundManager::DEFAULT_TYPED_SOUND))
        return;
    if (selectionIndex_ >= 0) {
        deleteSelectedText(); // unframed: the last thing it does
        return;
    }
    const int32_t size = length();
    if (forward) {
        // Delete at 0 drops the first character and clears a one-character text; inside the text
        // it removes the character after the caret; at the end it does nothing.
        if (caretIndex_ == 0)
            setText(size > 1 ? std::optional(text_->mid(1)) : std::nullopt);
        else if (caretIndex_ < size)
            setText(QString(*text_).remove(caretIndex_, 1));
    } else if (caretIndex_ == size) {
        if (size > 1) {
            // The caret moves back before setText, so nothing touches the field after the listener
            // has run.
            caretIndex_ -= 1;
            setText(text_->left(size - 1));
        } else {
            setText(std::nullopt);
        }
    } else if (caretIndex_ > 0) {
        // Backspace inside the text moves the caret back one only if the field survived the
        // listener.
        const util::CallFrame<Animation> frame(this);
        setText(QString(*text_).remove(caretIndex_ - 1, 1));
        if (!frame.gone())
            caretIndex_ -= 1;
    }
}

void TextFieldAnimation::type(QChar c)
{
    if (!echoChar_)
        Debugger::println(QStringLiteral("Key pressed: ") + c + QStringLiteral(" (") + QString::number(c.unicode())
                              + QStringLiteral(")"),
                          Debugger::FLOOD);
    // limited_ chooses between letters and digits only and the wider English set; cyrillic_ and
    // universal_ add their sets, and a character passing any enabled set is typed.
    if (!(isLimited(c, limited_) || isEnglish(c, !limited_) || isCyrillic(c, cyrillic_) || isUniversal(c, universal_)))
        return;
    // The sound's listeners may destroy the field, and so may the text
    // listener, at either change.
    if (!WidgetInput::play(this, SoundManager::DEFAULT_TYPED_SOUND))
        return;
    // The selection is replaced by the typed character, so it is deleted first, and typing stops
    // if that deletion destroyed the field.
    const util::CallFrame<Animation> frame(this);
    deleteSelectedText();
    if (frame.gone())
        return;
    QString next;
    // Without text the character becomes the whole text; otherwise it is inserted at the caret,
    // capped at the end.
    if (!text_)
        next = QString(c);
    else
        next = QString(*text_).insert(std::min(caretIndex_, length()), c);
    // A refused text, one too wide for the box, leaves the caret where it was.
    if (store(next) && !frame.gone())
        caretIndex_ += 1;
}

// ---- Mouse

void TextFieldAnimation::placeCaret(int32_t x, int32_t y)
{
    // Clicks above or below the text box leave the caret alone.
    if (y < bounds_.y || y > bounds_.y + bounds_.height)
        return;
    const QString shown = echo_.value_or(QString());
    const int32_t size = static_cast<int32_t>(shown.size());
    // Left of the box puts the caret at the start, right of it at the end.
    if (x < bounds_.x) {
        caretIndex_ = 0;
        return;
    }
    if (x > bounds_.x + bounds_.width) {
        caretIndex_ = size;
        return;
    }
    if (shown.isEmpty()) {
        caretIndex_ = 0;
        return;
    }
    const int32_t dw = FontManager::getStringWidth(getFont(), shown);
    // p is the click's offset from the text's left edge, measured with the same caret room the
    // active drawing uses.
    const int32_t p = x - (bounds_.x + startX(dw, true));
    if (p < 0) {
        caretIndex_ = 0;
        return;
    }
    if (p > dw) {
        caretIndex_ = size;
        return;
    }
    // Walks the character widths; a click on a character's left half puts the caret before it and
    // the right half after it. With caret 0 and 10-pixel characters, p = 14 gives q = 12, which
    // falls in character 1's left half, so the caret becomes 1. A click on the bar's gap matches
    // nothing and keeps the caret.
    int32_t s = 0;
    for (int32_t i = 0; i < size; ++i) {
        const int32_t cw = FontManager::getCharWidth(getFont(), shown[i]);
        // Characters right of the caret bar are drawn 2 pixels further on.
        const int32_t q = caretIndex_ <= i ? p - CARET_WIDTH : p;
        if (q >= s && q < s + cw) {
            caretIndex_ = q < s + cw / 2 ? i : i + 1;
            return;
        }
        s += cw;
    }
}

void TextFieldAnimation::handleMouseEvent(MouseEvent& event)
{
    const int32_t id = event.getID();
    if (event.getButton() == MouseEvent::BUTTON1) {
        if (id == MouseEvent::MOUSE_PRESSED) {
            if (!echo_)
                return;
            // Shift keeps an existing anchor, or starts one at the caret, before the caret moves.
            if (!event.isShiftDown())
                selectionIndex_ = -1;
            else if (selectionIndex_ < 0)
                selectionIndex_ = caretIndex_;
            placeCaret(event.getX(), event.getY());
            leftPressed_ = true;
            markDirty();
        } else if (id == MouseEvent::MOUSE_RELEASED) {
            leftPressed_ = false;
        }
    } else if (id == MouseEvent::MOUSE_DRAGGED && leftPressed_ && echo_) {
        // A drag starts a selection at the caret if there is none, then moves the caret under the
        // pointer.
        if (selectionIndex_ < 0)
            selectionIndex_ = caretIndex_;
        placeCaret(event.getX(), event.getY());
        markDirty();
    }
}

} // namespace libs::kelvo::gfx::animations
