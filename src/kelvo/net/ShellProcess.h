#pragma once

#include "detail/Wakeup.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace libs::kelvo::xml {
class XMLNode;
}

namespace libs::kelvo::util {

class ProcessListener;

// Keeps one bash shell running for the object's life and runs lists of
// command lines through it, stopping at the first command whose exit status
// is not 0. The status comes back as a marker line the shell echoes after
// every command. The listener sees STARTED (on the caller's thread), every
// line the shell prints and every command as it is sent (on the reader
// threads), and STOPPED with the last status. Output that a run leaves
// without a final line feed, on either stream, is reported as a line of
// that run before its STOPPED. The shell's working directory
// and variables carry over from one run to the next. A shell that ends by
// itself during a run (an "exit" among the commands, a signal) ends the run
// with STOPPED and its exit status (128 + the signal number for a signal);
// the object never starts another, so every later run fails at once and
// says so in the diagnostics output.
class ShellProcess {
public:
    // Follows one output stream of the shell on its own thread and hands each
    // line (ended by LF, CR or CR LF) to the shell process.
    class StreamReader {
    public:
        // Takes over the descriptor; the thread starts at once.
        StreamReader(ShellProcess& process, int descriptor, bool errorStream);
        // Interrupts and joins the thread. Never from the reader's own thread.
        ~StreamReader();
        StreamReader(const StreamReader&) = delete;
        StreamReader& operator=(const StreamReader&) = delete;

        // any thread: ends the reading at once; what the stream still holds is dropped.
        void close();

    private:
        friend class ShellProcess;
        enum class Stream { Open, Ended, Failed };

        bool usable() const { return wakeup_.descriptor() >= 0; }
        // Waits for the thread, unless called on it.
        void join();
        // another thread: returns once every line the stream held at the call
        // has been handed on, or the reader has ended. With `wholeRun`, the
        // run is ending: what is left of a line is handed on as one too, so
        // that the next run starts on a fresh line.
        void catchUp(bool wholeRun = false);
        void run();
        Stream readAvailable();
        void take(const char* bytes, qsizetype count);
        // Hands on the line gathered, which has ended.
        void handOnLine();
        // Hands on the first `size` bytes gathered as a line.
        void handOn(qsizetype size);

        ShellProcess& process_;
        int fd_;
        bool errorStream_;
        net::Wakeup wakeup_;
        std::atomic<bool> interrupted_{false};
        QByteArray line_;
        bool afterCarriageReturn_ = false;
        std::mutex syncMutex_; // guards the four below
        std::condition_variable synced_;
        uint64_t requested_ = 0;
        uint64_t served_ = 0;
        bool flushRequested_ = false;
        bool ended_ = false;
        std::thread thread_;
    };

    // Starts the shell. A shell that cannot be started is reported once to the
    // listener as the line "Unable to initialize shell process."; the object
    // then does nothing.
    explicit ShellProcess(ProcessListener* listener);
    // Closes the shell. Never from a listener call.
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    // any thread: runs the command, after "cd " + directory when a directory
    // is given; nothing for a missing command.
    void execute(const std::optional<QString>& command, const std::optional<QString>& directory);
    // any thread: starts a run of the commands unless one is in progress (the
    // call is then dropped, without an event) or the shell is not usable (the
    // call then fails at once, with a line at ERROR in the diagnostics).
    void execute(const QStringList& commands);
    void execute(const QStringList& commands, std::shared_ptr<xml::XMLNode> userData);

    // any thread
    bool isRunning() const { return running_.load(); }
    // any thread: the user data of the latest run.
    std::shared_ptr<xml::XMLNode> getUserData() const;

    // any thread: ends a run in progress without an event, stops the readers,
    // asks the shell to exit and waits until it has. Later runs do nothing.
    void close();

    // "ShellProcess (pid=1234)"
    QString toString() const;

private:
    // reader threads
    void handleLine(const QString& line, bool errorStream);
    void handleMarker(int32_t status);

    // The output reader, at the end of the shell's standard output: the
    // shell has ended (or will never answer again).
    void shellEnded();
    // Waits for the shell to end, once; the exit status as a run reports it.
    int32_t reap();

    void report(int32_t id, const QString& data);
    // One line and a line feed to the shell's standard input.
    bool writeLine(const QString& line);

    ProcessListener* listener_;
    pid_t pid_ = -1;
    std::atomic<bool> closed_{false};
    std::mutex stdinMutex_; // guards stdin_: the caller and the output reader both write
    int stdin_ = -1;
    std::unique_ptr<StreamReader> stdout_;
    std::unique_ptr<StreamReader> stderr_;
    std::mutex commandsMutex_;
    std::deque<QString> commands_; // each command followed by its marker command
    std::atomic<bool> running_{false};
    std::mutex reapMutex_; // guards the two below: the reader and close may both wait
    bool reaped_ = false;
    int32_t exitStatus_ = 0;
    std::atomic<bool> ended_{false}; // the shell ended by itself; exitStatus_ is final
    mutable std::mutex userDataMutex_;
    std::shared_ptr<xml::XMLNode> userData_;
};

} // namespace libs::kelvo::util
