#include "kelvo/net/ShellProcess.h"

#include "kelvo/net/ProcessEvent.h"
#include "kelvo/net/ProcessListener.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/util/Latch.h"
#include "kelvo/util/WaitRule.h"
#include "kelvo/xml/XMLNode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace libs::kelvo::util {

namespace {

const char* const SHELL = "/bin/bash";
const QString MARKER_COMMAND = QStringLiteral("echo SHELL_EXIT_CODE:$?");
const QString PRIMING_LINE = QStringLiteral("echo SHELL_EXIT_CODE:0");
const char MARKER_TEXT[] = "SHELL_EXIT_CODE:";
const QString MARKER = QLatin1String(MARKER_TEXT);
const QString START_FAILURE = QStringLiteral("Unable to initialize shell process.");

constexpr size_t READ_SIZE = 65536;
// A longer line is handed on in pieces of this size rather than buffered without end.
constexpr qsizetype MAX_LINE = 1 << 20;
// A marker ends the line the run's last output leaves unfinished, so a line
// of standard output may run this far past the limit: the limit then never
// cuts a marker, and the output before it comes whole when it fits.
constexpr qsizetype MARKER_ROOM = qsizetype(sizeof MARKER_TEXT - 1) + 11; // and a 32-bit status

// Whether the line ends in a marker that starts within the limit.
bool endsInMarkerWithinLimit(const QByteArray& line)
{
    const qsizetype at = line.lastIndexOf(MARKER_TEXT);
    return at >= 0 && at <= MAX_LINE
        && Decimal::parseInt(QString::fromLatin1(line.mid(at + qsizetype(sizeof MARKER_TEXT - 1))));
}

void complain(const char* what)
{
    std::fprintf(stderr, "ShellProcess: %s: %s\n", what, std::strerror(errno));
}

// Writes everything, without letting a shell that has gone raise SIGPIPE
// on the whole process: the signal is blocked on this thread for the write
// and one it caused is taken back before the mask is restored.
bool writeAll(int fd, const QByteArray& bytes)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    bool written = true;
    while (left > 0) {
        const ssize_t count = ::write(fd, data, left);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            written = false;
            break;
        }
        data += count;
        left -= static_cast<size_t>(count);
    }
    const int failure = errno;
    if (!written && failure == EPIPE && !alreadyPending) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = failure;
    return written;
}

struct Pipe {
    int read = -1;
    int write = -1;

    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void closeBoth()
    {
        closeEnd(read);
        closeEnd(write);
    }
    static void closeEnd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Starts the shell with the three pipes as its standard streams; -1 on failure.
pid_t spawnShell(Pipe& in, Pipe& out, Pipe& err)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The pipes are close-on-exec; only their copies on 0, 1 and 2 reach the shell.
    bool prepared = posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO) == 0
        && posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO) == 0
        && posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO) == 0;
    // The shell starts with no signal blocked and SIGPIPE at its default,
    // whatever this process does with them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    prepared = prepared && posix_spawnattr_setsigmask(&attributes, &none) == 0
        && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0
        && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    char* const arguments[] = {const_cast<char*>(SHELL), nullptr};
    if (!prepared || posix_spawn(&pid, SHELL, &actions, &attributes, arguments, environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

// ---------------------------------------------------------------- StreamReader

ShellProcess::StreamReader::StreamReader(ShellProcess& process, int descriptor, bool errorStream)
    : process_(process)
    , fd_(descriptor)
    , errorStream_(errorStream)
    , finished_(std::make_shared<util::Latch>())
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    const std::lock_guard lock(syncMutex_);
    thread_ = std::thread([this, finished = finished_] {
        {
            // Once the thread and its id are set: it may detach the one
            // itself, and compare the other.
            const std::lock_guard started(syncMutex_);
        }
        run();
        finished->set();
    });
    id_ = thread_.get_id();
}

ShellProcess::StreamReader::~StreamReader()
{
    close();
    if (onThread()) {
        // Destroyed by a listener's call on this reader, which returns to
        // code that touches nothing of it.
        closeStream();
        thread_.detach();
        return;
    }
    static_cast<void>(join()); // a destructor is not served again
}

void ShellProcess::StreamReader::close()
{
    {
        const std::lock_guard lock(syncMutex_);
        interrupted_ = true;
        synced_.wake(); // a catch-up ends
    }
    wakeup_.signal();
}

bool ShellProcess::StreamReader::join()
{
    if (onThread())
        return true;
    {
        // The reader may be in a listener's call that waits for this thread.
        const std::shared_ptr<util::Latch> finished = finished_;
        ShellProcess* const process = &process_;
        bool lives = true;
        finished->wait(id_, [process, &lives] {
            const util::CallFrame<ShellProcess> frame(process);
            util::WaitRule::serveQueuedCalls();
            lives = lives && !frame.gone();
            return true;
        });
        if (!lives)
            return false;
    }
    std::thread ended;
    {
        const std::lock_guard lock(syncMutex_);
        ended = std::move(thread_);
    }
    // It has told its end: nothing is left to it but returning.
    if (ended.joinable())
        ended.join();
    return true;
}

void ShellProcess::StreamReader::closeStream()
{
    if (fd_ < 0)
        return;
    if (::close(fd_) != 0)
        complain("closing an output stream failed");
    fd_ = -1;
}

void ShellProcess::StreamReader::catchUp(bool wholeRun)
{
    std::unique_lock lock(syncMutex_);
    if (ended_ || interrupted_)
        return;
    const uint64_t ticket = ++requested_;
    flushRequested_ = flushRequested_ || wholeRun;
    wakeup_.signal();
    // The reader may be in a listener's call, which may wait for others.
    synced_.wait(
        lock, [&] { return served_ >= ticket || ended_ || interrupted_; },
        [this] { return std::vector<std::thread::id>{id_}; });
}

void ShellProcess::StreamReader::run()
{
    Debugger::println(QStringLiteral("StreamReader thread started."), Debugger::DEBUG);
    const Stream stream = follow();
    // No marker can come any more: the shell is gone.
    if (stream == Stream::Ended && !errorStream_ && !interrupted_)
        process_.shellEnded();
    Debugger::println(QStringLiteral("StreamReader thread stopped."), Debugger::DEBUG);
}

// Reads until the stream ends or the reader is interrupted, then closes it,
// unless a listener destroyed the process.
ShellProcess::StreamReader::Stream ShellProcess::StreamReader::follow()
{
    Stream stream = Stream::Open;
    while (stream == Stream::Open) {
        std::array<pollfd, 2> watched{{{fd_, POLLIN, 0}, {wakeup_.descriptor(), POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            complain("waiting for output failed");
            break;
        }
        if (interrupted_)
            break;
        uint64_t ticket = 0;
        bool flush = false;
        if (watched[1].revents != 0) {
            wakeup_.drain();
            const std::lock_guard lock(syncMutex_);
            ticket = requested_;
            flush = std::exchange(flushRequested_, false);
        }
        // Everything there is now, so that a catch-up request is fully served.
        stream = readAvailable();
        if (stream == Stream::Gone)
            return stream;
        if (flush) {
            // The run ends: its unfinished line is its own, not the next run's.
            if (!line_.isEmpty() && !handOnLine())
                return Stream::Gone;
            afterCarriageReturn_ = false;
        }
        if (ticket != 0) {
            const std::lock_guard lock(syncMutex_);
            served_ = ticket;
            synced_.released();
        }
    }
    // The last line may have no terminator.
    if (stream == Stream::Ended && !line_.isEmpty() && !interrupted_ && !handOnLine())
        return Stream::Gone;
    {
        const std::lock_guard lock(syncMutex_);
        ended_ = true;
        synced_.released();
    }
    closeStream();
    return stream;
}

ShellProcess::StreamReader::Stream ShellProcess::StreamReader::readAvailable()
{
    char buffer[READ_SIZE];
    while (!interrupted_) {
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count > 0) {
            if (!take(buffer, count))
                return Stream::Gone;
            continue;
        }
        if (count == 0)
            return Stream::Ended;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Stream::Open;
        complain("reading output failed");
        return Stream::Failed;
    }
    return Stream::Open;
}

bool ShellProcess::StreamReader::take(const char* bytes, qsizetype count)
{
    const qsizetype limit = errorStream_ ? MAX_LINE : MAX_LINE + MARKER_ROOM;
    const char* end = bytes + count;
    while (bytes < end) {
        if (afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            if (*bytes == '\n') {
                ++bytes;
                continue;
            }
        }
        const char* lineEnd = std::find_if(bytes, end, [](char c) { return c == '\n' || c == '\r'; });
        const qsizetype room = limit - line_.size();
        if (lineEnd - bytes > room) {
            line_.append(bytes, room);
            bytes += room;
            if (!handOn(MAX_LINE))
                return false;
            continue;
        }
        line_.append(bytes, lineEnd - bytes);
        if (lineEnd == end)
            break;
        afterCarriageReturn_ = *lineEnd == '\r';
        bytes = lineEnd + 1;
        if (!handOnLine())
            return false;
    }
    return true;
}

bool ShellProcess::StreamReader::handOnLine()
{
    // Past the limit only by a marker's room: without a marker it comes in two pieces.
    if (line_.size() > MAX_LINE && !endsInMarkerWithinLimit(line_) && !handOn(MAX_LINE))
        return false;
    return handOn(line_.size());
}

bool ShellProcess::StreamReader::handOn(qsizetype size)
{
    const QString line = QString::fromLocal8Bit(line_.constData(), size);
    line_.remove(0, size);
    return interrupted_ || process_.handleLine(line, errorStream_);
}

// ---------------------------------------------------------------- ShellProcess

ShellProcess::ShellProcess(ProcessListener* listener) : listener_(listener)
{
    Pipe in;
    Pipe out;
    Pipe err;
    if (in.open() && out.open() && err.open())
        pid_ = spawnShell(in, out, err);
    Pipe::closeEnd(in.read);
    Pipe::closeEnd(out.write);
    Pipe::closeEnd(err.write);
    if (pid_ > 0) {
        stdout_ = std::make_unique<StreamReader>(*this, std::exchange(out.read, -1), false);
        stderr_ = std::make_unique<StreamReader>(*this, std::exchange(err.read, -1), true);
        stdin_ = std::exchange(in.write, -1);
    }
    if (pid_ > 0 && stdout_->usable() && stderr_->usable())
        return;

    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    // unframed: nothing knows of the process before its constructor returns
    close();
    static_cast<void>(report(ProcessEvent::LINE_READ, START_FAILURE)); // nothing follows
}

ShellProcess::~ShellProcess()
{
    util::CallFrame<ShellProcess>::ownerGone(this);
    // unframed: a queued call cannot destroy a process whose destruction has begun
    close();
    // Also when another thread closed it: a reader may still be in that
    // close(), which goes on with the members.
    static_cast<void>(joinReaders()); // a destructor is not served again
    stdout_.reset();
    stderr_.reset();
    // A close on this thread that a queued call deleting the process cut
    // short left the shell to this; any other close has reaped it by now.
    reap();
}

void ShellProcess::execute(const std::optional<QString>& command, const std::optional<QString>& directory)
{
    if (!command)
        return;
    QStringList commands;
    if (directory)
        commands.append(QStringLiteral("cd ") + *directory);
    commands.append(*command);
    execute(commands);
}

void ShellProcess::execute(const QStringList& commands)
{
    execute(commands, nullptr);
}

void ShellProcess::execute(const QStringList& commands, std::shared_ptr<xml::XMLNode> userData)
{
    if (closed_ || ended_) {
        Debugger::println(toString() + QStringLiteral(": the shell has ended; not run: ")
                              + commands.join(QStringLiteral("; ")),
                          Debugger::ERROR);
        return;
    }
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true))
        return;
    {
        const std::lock_guard lock(userDataMutex_);
        userData_ = std::move(userData);
    }
    if (!report(ProcessEvent::STARTED, QString()))
        return;
    {
        const std::lock_guard lock(commandsMutex_);
        for (const QString& command : commands) {
            commands_.push_back(command);
            commands_.push_back(MARKER_COMMAND);
        }
    }
    // The shell may have ended since the test above: then whichever of this
    // thread and the reader takes the run back reports its end.
    if (ended_) {
        if (running_.exchange(false))
            static_cast<void>(report(ProcessEvent::STOPPED, QString::number(reap())));
        return;
    }
    // The shell's answer, a marker of status 0, sends the first command.
    writeLine(PRIMING_LINE);
}

std::shared_ptr<xml::XMLNode> ShellProcess::getUserData() const
{
    const std::lock_guard lock(userDataMutex_);
    return userData_;
}

void ShellProcess::close()
{
    // Only the first call does the work: a second one could wait for a
    // reader that is itself inside close.
    if (closed_.exchange(true))
        return;
    running_ = false;
    {
        const std::lock_guard lock(commandsMutex_);
        commands_.clear();
    }
    for (StreamReader* reader : {stdout_.get(), stderr_.get()}) {
        if (!reader)
            continue;
        reader->close();
        // Called in a listener's call on this reader: the shell may be
        // writing to its stream, and is waited for below.
        if (reader->onThread())
            reader->closeStream();
    }
    {
        const std::lock_guard lock(stdinMutex_);
        if (stdin_ >= 0) {
            if (!ended_ && !writeAll(stdin_, QByteArrayLiteral("exit\n")))
                complain("asking the shell to exit failed");
            if (::close(stdin_) != 0)
                complain("closing the shell's input failed");
            stdin_ = -1;
        }
    }
    // The readers before the shell: once they have let go of their streams,
    // the shell waits for nothing of this process to write its output.
    if (joinReaders())
        reap();
}

bool ShellProcess::joinReaders()
{
    for (StreamReader* reader : {stdout_.get(), stderr_.get()})
        if (reader && !reader->join())
            return false;
    return true;
}

int32_t ShellProcess::reap()
{
    const std::lock_guard lock(reapMutex_);
    if (reaped_ || pid_ <= 0)
        return exitStatus_;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        complain("waiting for the shell failed");
    else if (WIFEXITED(status))
        exitStatus_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitStatus_ = 128 + WTERMSIG(status);
    reaped_ = true;
    return exitStatus_;
}

void ShellProcess::shellEnded()
{
    if (closed_)
        return;
    // What the shell wrote to standard error last comes before the end.
    if (stderr_)
        stderr_->catchUp(true);
    const int32_t status = reap();
    ended_ = true;
    if (running_.exchange(false)) {
        {
            const std::lock_guard lock(commandsMutex_);
            commands_.clear();
        }
        static_cast<void>(report(ProcessEvent::STOPPED, QString::number(status))); // nothing follows
    }
}

QString ShellProcess::toString() const
{
    return QStringLiteral("ShellProcess (pid=%1)").arg(pid_);
}

bool ShellProcess::handleLine(const QString& line, bool errorStream)
{
    if (!running_)
        return true;
    // A marker ends the line it is on: output without a final line feed
    // runs straight into it.
    const qsizetype at = errorStream ? -1 : line.lastIndexOf(MARKER);
    const std::optional<int32_t> status = at < 0 ? std::nullopt
                                                 : Decimal::parseInt(QStringView(line).mid(at + MARKER.size()));
    if (!status)
        return report(ProcessEvent::LINE_READ, line);
    if (at > 0 && !report(ProcessEvent::LINE_READ, line.left(at)))
        return false;
    return handleMarker(*status);
}

bool ShellProcess::handleMarker(int32_t status)
{
    bool runEnds = status != 0;
    if (!runEnds) {
        const std::lock_guard lock(commandsMutex_);
        runEnds = commands_.empty();
    }
    // What the command wrote to standard error comes before its end, and
    // at the run's end an unfinished line there comes as a line of the run.
    if (stderr_)
        stderr_->catchUp(runEnds);
    QString command;
    QString marker;
    {
        const std::lock_guard lock(commandsMutex_);
        if (!commands_.empty() && status == 0) {
            command = std::move(commands_.front());
            commands_.pop_front();
            marker = std::move(commands_.front());
            commands_.pop_front();
        } else {
            commands_.clear();
        }
    }
    if (marker.isEmpty()) {
        // close() takes the run first when it emptied the commands: its end
        // is then silent.
        return !running_.exchange(false) || report(ProcessEvent::STOPPED, QString::number(status));
    }
    // Reported before it is sent, so that none of its output can come first.
    if (!report(ProcessEvent::LINE_READ, command + QLatin1Char('\n')))
        return false;
    writeLine(command);
    writeLine(marker);
    return true;
}

bool ShellProcess::report(int32_t id, const QString& data)
{
    return !listener_ || util::callOut(this, [&] { listener_->handleProcessEvent(ProcessEvent(id, data, this)); });
}

bool ShellProcess::writeLine(const QString& line)
{
    const std::lock_guard lock(stdinMutex_);
    if (stdin_ < 0)
        return false;
    if (writeAll(stdin_, line.toLocal8Bit() + '\n'))
        return true;
    complain("writing to the shell failed");
    return false;
}

} // namespace libs::kelvo::util
