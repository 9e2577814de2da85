#pragma once

namespace libs::kelvo::gfx::animations {

class ActionEvent;

// The one receiver of a widget's action events.
class ActionListener {
public:
    virtual ~ActionListener() = default;
    // Called on the thread that handled the input (the window's event thread,
    // or whoever called a widget's handler directly). It may destroy the
    // widget, or the dialog that holds it: the widget then touches nothing of
    // itself.
    virtual void actionPerformed(const ActionEvent& event) = 0;
};

} // namespace libs::kelvo::gfx::animations
