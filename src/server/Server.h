#pragma once

#include "server/LoginFailures.h"
#include "server/ServerOptions.h"
#include "server/ServerStatus.h"

#include "kelvo/net/Socket.h"
#include "kelvo/net/SocketListener.h"
#include "kelvo/util/EventDispatcher.h"
#include "kelvo/util/TimerListener.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace libs::kelvo::net {
class ServerSocket;
class Socket;
} // namespace libs::kelvo::net
namespace libs::kelvo::util {
class Timer;
}
namespace libs::kelvo::xml {
class XMLNode;
class XMLTree;
} // namespace libs::kelvo::xml

namespace tarvik::server {

class ChatBudget;
class DataDirectoryLock;
class Database;
class Monitor;
class Session;

// The game server: one object that is also the top-level status window. Its
// logic runs on the dispatcher thread; the window and menu handlers run on the
// GUI thread and reach the rest only through the dispatcher and the socket.
class Server
    : public QMainWindow
    , public ServerStatus
    , public libs::kelvo::net::SocketListener
    , public libs::kelvo::util::TimerListener {
    Q_OBJECT

public:
    using XMLNode = libs::kelvo::xml::XMLNode;
    using XMLTree = libs::kelvo::xml::XMLTree;
    using NodePtr = std::shared_ptr<XMLNode>;

    static inline const QString TITLE = QStringLiteral("Tarvik Server");
    static inline const QString FILE_MENU_EXIT = QStringLiteral("FileMenuExit");
    // The length of the shutdown countdown unless the server is made with another.
    static constexpr int32_t SHUTDOWN_DELAY = 60000;
    // After a failed accept, acceptance is armed again this much later.
    static constexpr int32_t ACCEPT_RETRY_DELAY = 1000;
    // Descriptors the process opens between raising its limit and listening:
    // the listening channel and its wait, with a margin for what showing the
    // window may keep open.
    static constexpr int32_t LATER_DESCRIPTORS = 8;

    // The process entry point: builds the server, runs the GUI loop until an
    // exit is requested, then stops and joins the server's threads.
    static int main(int argc, char** argv);

    // Performs start-up; returns once listening has been requested, or
    // earlier when start-up failed (see getExitStatus). "/shutdown" closes
    // the server `shutdownDelay` ms after it was given. A headless server
    // (no one sees its window) writes that it listens on standard output,
    // and when listening fails, says so on standard error and ends with
    // status 1 instead of showing the warning dialog. Start-up takes the
    // data directory's lock before the store opens: when another server
    // holds it, it says so on standard error (and in the warning dialog
    // when there is a display) and changes nothing in the directory.
    explicit Server(const QStringList& words, int32_t shutdownDelay = SHUTDOWN_DELAY, bool headless = false);
    ~Server() override;

    // The one server of the process, set by main().
    static Server* server;

    // any thread (the status canvas reads these from its own thread)
    int32_t getSessions() const override { return sessionCount_.load(std::memory_order_relaxed); }
    int32_t getMaxSessions() const override { return MAX; }
    bool isShuttingDown() const override { return shutdownTime_.load(std::memory_order_relaxed) > 0; }
    int32_t getShutdownTime() const override;

    // dispatcher thread only once the server serves: the administrator toggles them.
    bool isSuckerEnabled() const { return suckerEnabled_; }
    bool isKillemEnabled() const { return killemEnabled_; }
    const ServerOptions& getOptions() const { return options_; }
    // any thread: the listening socket.
    const libs::kelvo::net::ServerSocket& getSocket() const { return *socket_; }
    libs::kelvo::util::EventDispatcher& getDispatcher() { return *dispatcher_; }
    // Non-zero when start-up failed and nobody is left to tell: the process
    // must end with this status at once.
    int getExitStatus() const { return exitStatus_; }

    // dispatcher thread only: every report of the listening socket and of
    // its connections.
    void handleSocketEvent(const std::shared_ptr<libs::kelvo::net::SocketEvent>& event) override;
    // dispatcher thread only: the end of the shutdown countdown closes the
    // listening socket; the accept retry arms acceptance again.
    void handleTimerEvent(const std::shared_ptr<libs::kelvo::util::TimerEvent>& event) override;

    // dispatcher thread only, as is everything down to the GUI part.

    // The first session, in order of connection, of that logged-in user.
    Session* getSession(const std::optional<QString>& name) const;
    // The number of sessions logged in as that user.
    int32_t getSessionCount(const std::optional<QString>& name) const;
    // Disconnects every session of that user but the one connected last.
    void closeOldSessions(const std::optional<QString>& name);
    // The session has deferred a request until this second's identifiers
    // are renewed: it is served again once the second has changed.
    void deferred(Session& session);

    static QString getVersion();
    void appendLog(const QString& text);
    void appendLog(const QString& text, int32_t level);

    // The store's operations as the sessions use them: each forwards to the
    // store operation of the same name.
    NodePtr UserCreate(const std::optional<QString>& username, const std::optional<QString>& password,
                       const std::optional<QString>& version);
    NodePtr UserVerify(const std::optional<QString>& username, const std::optional<QString>& password,
                       const std::optional<QString>& sessionID, const std::optional<QString>& version);
    std::optional<QString> UserChangePass(XMLNode* userNode, const std::optional<QString>& password);
    // The login budget of a network address: while it is used up, logins
    // from there are refused unchecked. Each failure is logged.
    bool isLoginRefused(const std::optional<QString>& host) const;
    void loginFailed(const std::optional<QString>& host, int32_t port, const std::optional<QString>& username,
                     const QString& reason);
    std::optional<QString> UserResetPass(XMLNode* userNode);
    std::optional<QString> ConfDataSave(XMLNode* userNode, const XMLTree* tree);
    std::optional<QString> ConfDataLoad(XMLNode* userNode);
    std::optional<QString> TempDataSave(XMLNode* userNode, const XMLTree* tree);
    std::optional<QString> MapDataSave(XMLNode* userNode, XMLTree* tree);
    std::optional<QString> MapDataLoad(const std::optional<QString>& mapID);
    NodePtr HeroCreate(XMLNode* userNode, const XMLTree* tree);
    std::optional<QString> HeroDelete(XMLNode* userNode, XMLNode* heroNode, bool cheater);
    std::optional<QString> HeroSave(XMLNode* userNode, XMLNode* heroNode, const XMLTree* tree);
    NodePtr HeroLoad(XMLNode* userNode);
    std::optional<QString> HeroLoad(XMLNode* userNode, XMLNode* heroNode);
    std::optional<QString> HighscoreAdd(XMLNode* userNode, const std::optional<QString>& name, int32_t value,
                                        bool female, bool level20);
    std::optional<QString> HighscoreList();

    // The store's operations that may change the monarch, which is then
    // announced.
    std::optional<QString> UserDelete(XMLNode* userNode, bool cheater);
    std::optional<QString> HeroCrown(XMLNode* userNode, XMLNode* heroNode, bool female);

    // A chat line of the user: relayed to every client, or refused with the
    // answer for the sender alone. The administrator's lines may be
    // commands, whose answers come back the same way. Other players' lines
    // are held to the sender's `budget` when one is given.
    std::optional<QString> Broadcast(XMLNode* userNode, XMLNode* heroNode, const std::optional<QString>& message,
                                     const std::optional<QString>& language, const std::optional<QString>& title,
                                     int32_t level, ChatBudget* budget = nullptr);

    // any thread: the argument of a command, the second of exactly two
    // blank-separated words (blanks at the end do not count); else none.
    static std::optional<QString> filterNameFromMessage(const QString& text);

    // GUI thread
    Monitor& getMonitor() { return *monitor_; }
    // GUI thread: the "Warning" dialog once it has been shown, else none.
    QWidget* getDialog() const { return dialog_; }

    // GUI thread: while the listening socket listens, asks it to close (the
    // shutdown goes on from its report); otherwise stops the dispatcher and
    // disposes of the window, which ends the process: with status 1 when
    // start-up failed (the listen, the data directory's lock), else 0.
    void windowClosing();
    // GUI thread: "FileMenuExit" (File > Exit, the dialog's "Okay") closes the
    // window; any other command does nothing.
    void actionPerformed(const QString& command);

    // any thread (the dispatcher when listening fails): shows the modal
    // "Warning" dialog on the GUI thread.
    void showListenWarning();
    // any thread: the same dialog with another text.
    void showWarning(const QString& text);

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

    // GUI thread: the listening socket's part in closing: while it listens,
    // closing the window only asks it to close.
    bool isListening() const;
    void stopListening();

    // dispatcher thread only
    // The listening socket listens on `port`.
    void listening(int32_t port);
    void listenFailed();
    void connected(const std::shared_ptr<libs::kelvo::net::Socket>& socket, const std::optional<QString>& host,
                   int32_t port);
    void disconnected(libs::kelvo::net::Socket& socket, const std::optional<QString>& host, int32_t port);
    void received(Session& session, const libs::kelvo::net::SocketEvent& event);
    void terminate();
    // Arms acceptance, of every connection while fewer than MAX are open,
    // unless it is armed.
    void armAcceptance();
    // Sends a chat line or announcement to every connection; logs the lines
    // the network thread dropped, being behind, since the last time.
    void sendBroadcast(const libs::kelvo::net::Socket::Attributes& attributes);
    // Serves again the requests deferred for an identifier.
    void resumeDeferred();
    // The announcement of a change of monarch, given the names from before.
    void BroadcastHeir(const std::optional<QString>& formerKing, const std::optional<QString>& formerQueen);

    // What an administrator command makes of a chat line: the line relayed
    // for everybody, and the answer for the administrator alone.
    struct Outcome {
        std::optional<QString> line;
        std::optional<QString> answer;
    };
    using Command = Outcome (Server::*)(const QString& text, const std::optional<QString>& arg);
    Outcome runCommand(const QString& text);
    Outcome shutdownCommand(const QString& text, const std::optional<QString>& arg);
    Outcome filterCommand(const QString& text, const std::optional<QString>& arg);
    Outcome whoisCommand(const QString& text, const std::optional<QString>& arg);
    Outcome resetCommand(const QString& text, const std::optional<QString>& arg);
    Outcome killCommand(const QString& text, const std::optional<QString>& arg);
    Outcome kickCommand(const QString& text, const std::optional<QString>& arg);
    Outcome banCommand(const QString& text, const std::optional<QString>& arg);
    Outcome decayCommand(const QString& text, const std::optional<QString>& arg);
    Outcome muteCommand(const QString& text, const std::optional<QString>& arg);
    Outcome unmuteCommand(const QString& text, const std::optional<QString>& arg);
    Outcome changeMute(const QString& text, const std::optional<QString>& arg, bool muted);
    Outcome mutesCommand(const QString& text, const std::optional<QString>& arg);
    Outcome suckerCommand(const QString& text, const std::optional<QString>& arg);
    Outcome killemCommand(const QString& text, const std::optional<QString>& arg);
    // The refusal of a command whose argument is both an account id and a
    // hero's name; none when it is not.
    std::optional<Outcome> ambiguous(const QString& text, const std::optional<QString>& arg) const;
    // The account a command may act on: one that exists and is not the
    // administrator's; else none.
    NodePtr target(NodePtr record) const;
    // The refusal of a line that does not fit the sender's budget; none
    // when it fits (and is counted).
    static std::optional<QString> spend(ChatBudget& budget, const QString& line);
    // Sends the line to every connection as the sender's chat.
    void relay(const QString& line, bool admin, const XMLNode& heroNode, const QString& language,
               const std::optional<QString>& title);
    // An account the store has just removed: no session goes on with it.
    void userRemoved(const NodePtr& record);
    // The text of the warning that listening failed.
    QString listenWarning() const;
    // Descriptors the listening socket keeps beyond those open when it
    // begins to listen: the wake-up of each thread that starts later (the
    // toolkit's pool, which draws the status canvas, starts up to one per
    // processor), and 16 that stay free even with every session held, for
    // the store's writes (a temporary file, its directory) and the log's
    // next file.
    static int32_t descriptorReserve();
    // Raises the soft descriptor limit as far as MAX sessions need, up to
    // the hard limit.
    void raiseDescriptorLimit() const;
    // Once listening: the warning when the descriptors leave room for fewer
    // than MAX sessions, with the number acceptance keeps to.
    std::optional<QString> descriptorWarning() const;
    // "[host:port]" of a log line.
    static QString address(const std::optional<QString>& host, int32_t port);

    ServerOptions options_;
    std::unique_ptr<DataDirectoryLock> lock_; // outlives the store
    const int32_t MAX;
    const int32_t PORT;
    int32_t LEVEL;
    const int32_t shutdownDelay_;
    const bool headless_;
    bool listeningShown_ = false; // dispatcher thread only
    bool suckerEnabled_;
    bool killemEnabled_;

    std::unique_ptr<libs::kelvo::util::EventDispatcher> dispatcher_;
    std::shared_ptr<libs::kelvo::net::ServerSocket> socket_;
    // In order of connection. Dispatcher thread only.
    std::vector<std::unique_ptr<Session>> sessions_;
    std::unique_ptr<Database> database_;
    LoginFailures loginFailures_; // dispatcher thread only
    std::unique_ptr<libs::kelvo::util::Timer> shutdownTimer_;
    std::unique_ptr<libs::kelvo::util::Timer> acceptRetry_;
    // Ends at the next second, when the deferred sessions go on.
    std::unique_ptr<libs::kelvo::util::Timer> deferRetry_;
    int exitStatus_ = 0;
    // What closing the window ends the process with while the socket does
    // not listen: set once start-up has failed.
    std::atomic<int> closeStatus_{0};
    bool terminating_ = false;             // dispatcher thread only
    uint32_t droppedBroadcastsLogged_ = 0; // dispatcher thread only
    std::atomic<int32_t> sessionCount_{0};
    std::atomic<int64_t> shutdownTime_{0}; // wall-clock ms when the countdown started; 0 when none runs
    Monitor* monitor_ = nullptr;           // the window's content, owned by it
    QPointer<QWidget> dialog_;
};

} // namespace tarvik::server
