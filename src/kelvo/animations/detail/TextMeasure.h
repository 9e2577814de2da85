#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations::detail {

// FontManager's measures of a widget's one text, kept until the font or the
// text changes: a repaint then measures nothing, and the font engine that
// draws the text is not disturbed by one made for measuring. Thread of the
// widget's painting.
class TextMeasure {
public:
    int width(const QFont& font, const QString& text);
    int maxHeight(const QFont& font);
    int ascent(const QFont& font);

private:
    void useFont(const QFont& font);

    std::optional<QFont> font_;
    int maxHeight_ = 0;
    int ascent_ = 0;
    std::optional<QString> text_;
    int width_ = 0;
};

} // namespace libs::kelvo::gfx::animations::detail
