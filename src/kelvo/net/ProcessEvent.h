#pragma once

#include <QString>

#include <cstdint>
#include <utility>

namespace libs::kelvo::util {

class ShellProcess;

// One report of a ShellProcess, handed straight to its listener.
class ProcessEvent {
public:
    static constexpr int32_t STARTED = 1;
    static constexpr int32_t STOPPED = 2;
    static constexpr int32_t LINE_READ = 3;

    // `data`: "" for STARTED, the exit status in decimal for STOPPED, the line for LINE_READ.
    ProcessEvent(int32_t id, QString data, ShellProcess* source) : id_(id), data_(std::move(data)), source_(source) {}

    int32_t getID() const { return id_; }
    const QString& getData() const { return data_; }
    ShellProcess* getSource() const { return source_; }

    // "ProcessEvent (id=LINE_READ, data=[text], src=[ShellProcess (pid=42)])"
    QString toString() const;

private:
    int32_t id_;
    QString data_;
    ShellProcess* source_;
};

} // namespace libs::kelvo::util
