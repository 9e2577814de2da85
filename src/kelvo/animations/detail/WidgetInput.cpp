/*
 * Stateless helpers the widgets share for hit tests, key mapping, action dispatch with its sound,
 * and cursor choice. perform and play run listeners and sounds through util::callOut and return
 * false once the widget was destroyed, so callers stop touching it.
 */
#include "WidgetInput.h"

#include "kelvo/animations/ActionEvent.h"
#include "kelvo/animations/ActionListener.h"
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/util/CallFrame.h"

namespace libs::kelvo::gfx::animations::detail {

// Half-open on both axes: a point at x = left + width is outside, so a width or height of 0 or
// less contains no point.
bool WidgetInput::inside(const Rectangle& area, int x, int y)
{
    // 64-bit sums: a rectangle near the edge of the range must not wrap.
    return x >= area.x && static_cast<int64_t>(x) < static_cast<int64_t>(area.x) + area.width && y >= area.y
        && static_cast<int64_t>(y) < static_cast<int64_t>(area.y) + area.height;
}

std::optional<QString> WidgetInput::traversalCommand(const KeyEvent& event)
{
    // Only the key code and Shift are read, so Shift+Escape still gives the escape command.
    switch (event.getKeyCode()) {
    case KeyEvent::VK_ESCAPE: return Animation::FOCUS_TRAVERSE_ESCAPE;
    case KeyEvent::VK_TAB:
        return event.isShiftDown() ? Animation::FOCUS_TRAVERSE_BACKWARD : Animation::FOCUS_TRAVERSE_FORWARD;
    default: return std::nullopt;
    }
}

bool WidgetInput::isStepDownKey(int keyCode)
{
    return keyCode == KeyEvent::VK_LEFT || keyCode == KeyEvent::VK_MINUS || keyCode == KeyEvent::VK_NUMPAD0 + 4
        || keyCode == KeyEvent::VK_SUBTRACT || keyCode == KeyEvent::VK_KP_LEFT;
}

bool WidgetInput::isStepUpKey(int keyCode)
{
    return keyCode == KeyEvent::VK_RIGHT || keyCode == KeyEvent::VK_NUMPAD0 + 6 || keyCode == KeyEvent::VK_ADD
        || keyCode == KeyEvent::VK_KP_RIGHT || keyCode == KeyEvent::VK_PLUS;
}

bool WidgetInput::perform(const Animation* widget, const ActionEvent& event, ActionListener* listener, bool enabled,
                          std::optional<sfx::SoundManager::DefaultSound> sound)
{
    bool lives = true;
    // A disabled widget or a missing listener leaves lives true, so only the sound can report the
    // widget gone.
    if (listener != nullptr && enabled)
        lives = util::callOut(widget, [&] { listener->actionPerformed(event); });
    // Only the pointer's value is used: the widget may be gone.
    if (sound && !play(widget, *sound))
        lives = false;
    return lives;
}

sfx::SoundManager::DefaultSound WidgetInput::clickOrTab(const ActionEvent& event,
                                                        const std::optional<QString>& ownCommand)
{
    // An empty ownCommand never compares equal, so every event gets the tab sound then; a command
    // "OK" against an own "OK" gives the click.
    return event.getActionCommand() == ownCommand ? sfx::SoundManager::DEFAULT_CLICK_SOUND
                                                  : sfx::SoundManager::DEFAULT_TAB_SOUND;
}

bool WidgetInput::play(const Animation* widget, sfx::SoundManager::DefaultSound slot)
{
    const auto sound = sfx::SoundManager::getDefaultSound(slot);
    // An empty slot counts as a live widget, since nothing ran that could destroy it.
    return sound == nullptr || util::callOut(widget, [&] { sound->play(); });
}

std::shared_ptr<MouseCursor> WidgetInput::cursor(const std::shared_ptr<MouseCursor>& own)
{
    if (own)
        return own;
    // The sequencer asking (its routing follows the pointer), never another
    // one, which may be going on the GUI thread meanwhile.
    const Sequencer* const sequencer = Sequencer::current();
    if (sequencer == nullptr)
        return nullptr;
    std::shared_ptr<MouseCursor> current = sequencer->getMouseCursor();
    // Compared by shared pointer identity: when the current cursor is the default object, none is
    // returned and the widget shows the default.
    return current != sequencer->getDefaultCursor() ? current : nullptr;
}

} // namespace libs::kelvo::gfx::animations::detail
