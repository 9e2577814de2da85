#pragma once

#include "kelvo/util/Latch.h"
#include "kelvo/util/WaitCondition.h"
#include "detail/Wakeup.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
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
//
// The listener may close or destroy the process from its call, on any of the
// three threads; nothing touches the process after a call that destroyed it.
// The waits for a reader (its catching up, its end) are the library's
// (util::WaitRule): on the GUI thread they serve queued calls, so a listener
// may make a blocking queued call to that thread while it closes or destroys
// the process.
class ShellProcess {
public:
    using CallFrameOwner = ShellProcess;

    // Follows one output stream of the shell on its own thread and hands each
    // line (ended by LF, CR or CR LF) to the shell process.
    class StreamReader {
    public:
        // Takes over the descriptor; the thread starts at once.
        StreamReader(ShellProcess& process, int descriptor, bool errorStream);
        // Interrupts the thread and waits for its end. On the reader's own
        // thread (a listener destroying the process) the thread leaves once
        // the call returns, without touching this object again.
        ~StreamReader();
        StreamReader(const StreamReader&) = delete;
        StreamReader& operator=(const StreamReader&) = delete;

        // any thread: ends the reading at once; what the stream still holds is dropped.
        void close();

    private:
        friend class ShellProcess;
        // Gone: a listener destroyed the process; nothing of it is touched again.
        enum class Stream { Open, Ended, Failed, Gone };

        bool usable() const { return wakeup_.descriptor() >= 0; }
        bool onThread() const { return id_ == std::this_thread::get_id(); }
        // Waits for the thread's end and joins it, unless called on it. False
        // when a queued call served meanwhile destroyed the process.
        [[nodiscard]] bool join();
        // Its own thread: lets go of the stream, so that the shell never waits
        // for this reader to read it.
        void closeStream();
        // another thread: returns once every line the stream held at the call
        // has been handed on, or the reader has ended or been interrupted.
        // With `wholeRun`, the run is ending: what is left of a line is handed
        // on as one too, so that the next run starts on a fresh line.
        void catchUp(bool wholeRun = false);
        void run();
        [[nodiscard]] Stream follow();
        [[nodiscard]] Stream readAvailable();
        // The handing on of lines: false when the listener destroyed the process.
        [[nodiscard]] bool take(const char* bytes, qsizetype count);
        // Hands on the line gathered, which has ended.
        [[nodiscard]] bool handOnLine();
        // Hands on the first `size` bytes gathered as a line.
        [[nodiscard]] bool handOn(qsizetype size);

        ShellProcess& process_;
        int fd_; // the reader's own thread only
        bool errorStream_;
        net::Wakeup wakeup_;
        std::atomic<bool> interrupted_{false};
        QByteArray line_;
        bool afterCarriageReturn_ = false;
        std::mutex syncMutex_;       // guards the five below, for bookkeeping only
        util::WaitCondition synced_; // released by the reader as it serves, and at its end
        uint64_t requested_ = 0;
        uint64_t served_ = 0;
        bool flushRequested_ = false;
        bool ended_ = false;
        std::thread thread_; // taken out by the first to join it
        // Set as the thread ends, after everything it does; its own too, as
        // it outlives the reader that a listener destroyed.
        const std::shared_ptr<util::Latch> finished_;
        std::thread::id id_; // the thread's, set once before any wait
    };

    // Starts the shell. A shell that cannot be started is reported once to the
    // listener as the line "Unable to initialize shell process."; the object
    // then does nothing.
    explicit ShellProcess(ProcessListener* listener);
    // any thread, a listener's call included. Closes the shell and waits for
    // the readers' ends (not its own on a reader's thread), then for the
    // shell's exit, as close() does.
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

    // any thread, a listener's call included: ends a run in progress without
    // an event, stops the readers, asks the shell to exit, waits for the
    // readers' ends (not for its own on a reader's thread, which lets go of
    // its stream at once), then until the shell has exited. That last wait
    // is for the shell alone, which by then waits for no thread of this
    // process: a command still running is waited for. Later runs do nothing.
    void close();

    // "ShellProcess (pid=1234)"
    QString toString() const;

private:
    // reader threads; false when the listener destroyed the process.
    [[nodiscard]] bool handleLine(const QString& line, bool errorStream);
    [[nodiscard]] bool handleMarker(int32_t status);

    // Waits for the readers' ends, but for the one whose thread this is:
    // they may be in a listener's call that waits for this thread. False when
    // a queued call served meanwhile destroyed the process.
    [[nodiscard]] bool joinReaders();

    // The output reader, at the end of the shell's standard output: the
    // shell has ended (or will never answer again).
    void shellEnded();
    // Waits for the shell to end, once; the exit status as a run reports it.
    int32_t reap();

    // The listener's call: false when it destroyed the process.
    [[nodiscard]] bool report(int32_t id, const QString& data);
    // One line and a line feed to the shell's standard input.
    bool writeLine(const QString& line);

    ProcessListener* listener_;
    pid_t pid_ = -1;
    std::atomic<bool> closed_{false};
    // Guards stdin_: the caller and the output reader both write. Held for
    // the write of one line, which the shell reads whole before it runs it.
    std::mutex stdinMutex_;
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
