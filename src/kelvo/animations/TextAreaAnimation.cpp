#include "kelvo/animations/TextAreaAnimation.h"

#include "kelvo/gfx/FontManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/util/Debugger.h"
#include "detail/ShadowedText.h"

#include <QPainter>

#include <algorithm>
#include <limits>

namespace libs::kelvo::gfx::animations {

const QFont TextAreaAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(16);
const QColor TextAreaAnimation::DEFAULT_COLOR(255, 255, 255);

namespace {

// The text without the blanks and control characters at either end.
QStringView trimmedBlanks(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from].unicode() <= u' ')
        ++from;
    while (to > from && text[to - 1].unicode() <= u' ')
        --to;
    return text.mid(from, to - from);
}

// The pieces between separators, trailing empty pieces dropped.
QList<QStringView> pieces(QStringView text, QChar separator)
{
    QList<QStringView> parts = text.split(separator);
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

} // namespace

TextAreaAnimation::TextAreaAnimation(const std::optional<QString>& skin, int32_t x, int32_t y, int32_t width,
                                     int32_t height, ActionListener* listener, const std::optional<QString>& name)
    : ViewportAnimation(name, DEFAULT_FONT, DEFAULT_COLOR)
{
    setActionListener(listener);
    if (skin) {
        skin_ = ImageManager::loadManagedImage(*skin);
        if (skin_ != nullptr && skin_->isNull())
            skin_ = nullptr;
        if (skin_ == nullptr)
            util::Debugger::println(QStringLiteral("TextAreaAnimation: skin ") + *skin
                                        + QStringLiteral(" not loaded, no scroll bars"),
                                    util::Debugger::ERROR);
    }
    if (skin_ == nullptr)
        setScrollBar(NO_BARS);
    setBounds(x, y, width, height);
    setScrollBarThickness(20);
    setIncrement(20);
}

std::optional<QString> TextAreaAnimation::getText() const
{
    if (!lines_)
        return std::nullopt;
    return lines_->join(u'\n');
}

void TextAreaAnimation::setText(const std::optional<QString>& text)
{
    if (!text) {
        lines_.reset();
        contentWidth_ = 0;
        contentHeight_ = 0;
    } else {
        contentWidth_ = 0;
        int32_t wrapWidth = getWidth();
        if (skin_ != nullptr && getScrollBarThickness() > 0)
            wrapWidth -= skin_->width() / 6;
        QStringList lines;
        if (text->contains(u'\n')) {
            for (QStringView paragraph : pieces(*text, u'\n'))
                wrap(paragraph.toString(), wrapWidth, lines);
        } else {
            wrap(*text, wrapWidth, lines);
        }
        const int64_t height = static_cast<int64_t>(FontManager::getMaxHeight(getFont())) * lines.size();
        contentHeight_ = static_cast<int32_t>(std::min<int64_t>(height, std::numeric_limits<int32_t>::max()));
        lines_ = std::move(lines);
    }
    textBuffer_.markDirty();
    markDirty();
}

void TextAreaAnimation::wrap(const QString& paragraph, int32_t wrapWidth, QStringList& out)
{
    // A line of blanks only never wraps, so it may grow with the text: it is
    // measured once, when something else comes or the paragraph ends, and not
    // again for every blank added. The run of blanks only grows wider as it
    // grows longer, so its last (longest) form is its widest. Once a line
    // holds a word it wraps at the width, so measuring it whole stays cheap.
    QString line;
    bool blankLine = true;
    qsizetype unmeasured = 0; // the blank line's longest form not yet measured
    const auto measureBlanks = [&] {
        if (unmeasured > 0)
            contentWidth_ = std::max(contentWidth_, FontManager::getStringWidth(getFont(), line.left(unmeasured)));
        unmeasured = 0;
    };
    const auto finish = [&] {
        measureBlanks();
        const QString trimmed = trimmedBlanks(line).toString();
        contentWidth_ = std::max(contentWidth_, FontManager::getStringWidth(getFont(), trimmed));
        out.append(trimmed);
    };
    for (QStringView word : pieces(paragraph, u' ')) {
        const bool blankWord = trimmedBlanks(word).isEmpty();
        if (blankLine && blankWord) {
            line.append(word);
            unmeasured = line.size();
            line.append(u' ');
            continue;
        }
        measureBlanks();
        QString candidate = line;
        candidate.append(word);
        const int32_t w = FontManager::getStringWidth(getFont(), candidate);
        if (w > wrapWidth && !blankLine) {
            finish();
            line = word.toString();
            line.append(u' ');
            blankLine = blankWord;
        } else {
            contentWidth_ = std::max(contentWidth_, w);
            line = std::move(candidate);
            line.append(u' ');
            blankLine = false;
        }
    }
    finish();
}

// ---- Drawing

void TextAreaAnimation::update(QPainter* context, Sequencer* observer)
{
    // The bars are painted inside the text's picture, and every move of the
    // view (by key, mouse or a setter) and every setter marks them: either
    // change shows here.
    if (isDirty())
        textBuffer_.markDirty();
    textBuffer_.update(this, context, observer, getWidth(), getHeight(),
                       [this, observer](QPainter* painter) { paintText(painter, observer); });
}

void TextAreaAnimation::paintText(QPainter* context, Sequencer* observer)
{
    const QFont& font = getFont();
    const int32_t lh = measure().maxHeight(font);
    // A font without height shows no line (and would divide by zero).
    if (!lines_ || lines_->isEmpty() || lh <= 0)
        return;
    const int32_t vx = getViewportX();
    const int32_t vy = getViewportY();
    const int32_t vw = getViewableWidth();
    const int32_t asc = measure().ascent(font);
    const int32_t first = vy / lh;
    const int32_t count = static_cast<int32_t>((static_cast<int64_t>(vy) + getHeight()) / lh - first);
    const int32_t off = vy - first * lh;
    context->save();
    context->setClipRect(0, 0, vw, getViewableHeight());
    context->setFont(font);
    context->setPen(getColor());
    const qsizetype last = std::min<qsizetype>(lines_->size(), static_cast<qsizetype>(first) + count);
    for (qsizetype index = first; index < last; ++index) {
        const QString& line = lines_->at(index);
        const int32_t y = static_cast<int32_t>(index - first) * lh - off + asc;
        switch (getAlign()) {
        case ALIGN_LEFT: FontManager::drawString(context, -vx, y, line); break;
        case ALIGN_RIGHT:
            FontManager::drawString(context, vw - FontManager::getStringWidth(font, line) - vx, y, line);
            break;
        case ALIGN_CENTER:
            FontManager::drawString(context, (vw - FontManager::getStringWidth(font, line)) / 2 - vx, y, line);
            break;
        default: break;
        }
    }
    context->restore();
    ViewportAnimation::update(context, observer);
}

// ---- Input

void TextAreaAnimation::handleKeyEvent(KeyEvent& event)
{
    if (isViewportKey(event.getKeyCode()))
        ViewportAnimation::handleKeyEvent(event);
    if (event.getID() == KeyEvent::KEY_PRESSED) {
        if (event.getKeyCode() == KeyEvent::VK_ENTER)
            send(getActionCommand());
        else
            sendTraversal(event);
    }
}

void TextAreaAnimation::handleMouseEvent(MouseEvent& event)
{
    if (event.getID() == MouseEvent::MOUSE_WHEEL) {
        const int64_t delta = static_cast<int64_t>(event.getWheelRotation()) * getIncrement();
        if (event.isControlDown())
            setViewportX(scrolled(getViewportX(), delta));
        else
            setViewportY(scrolled(getViewportY(), delta));
    }
    ViewportAnimation::handleMouseEvent(event);
}

} // namespace libs::kelvo::gfx::animations
