#pragma once

#include "kelvo/animations/ActionListener.h"
#include "kelvo/animations/WindowAnimation.h"

#include <QColor>
#include <QFont>

#include <memory>
#include <optional>

namespace libs::kelvo::gfx::animations {

class ButtonAnimation;
class TextAreaAnimation;

// A window holding a centred, wrapped text and an "Okay" button. `show`
// gives it a text and a command; the first press of "Okay" reports that
// command to the listener (source the box) and clears it. The box never
// hides itself and is never dragged.
//
// The listener may destroy the box (closing it): the button's press then
// touches nothing of it.
//
// Threads: as the window's; the listener is called on the thread that
// handled the button's input.
class MessageBoxAnimation
    : public WindowAnimation
    , public ActionListener {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // The text area (skin, bounds in the box) and the button (skin,
    // position, width) are made enabled and visible; the box itself starts
    // disabled and invisible.
    MessageBoxAnimation(const QString& windowSkin, int32_t x, int32_t y, int32_t width, int32_t height,
                        const QString& textSkin, int32_t textX, int32_t textY, int32_t textWidth, int32_t textHeight,
                        const QString& buttonSkin, int32_t buttonX, int32_t buttonY, int32_t buttonWidth,
                        ActionListener* listener);
    ~MessageBoxAnimation() override;

    // Only the "Okay" button's own press (a none command) reaches the
    // listener. Called by the box's children.
    void actionPerformed(const ActionEvent& event) override;

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    const QFont& getButtonFont() const;
    // The "Okay" button, to give the focus to.
    ButtonAnimation* getFocusTarget() const { return button_.get(); }
    std::optional<QString> getText() const;
    const QFont& getTextFont() const;
    void setActionCommand(const std::optional<QString>& command) { actionCommand_ = command; }
    void setActionListener(ActionListener* listener) { actionListener_ = listener; }
    void setButtonFont(const std::optional<QFont>& font);
    void setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setText(const std::optional<QString>& text);
    void setTextFont(const std::optional<QFont>& font);
    // The text and the command to report; then the box shows.
    void show(const std::optional<QString>& text, const std::optional<QString>& command);

    void handleMouseEvent(MouseEvent& event) override;

private:
    std::unique_ptr<TextAreaAnimation> textArea_;
    std::unique_ptr<ButtonAnimation> button_;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
