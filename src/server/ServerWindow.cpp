// The server's main window: its menu, its placing on the screen, the
// "Warning" dialog and the way closing it ends the server.
#include "server/Server.h"

#include "server/Monitor.h"

#include "kelvo/net/ServerSocket.h"
#include "kelvo/util/EventDispatcher.h"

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

namespace tarvik::server {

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

} // namespace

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
    showWarning(listenWarning());
}

void Server::showWarning(const QString& text)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { showWarning(text); }, Qt::QueuedConnection);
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
    auto* label = new QLabel(text, dialog);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true); // a longer text than a port's fits too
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
    requestExit(closeStatus_.load());
}

void Server::requestExit(int code)
{
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}
} // namespace tarvik::server
