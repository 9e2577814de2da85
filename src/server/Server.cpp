#include "server/Server.h"

#include "server/Database.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>

#include <cstdio>
#include <vector>

namespace tarvik::server {

using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;

Server* Server::server = nullptr;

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

Server::Server(const QStringList& words)
    : options_(ServerOptions::parse(words))
    , MAX(options_.max)
    , PORT(options_.port)
    , LEVEL(options_.level)
    , suckerEnabled_(options_.sucker)
    , killemEnabled_(options_.killem)
{
    setWindowTitle(TITLE);
    for (const QString& line : options_.errors)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (options_.debugLevel)
        Debugger::setDebugLevel(*options_.debugLevel);

    dispatcher_ = std::make_unique<EventDispatcher>();

    database_ = std::make_unique<Database>(dispatcher_.get(), words);
    if (const std::optional<QString>& failure = database_->getOpeningFailure()) {
        std::fprintf(stderr, "%s\n", failure->toLocal8Bit().constData());
        exitStatus_ = 1;
        return;
    }

    show();
}

Server::~Server()
{
    stopThreads();
}

int32_t Server::getShutdownTime() const
{
    const int64_t started = shutdownTime_.load(std::memory_order_relaxed);
    if (started <= 0)
        return 0;
    return static_cast<int32_t>((started + SHUTDOWN_DELAY - Clock::currentTimeMillis()) / 1000);
}

void Server::windowClosing()
{
    dispatcher_->interrupt();
    dispose();
}

void Server::actionPerformed(const QString& command)
{
    if (command == u"FileMenuExit")
        windowClosing();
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
    hide();
    requestExit(0);
}

void Server::requestExit(int code)
{
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void Server::stopThreads()
{
    if (dispatcher_) {
        dispatcher_->interrupt();
        dispatcher_->join();
    }
    // With the dispatcher gone nothing else touches the store.
    if (database_)
        database_->close();
}

} // namespace tarvik::server
