/*
 * Builds a message window from a text area and an "Okay" button. The box owns both, passes itself
 * to them when it makes them, and adds them as its children. show fills in the text and the
 * command and then makes the box visible. A press of the button comes back through
 * actionPerformed, which passes the stored command on to the outer listener once. The font, text
 * and bounds setters go straight to the child they concern.
 */
#include "kelvo/animations/MessageBoxAnimation.h"

#include "kelvo/animations/ActionEvent.h"
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/util/CallFrame.h"
#include "detail/ShadowedText.h"

namespace libs::kelvo::gfx::animations {

const QFont MessageBoxAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(16);
const QColor MessageBoxAnimation::DEFAULT_COLOR(223, 159, 0);

MessageBoxAnimation::MessageBoxAnimation(const QString& windowSkin, int32_t x, int32_t y, int32_t width, int32_t height,
                                         const QString& textSkin, int32_t textX, int32_t textY, int32_t textWidth,
                                         int32_t textHeight, const QString& buttonSkin, int32_t buttonX,
                                         int32_t buttonY, int32_t buttonWidth, ActionListener* listener)
    : WindowAnimation(windowSkin, x, y, width, height, QStringLiteral("MessageBoxAnimationAnimation"))
{
    actionListener_ = listener;
    textArea_ = std::make_unique<TextAreaAnimation>(textSkin, textX, textY, textWidth, textHeight, this);
    textArea_->setAlign(TextAreaAnimation::ALIGN_CENTER);
    textArea_->setColor(DEFAULT_COLOR);
    textArea_->setFont(DEFAULT_FONT);
    textArea_->setVisible(true);
    textArea_->setEnabled(true);
    addChild(textArea_.get(), 0);
    button_ = std::make_unique<ButtonAnimation>(buttonSkin, buttonX, buttonY, buttonWidth, this);
    button_->setText(QStringLiteral("Okay"));
    button_->setVisible(true);
    button_->setEnabled(true);
    addChild(button_.get());
}

// The children leave the box's ring as they go, before the window does.
MessageBoxAnimation::~MessageBoxAnimation() = default;

void MessageBoxAnimation::actionPerformed(const ActionEvent& event)
{
    // A press that carries its own command, a press from any other source, or a missing listener
    // ends here without a report.
    if (event.getActionCommand() || event.getSource() != button_.get() || actionListener_ == nullptr)
        return;
    // The report is built before the reset, so it carries the command given by show. A second
    // press before the next show reports none.
    const ActionEvent report(this, ActionEvent::ACTION_PERFORMED, actionCommand_);
    actionCommand_.reset();
    // The last thing it does: the listener may destroy the box (closing it).
    const util::CallFrame<Animation> frame(this);
    actionListener_->actionPerformed(report);
}

const QFont& MessageBoxAnimation::getButtonFont() const
{
    // These forwarders rely on both children, which are made in the constructor and live as long
    // as the box.
    return button_->getFont();
}

std::optional<QString> MessageBoxAnimation::getText() const
{
    return textArea_->getText();
}

const QFont& MessageBoxAnimation::getTextFont() const
{
    return textArea_->getFont();
}

void MessageBoxAnimation::setButtonFont(const std::optional<QFont>& font)
{
    // unframed: the last thing it does
    button_->setFont(font);
}

void MessageBoxAnimation::setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    button_->setClickBounds(x, y, width, height);
}

void MessageBoxAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    button_->setFocusBounds(x, y, width, height);
}

void MessageBoxAnimation::setText(const std::optional<QString>& text)
{
    textArea_->setText(text);
}

void MessageBoxAnimation::setTextFont(const std::optional<QFont>& font)
{
    // unframed: the last thing it does
    textArea_->setFont(font);
}

void MessageBoxAnimation::show(const std::optional<QString>& text, const std::optional<QString>& command)
{
    setText(text);
    setActionCommand(command);
    // unframed: the last thing it does
    setVisible(true);
}

// Left empty, so mouse input aimed at the window itself has no effect on the box.
void MessageBoxAnimation::handleMouseEvent(MouseEvent&) {}

} // namespace libs::kelvo::gfx::animations
