#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace libs::kelvo::gfx {

class MouseCursor;

// The current software cursor changed from one to the other.
class MouseCursorEvent {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t CURSOR_CHANGED = 1;

    MouseCursorEvent(int32_t id, std::shared_ptr<MouseCursor> oldCursor, std::shared_ptr<MouseCursor> newCursor)
        : id_(id)
        , oldCursor_(std::move(oldCursor))
        , newCursor_(std::move(newCursor))
    {}

    int32_t getID() const { return id_; }
    const std::shared_ptr<MouseCursor>& getOldCursor() const { return oldCursor_; }
    const std::shared_ptr<MouseCursor>& getNewCursor() const { return newCursor_; }

    // "MouseCursorEvent (id=CURSOR_CHANGED, oldCursor=..., newCursor=...)";
    // none for an id outside the table.
    std::optional<QString> toString() const;

private:
    int32_t id_;
    std::shared_ptr<MouseCursor> oldCursor_;
    std::shared_ptr<MouseCursor> newCursor_;
};

} // namespace libs::kelvo::gfx
