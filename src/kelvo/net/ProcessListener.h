#pragma once

namespace libs::kelvo::util {

class ProcessEvent;

// Receives a ShellProcess's reports. Called from the thread that starts a run
// and from the process's two reader threads, possibly at the same time. A
// call may close or destroy the process, and may wait for the GUI thread (a
// blocking queued call): the process's waits for its readers serve it there.
class ProcessListener {
public:
    virtual ~ProcessListener() = default;
    virtual void handleProcessEvent(const ProcessEvent& event) = 0;
};

} // namespace libs::kelvo::util
