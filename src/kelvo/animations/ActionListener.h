#pragma once

namespace libs::kelvo::gfx::animations {

class ActionEvent;

// The one receiver of a widget's action events.
class ActionListener {
public:
    virtual ~ActionListener() = default;
    // Called on the thread that handled the input (the window's event thread,
    // or whoever called a widget's handler directly).
    virtual void actionPerformed(const ActionEvent& event) = 0;
};

} // namespace libs::kelvo::gfx::animations
