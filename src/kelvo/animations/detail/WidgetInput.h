#pragma once

#include "kelvo/gfx/Rectangle.h"
#include "kelvo/sfx/SoundManager.h"

#include <QString>

#include <memory>
#include <optional>

namespace libs::kelvo::gfx {
class Animation;
class MouseCursor;
class KeyEvent;
} // namespace libs::kelvo::gfx

namespace libs::kelvo::gfx::animations {
class ActionEvent;
class ActionListener;
} // namespace libs::kelvo::gfx::animations

namespace libs::kelvo::gfx::animations::detail {

// The key, mouse, action and sound rules the widgets share. Widgets never
// move the focus themselves: Escape and Tab become traversal commands that
// tell the listener what the user asked for. Called on the thread that
// handles the input.
class WidgetInput {
public:
    WidgetInput() = delete;

    // x >= left, x < left + width, y >= top, y < top + height.
    static bool inside(const Rectangle& area, int x, int y);

    // Escape gives FOCUS_TRAVERSE_ESCAPE; Tab FOCUS_TRAVERSE_BACKWARD with
    // Shift, else FOCUS_TRAVERSE_FORWARD; any other key none.
    static std::optional<QString> traversalCommand(const KeyEvent& event);
    // Left, Minus, numeric pad 4 and Subtract, keypad Left.
    static bool isStepDownKey(int keyCode);
    // Right, numeric pad 6 and Add, keypad Right, Plus.
    static bool isStepUpKey(int keyCode);

    // The listener, when set, gets the event only while the widget is
    // enabled; then the sound of the slot plays (enabled or not) when given
    // and set, also for a widget that the listener destroyed (the dialog
    // closed by its button clicks). Both are calls out on the widget's
    // behalf: false when they destroyed it.
    static bool perform(const Animation* widget, const ActionEvent& event, ActionListener* listener, bool enabled,
                        std::optional<sfx::SoundManager::DefaultSound> sound);
    // The click sound for the widget's own command, the tab sound for any other.
    static sfx::SoundManager::DefaultSound clickOrTab(const ActionEvent& event,
                                                      const std::optional<QString>& ownCommand);
    // Plays the default sound of the slot once when one is set. The sound's
    // listeners may destroy the widget that plays it: false then.
    [[nodiscard]] static bool play(const Animation* widget, sfx::SoundManager::DefaultSound slot);

    // The cursor of a widget: its own when set; else the current software
    // cursor of the sequencer that asks (Sequencer::current(): its routing
    // following the pointer) unless that is its default one; else none (the
    // default, and the answer to a call outside every sequencer's). So a
    // widget keeps a special cursor showing as the pointer enters it.
    static std::shared_ptr<MouseCursor> cursor(const std::shared_ptr<MouseCursor>& own);
};

} // namespace libs::kelvo::gfx::animations::detail
