#pragma once

#include "kelvo/animations/WidgetAnimation.h"

#include <QChar>
#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <optional>

namespace libs::kelvo::gfx::animations {

class TextListener;

// A single-line text input drawn from a 3 x 1 skin (left cap, middle tile,
// right cap): a caret, a selection between an anchor and the caret, edit
// keys, mouse caret placement, character filters, an echo character for
// passwords and a typing sound. It never holds a text as wide as its text
// rectangle: such a change is refused. Enter sends its action command;
// every change of the text is told to one text listener, which may destroy
// the field, as may the listeners of its typing sound (the field then
// touches nothing of itself). There is no
// clipboard: Ctrl+C, Ctrl+V and Ctrl+X do nothing. The caret and the
// selection show only while the field is focused and enabled.
class TextFieldAnimation : public WidgetAnimation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const QColor CARET_COLOR;
    // The basic Cyrillic letters, Ё, ё, № and €.
    static const std::array<char16_t, 68> CYRILLIC;

    // The node is as high as the skin and at least as wide; the text
    // rectangle keeps margins of 15 and 12 pixels. It starts disabled,
    // invisible, focusable and without text.
    TextFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                       const std::optional<QString>& name = QStringLiteral("TextFieldAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)

    using WidgetAnimation::getAlign;
    const QColor& getCaretColor() const { return caretColor_; }
    int32_t getCaretIndex() const { return caretIndex_; }
    std::optional<QChar> getEchoChar() const { return echoChar_; }
    int32_t getSelectionIndex() const { return selectionIndex_; }
    const std::optional<QString>& getText() const { return text_; }
    // What is drawn: the text, or one echo character per character.
    const std::optional<QString>& getDisplayedText() const { return echo_; }
    TextListener* getTextListener() const { return textListener_; }
    Rectangle getTextBounds() const { return bounds_; }
    bool isCyrillic() const { return cyrillic_; }
    bool isLimited() const { return limited_; }
    bool isUniversal() const { return universal_; }

    // These do not repaint.
    void setTextListener(TextListener* listener) { textListener_ = listener; }
    // Taken when a text is set and 0 <= index <= its length.
    void setCaretIndex(int32_t index);
    // Taken when a text is set and 0 <= index < its length; otherwise no selection.
    void setSelectionIndex(int32_t index);
    // None selects CARET_COLOR; the selection is filled with it at alpha 63.
    void setCaretColor(const std::optional<QColor>& color);
    // A negative value leaves its axis alone.
    void setMargin(int32_t horizontal, int32_t vertical);
    // The filter switches; they act on the next typed character.
    void setLimited(bool limited) { limited_ = limited; }
    void setCyrillic(bool cyrillic) { cyrillic_ = cyrillic; }
    void setUniversal(bool universal) { universal_ = universal; }

    // These repaint. Any align value other than right and centre draws
    // left. A new font does not measure the text held again.
    using WidgetAnimation::setAlign;
    // The echo character (none shows the text itself); sets the text again,
    // which tells the text listener.
    void setEchoChar(QChar echo) { setEchoChar(std::optional<QChar>(echo)); }
    void setEchoChar(const std::optional<QChar>& echo);
    // Takes the text when its display is narrower than the text rectangle
    // (and it has fewer characters than the rectangle has pixel columns, so
    // characters without width cannot pile up); otherwise keeps the old one.
    // Either way the caret is moved back to the new text's length when beyond
    // it, the selection is dropped and the text listener told.
    void setText(const std::optional<QString>& text);

    using Animation::setBounds;
    // As high as the skin and at least as wide; the text rectangle keeps its
    // margins.
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    // Editing works focused or not, enabled or not.
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

    // The character filters, each false when its flag is false. any thread
    // Letters a to z, A to Z and digits.
    static bool isLimited(QChar c, bool flag);
    // Codes 32 to 127, § and ½.
    static bool isEnglish(QChar c, bool flag);
    // Codes 32 to 255 and CYRILLIC.
    static bool isCyrillic(QChar c, bool flag);
    // Codes 32 to 65534.
    static bool isUniversal(QChar c, bool flag);
    // True when the text is set and every character passes (an empty text
    // passes); false for none.
    static bool isEnglish(const std::optional<QString>& text);
    static bool isCyrillic(const std::optional<QString>& text);
    static bool isUniversal(const std::optional<QString>& text);

protected:
    // Removes the selected characters; the caret ends where they began.
    virtual void deleteSelectedText();

private:
    // Whether setText took the text.
    bool store(const std::optional<QString>& text);
    bool active() const { return hasFocus() && isEnabled(); }
    int32_t length() const { return text_ ? static_cast<int32_t>(text_->size()) : 0; }
    // Where the display starts in the text rectangle: drawn (`active` adds
    // the caret's room) or hit by the mouse (always the active layout).
    int32_t startX(int32_t displayWidth, bool caretRoom) const;
    void redraw(QPainter* context) override;
    void drawActive(QPainter* context, const QString& shown, int32_t x0, int32_t baseline);
    void moveCaret(const KeyEvent& event, int32_t caret);
    // Delete (forward) or Backspace: the selection, else one character.
    void erase(bool forward);
    void type(QChar c);
    void placeCaret(int32_t x, int32_t y);

    std::optional<QString> text_;
    std::optional<QString> echo_;
    std::optional<QChar> echoChar_;
    int32_t caretIndex_ = 0;
    int32_t selectionIndex_ = -1;
    Rectangle bounds_;
    QColor caretColor_;
    QColor selectionColor_;
    bool limited_ = false;
    bool cyrillic_ = false;
    bool universal_ = false;
    bool leftPressed_ = false;
    TextListener* textListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
