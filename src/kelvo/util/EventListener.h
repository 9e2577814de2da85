#pragma once

namespace libs::kelvo::util {

// Marks the objects that events can be addressed to.
class EventListener {
public:
    virtual ~EventListener() = default;

protected:
    EventListener() = default;
    EventListener(const EventListener&) = default;
    EventListener& operator=(const EventListener&) = default;
};

} // namespace libs::kelvo::util
