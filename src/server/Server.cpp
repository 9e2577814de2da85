// The server core: start-up and shutdown, the reports of the listening socket
// and its connections, the sessions, and the store as the sessions use it.
#include "server/Server.h"

#include "server/DataDirectoryLock.h"
#include "server/Database.h"
#include "server/Monitor.h"
#include "server/Session.h"
#include "detail/DatabaseNodes.h"

#include "kelvo/net/Descriptors.h"
#include "kelvo/net/ServerSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/LogText.h"
#include "kelvo/util/Timer.h"
#include "kelvo/util/TimerEvent.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarvik::server {

using libs::kelvo::net::Descriptors;
using libs::kelvo::net::ServerSocket;
using libs::kelvo::net::Socket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::LogText;
using libs::kelvo::util::Timer;
using libs::kelvo::util::TimerEvent;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

Server* Server::server = nullptr;

namespace {

// A received message as the log shows it. A password digest or a login
// proof is as good as the password, so a message that carries one, or
// merely names one, is logged as the document writer writes it, with every
// password masked; one that cannot be read at all is then not logged.
QString loggedMessage(const QString& text, const XMLTree& message)
{
    const XMLNode* const root = message.getRoot().get();
    if (!text.contains(detail::PASSWORD) && !(root && detail::carriesPassword(*root)))
        return text;
    return root ? detail::maskedText(*root) : LogText::MASK;
}

// One line on a standard stream, at once.
void printLine(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

// Whether the platform shows windows to no one, so that nobody could answer
// a dialog.
bool isHeadless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

// Without a display (and no platform asked for), the window toolkit would
// abort for want of one: the server runs headless instead.
void chooseHeadlessWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QtMessageHandler toolkitHandler = nullptr;

// The toolkit's notices about its runtime directory (none given, so it made
// one of its own; one it finds wanting) are of no use to the operator: the
// server keeps nothing there.
void quietToolkitHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: "))
        && (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("runtime directory"))))
        return;
    if (toolkitHandler)
        toolkitHandler(type, context, message);
}

} // namespace

int Server::main(int argc, char** argv)
{
    Debugger::setDebugLevel(Debugger::ERROR);
    Debugger::setPacked(true);
    // The library's own reports of a client's text mask what the log masks.
    LogText::setSecretNames({detail::PASSWORD});

    // QApplication takes its own options out of argv; the server sees every word.
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));

    chooseHeadlessWithoutDisplay();
    toolkitHandler = qInstallMessageHandler(quietToolkitHandler);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    auto instance = std::make_unique<Server>(words, SHUTDOWN_DELAY, isHeadless());
    if (const int status = instance->getExitStatus()) {
        instance->stopThreads();
        return status;
    }
    server = instance.get();
    const int code = QApplication::exec();
    instance->stopThreads();
    server = nullptr;
    return code;
}

Server::Server(const QStringList& words, int32_t shutdownDelay, bool headless)
    : options_(ServerOptions::parse(words))
    , MAX(options_.max)
    , PORT(options_.port)
    , LEVEL(options_.level)
    , shutdownDelay_(shutdownDelay)
    , headless_(headless)
    , suckerEnabled_(options_.sucker)
    , killemEnabled_(options_.killem)
{
    setWindowTitle(TITLE);
    for (const QString& line : options_.errors)
        printLine(stderr, line);
    if (options_.debugLevel)
        Debugger::setDebugLevel(*options_.debugLevel);

    dispatcher_ = std::make_unique<EventDispatcher>();

    if (options_.blockSize)
        Socket::setBlockSize(*options_.blockSize);
    socket_ = ServerSocket::create(*dispatcher_, this);
    // A copy of a chat line written to a connection is worth a report only
    // for the log: at thousands of sessions those reports would be nearly
    // all the work of a line.
    socket_->setBroadcastReports(Database::isLogged(Debugger::DEBUG));
    sessions_.reserve(size_t(MAX));

    // Before the store makes or removes anything: a second server on the
    // same directory would keep an account list of its own.
    lock_ = std::make_unique<DataDirectoryLock>();
    if (const std::optional<QString>& failure = lock_->getFailure()) {
        printLine(stderr, *failure);
        if (headless_) {
            exitStatus_ = 1;
            return;
        }
        closeStatus_.store(1);
        showWarning(*failure);
        return;
    }
    database_ = std::make_unique<Database>(dispatcher_.get(), words);
    if (const std::optional<QString>& failure = database_->getOpeningFailure()) {
        printLine(stderr, *failure);
        exitStatus_ = 1;
        return;
    }
    if (const std::optional<QString>& warning = database_->getOpeningWarning())
        printLine(stderr, *warning);
    // Counted once the store is open: its log file is one of them.
    raiseDescriptorLimit();
    socket_->setDescriptorReserve(descriptorReserve());
    database_->setUserRemovedListener([this](const NodePtr& record) { userRemoved(record); });
    // A busy pass writes its log entries at once, before the dispatcher waits again.
    database_->setLogBuffered(true);
    dispatcher_->setPassEndAction([this] { database_->flushLog(); });
    acceptRetry_ = std::make_unique<Timer>(*dispatcher_, this, ACCEPT_RETRY_DELAY);
    deferRetry_ = std::make_unique<Timer>(*dispatcher_, this);

    buildMenu();
    monitor_ = new Monitor(*this, this);
    setCentralWidget(monitor_);
    placeWindow();

    socket_->listen(PORT);
}

Server::~Server()
{
    stopThreads();
    // The sessions hold connections of the listening socket, which closes
    // what is left of them; both go before the dispatcher they post to.
    sessions_.clear();
    socket_.reset();
    shutdownTimer_.reset();
    acceptRetry_.reset();
    deferRetry_.reset();
}

int32_t Server::getShutdownTime() const
{
    const int64_t started = shutdownTime_.load(std::memory_order_relaxed);
    if (started <= 0)
        return 0;
    return static_cast<int32_t>((started + shutdownDelay_ - Clock::currentTimeMillis()) / 1000);
}

void Server::stopThreads()
{
    if (monitor_)
        monitor_->stop();
    if (dispatcher_) {
        dispatcher_->interrupt();
        dispatcher_->join();
    }
    // The store is closed (and says so in its log) only by the orderly end;
    // after a failed listen its log file is just let go with the store.
}

// ---------------------------------------------------------------------------
// Socket and timer reports

void Server::handleSocketEvent(const std::shared_ptr<SocketEvent>& event)
{
    const std::shared_ptr<Socket>& source = event->getSocket();
    const bool fromListener = source.get() == socket_.get();
    switch (event->getID()) {
    case SocketEvent::CONNECT_FAILED:
    case SocketEvent::LISTEN_FAILED: listenFailed(); break;
    case SocketEvent::OUT_OF_DESCRIPTORS:
        // Once a spell: the socket accepts again by itself as sessions end.
        appendLog(QStringLiteral("Out of descriptors at ") + QString::number(sessions_.size())
                      + QStringLiteral(" sessions (limit ") + QString::number(Descriptors::limit())
                      + QStringLiteral("): newcomers wait until a session ends"),
                  Debugger::ERROR);
        break;
    case SocketEvent::ACCEPT_FAILED:
        // Acceptance is disarmed now, and no disconnection may come to arm it
        // again: try once more a little later.
        if (!terminating_ && sessions_.size() < size_t(MAX))
            acceptRetry_->start(1);
        break;
    case SocketEvent::CONNECTED:
        if (terminating_)
            break;
        if (fromListener)
            listening(event->getPort());
        else
            connected(source, event->getHost(), event->getPort());
        break;
    case SocketEvent::DISCONNECTED:
        if (fromListener)
            terminate();
        else
            disconnected(*source, event->getHost(), event->getPort());
        break;
    case SocketEvent::DATA_SENT:
        if (terminating_ || fromListener)
            break;
        // A terminating session's connection is closed by its socket once
        // the reply is written (Socket::sendLast): this report may be of a
        // message queued before that reply.
        if (source->getSocketHandler() && Database::isLogged(Debugger::DEBUG))
            appendLog(QStringLiteral("Message sent ") + address(event->getHost(), event->getPort()) + u'\n'
                          + event->getData().value_or(QString()),
                      Debugger::DEBUG);
        break;
    case SocketEvent::DATA_RECEIVED:
        if (terminating_ || fromListener)
            break;
        if (auto* session = static_cast<Session*>(source->getSocketHandler()))
            received(*session, *event);
        break;
    default: break;
    }
}

void Server::handleTimerEvent(const std::shared_ptr<TimerEvent>& event)
{
    if (event->getID() != TimerEvent::TIMER_STOPPED)
        return;
    if (shutdownTimer_ && event->getSource() == shutdownTimer_.get())
        socket_->disconnect();
    else if (event->getSource() == acceptRetry_.get() && !terminating_ && sessions_.size() < size_t(MAX))
        armAcceptance();
    else if (event->getSource() == deferRetry_.get() && !terminating_)
        resumeDeferred();
}

void Server::deferred(Session&)
{
    if (deferRetry_->isRunning())
        return;
    // Just past the start of the next second of the wall clock.
    const int64_t now = Clock::currentTimeMillis();
    deferRetry_->setInterval(int32_t(1000 - ((now % 1000) + 1000) % 1000 + 1));
    deferRetry_->start(1);
}

void Server::resumeDeferred()
{
    // In order of connection. A session may close others while it goes on,
    // but none leaves the list before its DISCONNECTED report.
    for (size_t i = 0; i < sessions_.size(); ++i) {
        if (sessions_[i]->isDeferred())
            sessions_[i]->resumeDeferred();
    }
}

void Server::listening(int32_t port)
{
    armAcceptance();
    // The port the socket got: the one asked for, or the system's choice for 0.
    const QString title = TITLE + QStringLiteral(" (Port: ") + QString::number(port) + u')';
    QMetaObject::invokeMethod(
        this, [this, title] { setWindowTitle(title); }, Qt::QueuedConnection);
    if (!listeningShown_) {
        listeningShown_ = true;
        if (const std::optional<QString> warning = descriptorWarning()) {
            printLine(stderr, *warning);
            appendLog(*warning, Debugger::ERROR);
        }
        // Headless, the title is seen by no one: the operator reads it here.
        if (headless_)
            printLine(stdout, title);
    }
    monitor_->start();
}

void Server::listenFailed()
{
    appendLog(QStringLiteral("Listen failed"), Debugger::ERROR);
    dispatcher_->interrupt();
    terminating_ = true;
    // A supervisor must not read the end as a success.
    closeStatus_.store(1);
    // Headless, nobody could answer the dialog: the warning goes to
    // standard error and the process ends as on other start-up failures.
    if (headless_) {
        printLine(stderr, listenWarning());
        requestExit(1);
        return;
    }
    showListenWarning();
}

void Server::connected(const std::shared_ptr<Socket>& socket, const std::optional<QString>& host, int32_t port)
{
    auto session = std::make_unique<Session>(socket, *this);
    socket->setSocketHandler(session.get());
    sessions_.push_back(std::move(session));
    sessionCount_.store(int32_t(sessions_.size()), std::memory_order_relaxed);
    appendLog(QStringLiteral("Client connected ") + address(host, port), Debugger::DEBUG);
    if (sessions_.size() < size_t(MAX))
        armAcceptance();
}

void Server::disconnected(Socket& socket, const std::optional<QString>& host, int32_t port)
{
    if (auto* session = static_cast<Session*>(socket.getSocketHandler())) {
        socket.setSocketHandler(nullptr);
        const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                        [session](const std::unique_ptr<Session>& s) { return s.get() == session; });
        if (found != sessions_.end())
            sessions_.erase(found);
        sessionCount_.store(int32_t(sessions_.size()), std::memory_order_relaxed);
    }
    appendLog(QStringLiteral("Client disconnected ") + address(host, port), Debugger::DEBUG);
    // Chat is lossy for a connection that does not keep up: said once, at its end.
    if (const uint32_t dropped = socket.getDroppedBroadcasts())
        appendLog(QStringLiteral("Broadcasts dropped ") + address(host, port) + QStringLiteral(": ")
                      + QString::number(dropped),
                  Debugger::DEBUG);
    if (terminating_) {
        if (sessions_.empty())
            dispatcher_->interrupt();
    } else {
        armAcceptance();
    }
}

void Server::received(Session& session, const SocketEvent& event)
{
    const std::optional<QString>& text = event.getData();
    if (!text || !text->startsWith(QStringLiteral("<msg")))
        return;
    const XMLTree message(*text);
    if (Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("Message received ") + address(event.getHost(), event.getPort()), Debugger::ERROR);
    else if (Database::isLogged(Debugger::DEBUG))
        appendLog(QStringLiteral("Message received ") + address(event.getHost(), event.getPort()) + u'\n'
                      + loggedMessage(*text, message),
                  Debugger::DEBUG);
    // A request that writes several files in one directory syncs it once,
    // before its reply (Session::reply) or at the end.
    const libs::kelvo::util::FileManager::SyncBatch batch;
    session.handleReceiveEvent(message);
}

// The orderly end, once the listening socket has closed every connection
// and itself.
void Server::terminate()
{
    terminating_ = true;
    for (const std::unique_ptr<Session>& session : sessions_)
        session->disconnect();
    database_->close();
    monitor_->stop();
    requestExit(0);
}

void Server::armAcceptance()
{
    // The network thread takes every waiting connection while fewer than
    // MAX are open, in one go; a connection it has closed is reported before
    // one it accepts after, so the sessions never pass MAX.
    if (!socket_->isAccepting())
        socket_->acceptUpTo(MAX);
}

int32_t Server::descriptorReserve()
{
    return 16 + std::max(1, QThread::idealThreadCount());
}

void Server::raiseDescriptorLimit() const
{
    const int64_t besides = std::max<int64_t>(0, Descriptors::open()) + LATER_DESCRIPTORS + descriptorReserve();
    Descriptors::raiseLimit(besides + MAX);
}

std::optional<QString> Server::descriptorWarning() const
{
    // The socket's own figure, which acceptance keeps to.
    const int64_t room = socket_->getDescriptorRoom();
    if (room < 0 || room >= MAX)
        return std::nullopt;
    return QStringLiteral("Warning: the descriptor limit (%1) leaves room for %2 sessions, fewer than -max %3.")
        .arg(Descriptors::limit())
        .arg(room)
        .arg(MAX);
}

QString Server::listenWarning() const
{
    return QStringLiteral("Unable to listen port: ") + QString::number(PORT);
}

QString Server::address(const std::optional<QString>& host, int32_t port)
{
    // Made for every logged message: one allocation.
    const QString number = QString::number(port);
    const QStringView name = host ? QStringView(*host) : QStringView(u"null");
    QString text;
    text.reserve(name.size() + number.size() + 3);
    text += u'[';
    text += name;
    text += u':';
    text += number;
    text += u']';
    return text;
}

// ---------------------------------------------------------------------------
// Session lookups

Session* Server::getSession(const std::optional<QString>& name) const
{
    if (!name)
        return nullptr;
    for (const std::unique_ptr<Session>& session : sessions_)
        if (session->getUsername() == name)
            return session.get();
    return nullptr;
}

int32_t Server::getSessionCount(const std::optional<QString>& name) const
{
    if (!name)
        return 0;
    return int32_t(std::count_if(sessions_.begin(), sessions_.end(), [&](const std::unique_ptr<Session>& session) {
        return session->getUsername() == name;
    }));
}

void Server::closeOldSessions(const std::optional<QString>& name)
{
    if (!name)
        return;
    bool newestSeen = false;
    for (auto session = sessions_.rbegin(); session != sessions_.rend(); ++session) {
        if ((*session)->getUsername() != name)
            continue;
        if (newestSeen)
            (*session)->disconnect();
        newestSeen = true;
    }
}

// ---------------------------------------------------------------------------
// The store as the sessions use it

QString Server::getVersion()
{
    return Database::getVersion();
}

void Server::appendLog(const QString& text)
{
    database_->appendLog(text);
}

void Server::appendLog(const QString& text, int32_t level)
{
    database_->appendLog(text, level);
}

Server::NodePtr Server::UserCreate(const std::optional<QString>& username, const std::optional<QString>& password,
                                   const std::optional<QString>& version)
{
    return database_->UserCreate(username, password, version);
}

Server::NodePtr Server::UserVerify(const std::optional<QString>& username, const std::optional<QString>& password,
                                   const std::optional<QString>& sessionID, const std::optional<QString>& version)
{
    return database_->UserVerify(username, password, sessionID, version);
}

std::optional<QString> Server::UserChangePass(XMLNode* userNode, const std::optional<QString>& password)
{
    return database_->UserChangePass(userNode, password);
}

bool Server::isLoginRefused(const std::optional<QString>& host) const
{
    return loginFailures_.isExhausted(host.value_or(QString()));
}

void Server::loginFailed(const std::optional<QString>& host, int32_t port, const std::optional<QString>& username,
                         const QString& reason)
{
    loginFailures_.add(host.value_or(QString()));
    appendLog(QStringLiteral("Login failed ") + address(host, port) + QStringLiteral(" as ")
                  + LogText::excerpt(username.value_or(QStringLiteral("null"))) + QStringLiteral(": ") + reason,
              Debugger::ERROR);
}

std::optional<QString> Server::UserResetPass(XMLNode* userNode)
{
    return database_->UserResetPass(userNode);
}

std::optional<QString> Server::ConfDataSave(XMLNode* userNode, const XMLTree* tree)
{
    return database_->ConfDataSave(userNode, tree);
}

std::optional<QString> Server::ConfDataLoad(XMLNode* userNode)
{
    return database_->ConfDataLoad(userNode);
}

std::optional<QString> Server::TempDataSave(XMLNode* userNode, const XMLTree* tree)
{
    return database_->TempDataSave(userNode, tree);
}

std::optional<QString> Server::MapDataSave(XMLNode* userNode, XMLTree* tree)
{
    return database_->MapDataSave(userNode, tree);
}

std::optional<QString> Server::MapDataLoad(const std::optional<QString>& mapID)
{
    return database_->MapDataLoad(mapID);
}

Server::NodePtr Server::HeroCreate(XMLNode* userNode, const XMLTree* tree)
{
    return database_->HeroCreate(userNode, tree);
}

std::optional<QString> Server::HeroDelete(XMLNode* userNode, XMLNode* heroNode, bool cheater)
{
    return database_->HeroDelete(userNode, heroNode, cheater);
}

std::optional<QString> Server::HeroSave(XMLNode* userNode, XMLNode* heroNode, const XMLTree* tree)
{
    return database_->HeroSave(userNode, heroNode, tree);
}

Server::NodePtr Server::HeroLoad(XMLNode* userNode)
{
    return database_->HeroLoad(userNode);
}

std::optional<QString> Server::HeroLoad(XMLNode* userNode, XMLNode* heroNode)
{
    return database_->HeroLoad(userNode, heroNode);
}

std::optional<QString> Server::HighscoreAdd(XMLNode* userNode, const std::optional<QString>& name, int32_t value,
                                            bool female, bool level20)
{
    return database_->HighscoreAdd(userNode, name, value, female, level20);
}

std::optional<QString> Server::HighscoreList()
{
    return database_->HighscoreList();
}

std::optional<QString> Server::UserDelete(XMLNode* userNode, bool cheater)
{
    const std::optional<QString> king = database_->getKing();
    const std::optional<QString> queen = database_->getQueen();
    std::optional<QString> failure = database_->UserDelete(userNode, cheater);
    if (!failure)
        BroadcastHeir(king, queen);
    return failure;
}

std::optional<QString> Server::HeroCrown(XMLNode* userNode, XMLNode* heroNode, bool female)
{
    const std::optional<QString> king = database_->getKing();
    const std::optional<QString> queen = database_->getQueen();
    std::optional<QString> failure = database_->HeroCrown(userNode, heroNode, female);
    if (!failure)
        BroadcastHeir(king, queen);
    return failure;
}

void Server::userRemoved(const NodePtr& record)
{
    for (const std::unique_ptr<Session>& session : sessions_) {
        if (session->getUserNode() != record)
            continue;
        session->forgetAccount();
        session->disconnect();
    }
}

} // namespace tarvik::server
