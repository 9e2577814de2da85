#pragma once

#include "kelvo/animations/ViewportAnimation.h"
#include "detail/TextMeasure.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace libs::kelvo::gfx::animations {

class ActionEvent;
class ActionListener;

// Read-only multi-line text wrapped at blanks to the node's width, aligned
// left, right or centred, scrolled by the viewport's bars and keys and by the
// mouse wheel. Enter sends its action command; Escape and Tab send traversal
// commands. The text is wrapped only by setText: set the font and bounds
// first.
//
// Threads: as the viewport's.
class TextAreaAnimation : public ViewportAnimation {
public:
    static constexpr int32_t ALIGN_LEFT = 0;
    static constexpr int32_t ALIGN_RIGHT = 1;
    static constexpr int32_t ALIGN_CENTER = 2;
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // Without a skin (none) the area has no bars. Scroll step and bar
    // thickness 20. It starts disabled, invisible, not focusable.
    TextAreaAnimation(const std::optional<QString>& skin, int32_t x, int32_t y, int32_t width, int32_t height,
                      ActionListener* listener,
                      const std::optional<QString>& name = QStringLiteral("TextAreaAnimation"));

    // ---- any thread
    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    int32_t getAlign() const { return align_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    // The wrapped lines joined by line feeds; none without a text.
    std::optional<QString> getText() const;
    // The wrapped lines; none without a text.
    const std::optional<QStringList>& getLines() const { return lines_; }
    int32_t getContentHeight() const override { return contentHeight_; }
    int32_t getContentWidth() const override { return contentWidth_; }
    Image getScrollBarImage() const override { return skin_; }

    void setActionCommand(const std::optional<QString>& command) { actionCommand_ = command; }
    void setActionListener(ActionListener* listener) { actionListener_ = listener; }
    // Any value other than right and centre draws no line.
    void setAlign(int32_t align);
    // None selects the default. The lines are not wrapped again.
    void setColor(const std::optional<QColor>& color);
    void setFont(const std::optional<QFont>& font);
    // Splits the text at line feeds (trailing empty pieces dropped) and wraps
    // each paragraph; the offsets stay as they are.
    void setText(const std::optional<QString>& text);

    using Animation::setEnabled;
    void setEnabled(bool enabled) override;

    // frame-loop thread only
    void update(QPainter* context, Sequencer* observer) override;
    // The window's event thread (input routing), or a direct caller.
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

protected:
    // The listener (only while enabled), then the click sound for the area's
    // own command and the tab sound for any other.
    virtual void processActionEvent(const ActionEvent& event);

private:
    void wrap(const QString& paragraph, int32_t wrapWidth, QStringList& out);
    void redraw(QPainter* context, Sequencer* observer);
    void send(const std::optional<QString>& command);

    Image skin_;
    detail::WidgetBuffer textBuffer_{QStringLiteral("TextAreaAnimation")};
    // The line height and ascent, measured once per font for painting.
    detail::TextMeasure measure_;
    QFont font_;
    QColor color_;
    std::optional<QStringList> lines_;
    int32_t align_ = ALIGN_LEFT;
    int32_t contentWidth_ = 0;
    int32_t contentHeight_ = 0;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
