#pragma once

#include "detail/ArrowField.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

// A chooser that cycles an index through a number of choices between a left
// and a right arrow, wrapping at both ends, drawn from a 3 x 3 skin. It keeps
// only the index and the count: the program shows the current choice by
// setting the title, as a rule from its action listener. Each step sends the
// action command and clicks.
class SelectionFieldAnimation : public detail::ArrowField {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // One skin cell high, at least the skin's width; 10 choices, index 0, no
    // title. It starts disabled, invisible and focusable.
    SelectionFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                            const std::optional<QString>& name = QStringLiteral("SelectionFieldAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    int32_t getIndex() const { return index_; }
    int32_t getSelections() const { return selections_; }
    const std::optional<QString>& getTitle() const { return title_; }
    // The index wrapped into 0 to selections - 1: -1 is the last choice, any
    // multiple of the count the first.
    void setIndex(int32_t index);
    // Ignored for 0 or less; an index past the new count moves to the last.
    void setSelections(int32_t count);
    // None draws no text.
    void setTitle(const std::optional<QString>& title) { setShown(title_, title); }

private:
    // Always: the index wraps.
    bool canStep(int) const override { return true; }
    void step(int direction) override;
    void redraw(QPainter* context) override;

    int32_t index_ = 0;
    int32_t selections_ = 10;
    std::optional<QString> title_;
};

} // namespace libs::kelvo::gfx::animations
