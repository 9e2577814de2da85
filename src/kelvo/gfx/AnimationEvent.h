#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx {

class Animation;

// A node's report of its own running (sent by effects), handed straight to
// the node's animation listeners.
class AnimationEvent {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t ANIMATION_STARTED = 1;
    static constexpr int32_t ANIMATION_STOPPED = 2;
    static constexpr int32_t ANIMATION_LOOPED = 3;
    static constexpr int32_t ANIMATION_ENDED = 4;

    AnimationEvent(int32_t id, Animation* source) : id_(id), source_(source) {}

    int32_t getID() const { return id_; }
    Animation* getSource() const { return source_; }

    // "AnimationEvent (id=ANIMATION_STARTED, source=name [x,y,w,h])"; none for
    // an id outside the table.
    std::optional<QString> toString() const;

private:
    int32_t id_;
    Animation* source_;
};

} // namespace libs::kelvo::gfx
