/*
 * Helpers that stand up test players: a hero document padded to a chosen size, one player that
 * connects, logs in and creates that hero on its own connection, and a crowd of ping-only clients
 * built on LoadRun with every other request kind weighted zero.
 */
#include "load/Players.h"

namespace tarvik::load {

using client::WireClient;

QString heroOfSize(const QString& name, qsizetype size)
{
    // The notes attribute holds `size` copies of 'n', so the whole document is that long plus the
    // surrounding markup and the name.
    return QStringLiteral(R"(<hero name="%1" level="1" notes="%2"/>)").arg(name, QString(size, u'n'));
}

std::unique_ptr<WireClient> player(const QString& host, int port, const QString& name, const QString& hero)
{
    auto client = std::make_unique<WireClient>();
    // Connect, log in and hero creation run in order and stop at the first failure; the creation
    // reply must match the empty herocreate reply exactly, anything else gives null.
    if (!client->connect(host, port) || !client->logIn(name, name, true)
        || client->exchange(QStringLiteral("<msg id=\"herocreate\">") + hero + QStringLiteral("</msg>"))
            != QStringLiteral(R"(<msg id="herocreate"/>)"))
        return nullptr;
    return client;
}

LoadFigures pingers(const QString& host, int port, int clients, std::chrono::milliseconds duration,
                    std::function<void(int)> started)
{
    LoadOptions options;
    options.host = host;
    options.port = port;
    options.clients = clients;
    options.duration = duration;
    options.replyTimeout = client::EVENTUALLY;
    // Only the first weight, PING, is non-zero, so every request is a ping.
    options.mix = {1, 0, 0, 0, 0};
    options.started = std::move(started);
    return LoadRun::run(options);
}

} // namespace tarvik::load
