#pragma once

#include "kelvo/util/EventListener.h"

#include <memory>

namespace libs::kelvo::net {

class SocketEvent;

// Receives the reports of the sockets it is given to, on the dispatcher
// thread, in the order the sockets posted them.
class SocketListener : public util::EventListener {
public:
    // dispatcher thread only
    virtual void handleSocketEvent(const std::shared_ptr<SocketEvent>& event) = 0;
};

} // namespace libs::kelvo::net
