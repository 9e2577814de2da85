#include "server/Server.h"

#include "server/Database.h"
#include "server/Monitor.h"
#include "server/Session.h"

#include "kelvo/net/ServerSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/util/Timer.h"
#include "kelvo/util/TimerEvent.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarvik::server {

using libs::kelvo::net::ServerSocket;
using libs::kelvo::net::Socket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::SecureHash;
using libs::kelvo::util::Timer;
using libs::kelvo::util::TimerEvent;
using libs::kelvo::xml::XMLTree;

Server* Server::server = nullptr;

namespace {

// Menu items and buttons carry their action command; triggering one hands
// that command to the server.
template <typename Sender, typename Signal>
void bindCommand(Server* server, Sender* sender, Signal signal, const QString& command)
{
    sender->setProperty("actionCommand", command);
    QObject::connect(sender, signal, server, [server, command] { server->actionPerformed(command); });
}

// The top-left corner that centres a width x height window on the screen.
QPoint centredOnScreen(int width, int height)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QPoint(0, 0);
    const QRect area = screen->geometry();
    return QPoint(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
}

// Whether a server log entry of that level is written anywhere, so that
// message texts are copied into log lines only when they are.
bool isLogged(int32_t level)
{
    const int threshold = Debugger::getDebugLevel();
    return threshold > Debugger::SILENT && threshold <= level;
}

} // namespace

int Server::main(int argc, char** argv)
{
    Debugger::setDebugLevel(Debugger::ERROR);
    Debugger::setPacked(true);

    // QApplication takes its own options out of argv; the server sees every word.
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    auto instance = std::make_unique<Server>(words);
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

Server::Server(const QStringList& words, int32_t shutdownDelay)
    : options_(ServerOptions::parse(words))
    , MAX(options_.max)
    , PORT(options_.port)
    , LEVEL(options_.level)
    , shutdownDelay_(shutdownDelay)
    , suckerEnabled_(options_.sucker)
    , killemEnabled_(options_.killem)
{
    setWindowTitle(TITLE);
    for (const QString& line : options_.errors)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (options_.debugLevel)
        Debugger::setDebugLevel(*options_.debugLevel);

    dispatcher_ = std::make_unique<EventDispatcher>();

    if (options_.blockSize)
        Socket::setBlockSize(*options_.blockSize);
    socket_ = ServerSocket::create(*dispatcher_, this);
    sessions_.reserve(size_t(MAX));

    database_ = std::make_unique<Database>(dispatcher_.get(), words);
    if (const std::optional<QString>& failure = database_->getOpeningFailure()) {
        std::fprintf(stderr, "%s\n", failure->toLocal8Bit().constData());
        exitStatus_ = 1;
        return;
    }
    database_->setUserRemovedListener([this](const NodePtr& record) { userRemoved(record); });
    acceptRetry_ = std::make_unique<Timer>(*dispatcher_, this, ACCEPT_RETRY_DELAY);

    buildMenu();
    monitor_ = new Monitor(*this, this);
    setCentralWidget(monitor_);
    placeWindow();

    socket_->listen(PORT);
}

void Server::buildMenu()
{
    // Inside the window on every desktop, so the window's size is the same everywhere.
    menuBar()->setNativeMenuBar(false);
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    bindCommand(this, exit, &QAction::triggered, FILE_MENU_EXIT);
}

void Server::placeWindow()
{
    // Not resizable: the window is always exactly its content's size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    show();
    adjustSize();
    const QRect frame = frameGeometry();
    move(centredOnScreen(frame.width(), frame.height()));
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
}

int32_t Server::getShutdownTime() const
{
    const int64_t started = shutdownTime_.load(std::memory_order_relaxed);
    if (started <= 0)
        return 0;
    return static_cast<int32_t>((started + shutdownDelay_ - Clock::currentTimeMillis()) / 1000);
}

bool Server::isListening() const
{
    return socket_ && socket_->isListening();
}

void Server::stopListening()
{
    socket_->disconnect();
}

void Server::windowClosing()
{
    if (isListening()) {
        stopListening();
        return;
    }
    dispatcher_->interrupt();
    dispose();
}

void Server::actionPerformed(const QString& command)
{
    if (command == FILE_MENU_EXIT)
        windowClosing();
}

void Server::showListenWarning()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { showListenWarning(); }, Qt::QueuedConnection);
        return;
    }
    if (dialog_)
        return;

    constexpr int width = 240;
    constexpr int height = 120;
    // A plain window rather than a dialog class: nothing but "Okay" dismisses it.
    auto* dialog = new QWidget(this, Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setWindowTitle(QStringLiteral("Warning"));
    dialog->setWindowModality(Qt::ApplicationModal);
    QPalette colours = dialog->palette();
    colours.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(colours);
    dialog->setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("Unable to listen port: ") + QString::number(PORT), dialog);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 1);
    auto* okay = new QPushButton(QStringLiteral("Okay"), dialog);
    bindCommand(this, okay, &QPushButton::clicked, FILE_MENU_EXIT);
    layout->addWidget(okay);

    dialog->setFixedSize(width, height);
    dialog->move(centredOnScreen(width, height));
    dialog_ = dialog;
    dialog->show();
}

void Server::closeEvent(QCloseEvent* event)
{
    // The server decides when the window goes away.
    event->ignore();
    windowClosing();
}

// With no window and no dispatcher left, the process has nothing more to do.
void Server::dispose()
{
    if (dialog_)
        dialog_->hide();
    hide();
    requestExit(0);
}

void Server::requestExit(int code)
{
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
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
    case SocketEvent::LISTEN_FAILED:
        listenFailed();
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
            listening();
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
        if (auto* session = static_cast<Session*>(source->getSocketHandler())) {
            if (isLogged(Debugger::DEBUG))
                appendLog(QStringLiteral("Message sent ") + address(event->getHost(), event->getPort()) + u'\n'
                              + event->getData().value_or(QString()),
                          Debugger::DEBUG);
            if (session->isTerminating())
                session->disconnect();
        }
        break;
    case SocketEvent::DATA_RECEIVED:
        if (terminating_ || fromListener)
            break;
        if (auto* session = static_cast<Session*>(source->getSocketHandler()))
            received(*session, *event);
        break;
    default:
        break;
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
}

void Server::listening()
{
    armAcceptance();
    const QString title = TITLE + QStringLiteral(" (Port: ") + QString::number(PORT) + u')';
    QMetaObject::invokeMethod(this, [this, title] { setWindowTitle(title); }, Qt::QueuedConnection);
    monitor_->start();
}

void Server::listenFailed()
{
    appendLog(QStringLiteral("Listen failed"), Debugger::ERROR);
    dispatcher_->interrupt();
    terminating_ = true;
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
    if (Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("Message received ") + address(event.getHost(), event.getPort()), Debugger::ERROR);
    else if (isLogged(Debugger::DEBUG))
        appendLog(QStringLiteral("Message received ") + address(event.getHost(), event.getPort()) + u'\n' + *text,
                  Debugger::DEBUG);
    session.handleReceiveEvent(XMLTree(*text));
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
    if (!socket_->isAccepting())
        socket_->accept();
}

QString Server::address(const std::optional<QString>& host, int32_t port)
{
    return u'[' + host.value_or(QStringLiteral("null")) + u':' + QString::number(port) + u']';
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
    return int32_t(std::count_if(sessions_.begin(), sessions_.end(),
                                 [&](const std::unique_ptr<Session>& session) { return session->getUsername() == name; }));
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

// ---------------------------------------------------------------------------
// Chat relay and administrator commands

namespace {

const QString MESSAGE = QStringLiteral("message");
const QString SOURCE = QStringLiteral("source");

// Account ids are identifiers: 19 characters, the first a digit.
bool isAccountID(const std::optional<QString>& text)
{
    return text && text->size() == 19 && text->front() >= u'0' && text->front() <= u'9';
}

QString missingUserData(const QString& text)
{
    return XMLTree::addEntities(text + QStringLiteral(" fails due to missing user data."));
}

QString attribute(const Server::NodePtr& node, const QString& name)
{
    return node ? node->getAttribute(name).value_or(QString()) : QString();
}

} // namespace

std::optional<QString> Server::Broadcast(XMLNode* userNode, XMLNode* heroNode, const std::optional<QString>& message,
                                         const std::optional<QString>& language, const std::optional<QString>& title,
                                         int32_t level)
{
    if (!userNode || !heroNode || !message || !language)
        return std::nullopt;
    const bool admin = database_->isAdmin(userNode->getAttribute(QStringLiteral("username")));

    Outcome outcome{message, std::nullopt};
    if (admin) {
        if (const std::optional<QString> text = XMLTree::parseEntities(*message)) {
            // Commands act on the text as written; plain chat goes on as received.
            if (text->startsWith(u'/'))
                outcome = runCommand(*text);
        } else {
            outcome = {std::nullopt, QStringLiteral("Server was unable to parse the message.")};
        }
    } else if (Database::isMuted(userNode)) {
        outcome = {std::nullopt, QStringLiteral("Your messages are blocked until you are unmuted by the admin.")};
    }

    if (outcome.line) {
        if (admin || level >= LEVEL)
            relay(*outcome.line, admin, *heroNode, *language, title);
        else
            outcome.answer = QStringLiteral("Your messages are blocked until you have reached level %1.").arg(LEVEL);
    }
    return outcome.answer;
}

void Server::relay(const QString& line, bool admin, const XMLNode& heroNode, const QString& language,
                   const std::optional<QString>& title)
{
    const QString escaped = XMLTree::addEntities(line);
    const QString source = heroNode.getAttribute(QStringLiteral("name")).value_or(QString());
    if (Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("Broadcast (") + source + (title ? u' ' + *title : QString()) + QStringLiteral("): ")
                      + escaped,
                  Debugger::ERROR);
    // Every value from a client is escaped, so that none can break the
    // element or add attributes to it.
    Socket::Attributes attributes{
        {QStringLiteral("admin"), admin ? QStringLiteral("true") : QStringLiteral("false")},
        {SOURCE, XMLTree::addEntities(source)},
        {MESSAGE, escaped},
        {QStringLiteral("language"), XMLTree::addEntities(language)},
    };
    if (title)
        attributes.emplace_back(QStringLiteral("title"), XMLTree::addEntities(*title));
    socket_->sendMessage(QStringLiteral("broadcast"), attributes);
}

std::optional<QString> Server::filterNameFromMessage(const QString& text)
{
    QStringList words = text.split(u' ');
    while (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    if (words.size() != 2)
        return std::nullopt;
    return words[1];
}

Server::Outcome Server::runCommand(const QString& text)
{
    // Commands ending in a blank take an argument and match the start of
    // the text; the others match the whole text.
    static const std::pair<QString, Command> commands[] = {
        {QStringLiteral("/shutdown"), &Server::shutdownCommand},
        {QStringLiteral("/filter "), &Server::filterCommand},
        {QStringLiteral("/whois "), &Server::whoisCommand},
        {QStringLiteral("/reset "), &Server::resetCommand},
        {QStringLiteral("/kill "), &Server::killCommand},
        {QStringLiteral("/kick "), &Server::kickCommand},
        {QStringLiteral("/ban "), &Server::banCommand},
        {QStringLiteral("/decay "), &Server::decayCommand},
        {QStringLiteral("/mute "), &Server::muteCommand},
        {QStringLiteral("/unmute "), &Server::unmuteCommand},
        {QStringLiteral("/mutes"), &Server::mutesCommand},
        {QStringLiteral("/sucker"), &Server::suckerCommand},
        {QStringLiteral("/killem"), &Server::killemCommand},
    };
    for (const auto& [name, command] : commands) {
        const bool matches = name.endsWith(u' ') ? text.startsWith(name) : text == name;
        if (matches)
            return (this->*command)(text, filterNameFromMessage(text));
    }
    return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" is not recognized by the server."))};
}

Server::NodePtr Server::target(NodePtr record) const
{
    if (!record || database_->isAdmin(record->getAttribute(QStringLiteral("username"))))
        return nullptr;
    return record;
}

Server::Outcome Server::shutdownCommand(const QString&, const std::optional<QString>&)
{
    if (shutdownTimer_)
        return {std::nullopt, QStringLiteral("Server is already shutting down.")};
    shutdownTimer_ = std::make_unique<Timer>(*dispatcher_, this, shutdownDelay_);
    shutdownTimer_->start(1);
    shutdownTime_.store(Clock::currentTimeMillis(), std::memory_order_relaxed);
    return {QStringLiteral("Server is shutting down in 60 seconds."), std::nullopt};
}

Server::Outcome Server::filterCommand(const QString&, const std::optional<QString>& arg)
{
    if (!arg)
        return {std::nullopt, XMLTree::addEntities(QStringLiteral("/filter fails due to a missing level."))};
    const std::optional<int32_t> level = libs::kelvo::util::Decimal::parseInt(*arg);
    if (!level || *level < 1 || *level > 20)
        return {std::nullopt, XMLTree::addEntities(QStringLiteral("/filter fails due to an invalid level."))};
    LEVEL = *level;
    return {QStringLiteral("Chat filter has been set to level ") + *arg + u'.', std::nullopt};
}

Server::Outcome Server::whoisCommand(const QString& text, const std::optional<QString>& arg)
{
    QString answer;
    if (isAccountID(arg)) {
        const NodePtr record = database_->findUserNodeByUserID(arg);
        const std::optional<QString> heroName = database_->findHeronameByUserID(arg);
        if (!record || !heroName)
            return {std::nullopt, missingUserData(text)};
        answer = *arg + QStringLiteral(" = ") + attribute(record, QStringLiteral("username")) + QStringLiteral(" [")
            + *heroName + u']';
    } else {
        const NodePtr record = database_->findUserNodeByHeroname(arg);
        if (!record)
            return {std::nullopt, missingUserData(text)};
        answer = *arg + QStringLiteral(" = ") + attribute(record, QStringLiteral("username")) + QStringLiteral(" [")
            + attribute(record, QStringLiteral("userid")) + u']';
    }
    // Hero names come from clients.
    return {std::nullopt, XMLTree::addEntities(answer)};
}

Server::Outcome Server::resetCommand(const QString& text, const std::optional<QString>& arg)
{
    const NodePtr record = database_->findUserNodeByUsername(arg);
    if (!record)
        return {std::nullopt, missingUserData(text)};
    if (std::optional<QString> failure = UserChangePass(record.get(), SecureHash::createHash(arg)))
        return {std::nullopt, std::move(failure)};
    return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" completed succesfully."))};
}

Server::Outcome Server::killCommand(const QString& text, const std::optional<QString>& arg)
{
    const NodePtr record = target(database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    // A connected player's client takes the hero's death on itself.
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    if (!getSession(username))
        database_->HeroDelete(username, false);
    return {*arg + QStringLiteral(" is struck by a bolt of lightning."), std::nullopt};
}

Server::Outcome Server::kickCommand(const QString& text, const std::optional<QString>& arg)
{
    const NodePtr record = target(database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    Session* session = getSession(record->getAttribute(QStringLiteral("username")));
    if (!session)
        return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" fails due to a missing session."))};
    session->disconnect();
    return {*arg + QStringLiteral(" is hit by a boot of kicking."), std::nullopt};
}

Server::Outcome Server::banCommand(const QString& text, const std::optional<QString>& arg)
{
    const bool byID = isAccountID(arg);
    const NodePtr record =
        target(byID ? database_->findUserNodeByUserID(arg) : database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    // Every connection of the account goes, not only the first.
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    for (const std::unique_ptr<Session>& session : sessions_)
        if (session->getUsername() == username)
            session->disconnect();
    UserDelete(record.get(), false);
    if (byID)
        return {QStringLiteral("An unknown tarvik is hit by a club of banning."), std::nullopt};
    return {*arg + QStringLiteral(" is hit by a club of banning."), std::nullopt};
}

Server::Outcome Server::decayCommand(const QString& text, const std::optional<QString>& arg)
{
    const std::optional<int32_t> days = arg ? libs::kelvo::util::Decimal::parseInt(*arg) : std::nullopt;
    if (!days)
        return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" fails due to invalid parameter."))};
    return {std::nullopt, XMLTree::addEntities(text + u' ' + database_->UserDecay(*days))};
}

Server::Outcome Server::muteCommand(const QString& text, const std::optional<QString>& arg)
{
    return changeMute(text, arg, true);
}

Server::Outcome Server::unmuteCommand(const QString& text, const std::optional<QString>& arg)
{
    return changeMute(text, arg, false);
}

Server::Outcome Server::changeMute(const QString& text, const std::optional<QString>& arg, bool muted)
{
    const NodePtr record = target(database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    if (std::optional<QString> failure = muted ? database_->UserMute(username) : database_->UserUnmute(username))
        return {std::nullopt, std::move(failure)};
    return {*arg + (muted ? QStringLiteral(" is hit by a kiss of muting.") : QStringLiteral(" is no longer muted.")),
            std::nullopt};
}

Server::Outcome Server::mutesCommand(const QString&, const std::optional<QString>&)
{
    const QStringList names = database_->getMuteList();
    if (names.isEmpty())
        return {std::nullopt, QStringLiteral("/mutes:")};
    return {std::nullopt, XMLTree::addEntities(QStringLiteral("/mutes: ") + names.join(QStringLiteral(", ")))};
}

Server::Outcome Server::suckerCommand(const QString&, const std::optional<QString>&)
{
    suckerEnabled_ = !suckerEnabled_;
    return {std::nullopt, suckerEnabled_ ? QStringLiteral("SUCKER tax is now enabled.")
                                         : QStringLiteral("SUCKER tax is now disabled.")};
}

Server::Outcome Server::killemCommand(const QString&, const std::optional<QString>&)
{
    killemEnabled_ = !killemEnabled_;
    return {std::nullopt, killemEnabled_ ? QStringLiteral("Kill 'em all is now enabled.")
                                         : QStringLiteral("Kill 'em all is now disabled.")};
}

void Server::BroadcastHeir(const std::optional<QString>& formerKing, const std::optional<QString>& formerQueen)
{
    const std::optional<QString> king = database_->getKing();
    const std::optional<QString> queen = database_->getQueen();
    QString dead;
    std::optional<QString> heir;
    if (formerKing) {
        dead = QStringLiteral("King ") + *formerKing;
        if (king && *king != *formerKing)
            heir = QStringLiteral("King ") + *king;
        else if (!king && queen)
            heir = QStringLiteral("Queen ") + *queen;
    } else if (formerQueen) {
        dead = QStringLiteral("Queen ") + *formerQueen;
        if (king)
            heir = QStringLiteral("King ") + *king;
        else if (queen && *queen != *formerQueen)
            heir = QStringLiteral("Queen ") + *queen;
    }
    if (!heir)
        return;
    const QString announcement = dead + QStringLiteral(" is dead. Long live ") + *heir + u'!';
    socket_->sendMessage(QStringLiteral("broadcast"), {{QStringLiteral("crier"), QStringLiteral("true")},
                                                       {SOURCE, QStringLiteral("Town crier")},
                                                       {MESSAGE, XMLTree::addEntities(announcement)}});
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
