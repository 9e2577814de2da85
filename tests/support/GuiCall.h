#pragma once

// For tests of the library's waits on the GUI thread: a listener that makes a
// blocking queued call to that thread while the thread waits for it.

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <thread>

namespace kelvo_test {

// An application made on the test's own thread, which is then the GUI
// thread, for the tests that run without the GUI main.
class TestApplication {
public:
    TestApplication() : application_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[8] = "kelvo";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_;
};

// Makes a blocking queued call to the GUI thread from the thread it is told on.
class GuiCall {
public:
    void call()
    {
        entered = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { ++served; }, Qt::BlockingQueuedConnection);
    }

    // The GUI thread: until the listener has been told (its call may not be
    // posted yet).
    void awaitEntered() const
    {
        while (!entered)
            std::this_thread::yield();
    }

    std::atomic<bool> entered{false};
    std::atomic<int> served{0};
};

} // namespace kelvo_test
