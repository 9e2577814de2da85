#pragma once

#include "server/ServerOptions.h"
#include "server/ServerStatus.h"

#include "kelvo/util/EventDispatcher.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarvik::server {

class Monitor;

// The game server: one object that is also the top-level status window. Its
// logic runs on the dispatcher thread; the window and menu handlers run on the
// GUI thread and reach the rest only through the dispatcher and the socket.
class Server : public QMainWindow, public ServerStatus {
    Q_OBJECT

public:
    static inline const QString TITLE = QStringLiteral("Tarvik Server");
    static inline const QString FILE_MENU_EXIT = QStringLiteral("FileMenuExit");
    static constexpr int64_t SHUTDOWN_DELAY = 60000;

    // The process entry point: builds the server, runs the GUI loop until an
    // exit is requested, then stops and joins the server's threads.
    static int main(int argc, char** argv);

    // Performs start-up; returns once listening has been requested.
    explicit Server(const QStringList& words);
    ~Server() override;

    // The one server of the process, set by main().
    static Server* server;

    // any thread (the status canvas reads these from its own thread)
    int32_t getSessions() const override { return sessionCount_.load(std::memory_order_relaxed); }
    int32_t getMaxSessions() const override { return MAX; }
    bool isShuttingDown() const override { return shutdownTime_.load(std::memory_order_relaxed) > 0; }
    int32_t getShutdownTime() const override;

    bool isSuckerEnabled() const { return suckerEnabled_; }
    bool isKillemEnabled() const { return killemEnabled_; }
    const ServerOptions& getOptions() const { return options_; }
    libs::kelvo::util::EventDispatcher& getDispatcher() { return *dispatcher_; }
    // GUI thread
    Monitor& getMonitor() { return *monitor_; }
    // GUI thread: the "Warning" dialog once it has been shown, else none.
    QWidget* getDialog() const { return dialog_; }

    // GUI thread: while the listening socket listens, asks it to close (the
    // shutdown goes on from its report); otherwise stops the dispatcher and
    // disposes of the window.
    void windowClosing();
    // GUI thread: "FileMenuExit" (File > Exit, the dialog's "Okay") closes the
    // window; any other command does nothing.
    void actionPerformed(const QString& command);

    // any thread (the dispatcher when listening fails): shows the modal
    // "Warning" dialog on the GUI thread.
    void showListenWarning();

    // any thread: ends the GUI loop, and with it the process, with `code`.
    void requestExit(int code);
    // owner thread: stops every thread the server owns and waits for them.
    void stopThreads();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void placeWindow();
    void dispose();

    // The listening socket's part in closing: while it listens, closing the
    // window only asks it to close. Until the server has a listening socket,
    // nothing listens.
    bool isListening() const { return false; }
    void stopListening() {}

    ServerOptions options_;
    const int32_t MAX;
    const int32_t PORT;
    int32_t LEVEL;
    const bool suckerEnabled_;
    const bool killemEnabled_;

    std::unique_ptr<libs::kelvo::util::EventDispatcher> dispatcher_;
    bool terminating_ = false;
    std::atomic<int32_t> sessionCount_{0};
    std::atomic<int64_t> shutdownTime_{0}; // wall-clock ms when the countdown started; 0 when none runs
    Monitor* monitor_ = nullptr;           // the window's content, owned by it
    QPointer<QWidget> dialog_;
};

} // namespace tarvik::server
