/*
 * Draws one line of colour-coded text over an optional background image. getShadowString strips
 * the codes for measuring and for the shadow. getStringTokens splits the text into runs of one
 * colour each. redraw places the stripped string by alignment, draws its shadow once, then draws
 * the runs one after another. Once a background image has been given, hasImage_ ties the bounds to
 * that image's size for the label's whole life.
 */
#include "kelvo/animations/LabelAnimation.h"

#include "kelvo/gfx/FontManager.h"
#include "detail/ShadowedText.h"
#include "detail/Skin.h"

#include <QPainter>

#include <utility>

namespace libs::kelvo::gfx::animations {

using detail::ShadowedText;

const QFont LabelAnimation::DEFAULT_FONT = ShadowedText::defaultFont(16);
const QColor LabelAnimation::DEFAULT_COLOR(223, 159, 0);
const std::array<QColor, 8> LabelAnimation::COLORS{
    QColor(223, 159, 0), QColor(255, 63, 63),  QColor(0, 255, 0),     QColor(111, 111, 255),
    QColor(255, 255, 0), QColor(191, 31, 191), QColor(191, 191, 191), QColor(255, 255, 255),
};

WidgetAnimation::Kind LabelAnimation::kind()
{
    // Its contents-lost line names the plain node, not the label.
    return {QStringLiteral("LabelAnimation"), DEFAULT_FONT, DEFAULT_COLOR, Focus::IGNORED, QStringLiteral("Animation")};
}

LabelAnimation::LabelAnimation(const QString& image, int32_t x, int32_t y, const std::optional<QString>& name)
    : WidgetAnimation(name, kind())
{
    // The background is a one-cell skin: a missing image is logged once and
    // gives a 0 x 0 label.
    const detail::Skin background(image, 1, 1, QStringLiteral("LabelAnimation"));
    // hasImage_ is set whether or not the image loaded, so every later setBounds takes its size
    // from image_, and that size is 0 x 0 when image_ is null.
    image_ = background.image();
    hasImage_ = true;
    Animation::setBounds(getX(), getY(), background.width(), background.height());
    setLocation(x, y);
}

LabelAnimation::LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height, const std::optional<QString>& name)
    : WidgetAnimation(name, kind())
{
    setSize(width, height);
    setLocation(x, y);
}

void LabelAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (hasImage_) {
        width = image_ != nullptr ? image_->width() : 0;
        height = image_ != nullptr ? image_->height() : 0;
    }
    Animation::setBounds(x, y, width, height);
    markDirty();
}

void LabelAnimation::update(QPainter* context, Sequencer* observer)
{
    // With no text nothing is drawn at all, not even the background image.
    if (text_)
        WidgetAnimation::update(context, observer);
}

void LabelAnimation::redraw(QPainter* context)
{
    if (image_ != nullptr)
        context->drawImage(0, 0, *image_);
    const QFont& font = getFont();
    const QString plain = getShadowString(*text_);
    const int sw = measure().width(font, plain);
    const int mh = measure().maxHeight(font);
    const int asc = measure().ascent(font);
    const int align = getAlign();
    // A width of 100 and a string width of 40 give x 59 when right-aligned, 30 when centred and 1
    // otherwise. y puts the baseline so that the line's maximum height sits centred vertically.
    const int x = align == ALIGN_RIGHT ? getWidth() - sw - 1 : align == ALIGN_CENTER ? (getWidth() - sw) / 2 : 1;
    const int y = (getHeight() - mh) / 2 + asc;
    context->setFont(font);
    if (drawsShadow())
        ShadowedText::drawShadow(context, plain, x, y);
    // The shadow was drawn once for the whole stripped string. Each run starts where the previous
    // run's width ends. Empty runs, which a code at the start or two codes in a row leave behind,
    // add nothing.
    int pen = x;
    for (const StringToken& run : getStringTokens(*text_, getColor())) {
        if (run.getText().isEmpty())
            continue;
        ShadowedText::draw(context, run.getText(), pen, y, run.getColor(), false);
        pen += FontManager::getStringWidth(font, run.getText());
    }
}

namespace {
bool isColorDigit(QChar c)
{
    return c >= u'0' && c <= u'7';
}
} // namespace

QString LabelAnimation::getShadowString(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    // For "$3ab$$c$" the result is "ab$c": "$3" vanishes, "$$" keeps one "$", and a lone "$" at
    // the end is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'$') {
            plain += text[i];
        } else if (i + 1 < text.size()) {
            const QChar next = text[++i];
            if (!isColorDigit(next))
                plain += next;
        }
    }
    return plain;
}

std::vector<LabelAnimation::StringToken> LabelAnimation::getStringTokens(const QString& text, const QColor& color)
{
    std::vector<StringToken> runs;
    QColor current = color;
    // The run being gathered; `open` tells an empty run from none.
    QString run;
    bool open = false;
    const auto end = [&] {
        runs.emplace_back(std::exchange(run, QString()), current);
        open = false;
    };
    // For "a$1b$" in colour C this yields ("a", C) and ("b", COLORS[1]). For "$x" it yields ("",
    // C) and then ("x", COLORS[0]). A code sets open to false, so a text that ends in a code adds
    // no trailing empty run.
    for (qsizetype i = 0; i < text.size(); ++i) {
        open = true;
        if (text[i] != u'$') {
            run += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            end();
            break;
        }
        const QChar next = text[++i];
        if (next == u'$') {
            run += next;
        } else if (isColorDigit(next)) {
            end();
            // next is a digit from 0 to 7 here, so the index stays inside the eight entries of
            // COLORS.
            current = COLORS[next.unicode() - u'0'];
        } else {
            end();
            current = COLORS[0];
            run = QString(next);
            open = true;
        }
    }
    if (open)
        end();
    return runs;
}

} // namespace libs::kelvo::gfx::animations
