#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx {
class Animation;
}

namespace libs::kelvo::gfx::animations {

// What the user did with a widget: the widget, the id ACTION_PERFORMED and
// the command (a traversal request or the widget's own command), or none.
// Handed to the one action listener by a direct call.
class ActionEvent {
public:
    static constexpr int32_t ACTION_PERFORMED = 1001;

    ActionEvent(gfx::Animation* source, int32_t id, std::optional<QString> command)
        : source_(source)
        , id_(id)
        , command_(std::move(command))
    {}

    // any thread
    gfx::Animation* getSource() const { return source_; }
    int32_t getID() const { return id_; }
    const std::optional<QString>& getActionCommand() const { return command_; }

private:
    gfx::Animation* source_;
    int32_t id_;
    std::optional<QString> command_;
};

} // namespace libs::kelvo::gfx::animations
