// More connections than "-max": the clients already in keep being served,
// the rest wait unanswered, and each session that ends lets one waiting
// connection in.
#include "ProcessStats.h"
#include "ServerProcess.h"

#include "client/WireClient.h"
#include "load/LoadRun.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using tarvik::client::WireClient;
using tarvik::load::LoadFigures;
using tarvik::load::LoadOptions;
using tarvik::load::LoadRun;
using tarvik_test::LOOPBACK;
using tarvik_test::ServerProcess;
using namespace std::chrono_literals;

namespace {

constexpr int MAX = 8;
constexpr int SERVED = 4; // well-behaved clients running the request mix
constexpr int FLOOD = 64; // connections beyond the maximum

using Clients = std::vector<std::unique_ptr<WireClient>>;

// How many of the clients have their "sesinit" answered: waits up to
// `wait` for the first answer. Each answered client leaves at once, which
// gives its slot straight back.
int answered(Clients& clients, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int count = 0;
    do {
        for (auto& client : clients) {
            if (client->isOpen() && client->receive(0ms)) {
                ++count;
                client->close();
            }
        }
        if (count == 0)
            std::this_thread::sleep_for(5ms);
    } while (count == 0 && std::chrono::steady_clock::now() < deadline);
    return count;
}

TEST(ConnectionFloodTest, ConnectedClientsAreServedAndEndingSessionsLetOthersIn)
{
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QString::number(MAX)}));
    const qint64 pid = server.pid();
    const int descriptorsBefore = tarvik_test::steadyDescriptors(pid);

    Clients occupants;
    Clients flood;
    int occupantsIn = 0;
    int waitingAnswered = -1;
    int letIn = 0;
    LoadOptions options;
    options.port = server.port();
    options.clients = SERVED;
    options.duration = 3s;
    options.replyTimeout = 60s; // a safety net: only a broken server is that slow
    options.started = [&](int) {
        // The remaining sessions, then the flood.
        for (int i = 0; i < MAX - SERVED; ++i) {
            occupants.push_back(std::make_unique<WireClient>());
            occupantsIn += occupants.back()->connect(LOOPBACK, server.port()) && occupants.back()->sesinit(60s);
        }
        for (int i = 0; i < FLOOD; ++i) {
            flood.push_back(std::make_unique<WireClient>());
            if (flood.back()->connect(LOOPBACK, server.port()))
                flood.back()->send(tarvik::client::ClientRequests::sesinit());
        }
        waitingAnswered = answered(flood, 500ms);
        // Each session that ends lets exactly one waiting connection in.
        for (auto& occupant : occupants) {
            occupant->close();
            letIn += answered(flood, 60s); // a safety net: one comes in at once
        }
    };
    const LoadFigures figures = LoadRun::run(options);

    EXPECT_EQ(occupantsIn, MAX - SERVED);
    EXPECT_EQ(waitingAnswered, 0) << "a connection beyond the maximum was served";
    // The first one let in leaves at once and so lets in the next, and so on.
    EXPECT_GE(letIn, MAX - SERVED);
    EXPECT_EQ(figures.loggedIn, SERVED);
    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_GE(figures.fewestAnswers, 1u) << "a client already in was not served";
    EXPECT_TRUE(server.isRunning());

    occupants.clear();
    flood.clear();
    // The flood still waiting in the backlog is accepted one connection at a
    // time, each found closed a pass later: on a busy machine that takes a
    // while, so the wait is generous.
    EXPECT_LE(tarvik_test::descriptorsSettleAt(pid, descriptorsBefore, 60s), descriptorsBefore);
    // And the server takes new clients again.
    WireClient late;
    EXPECT_TRUE(late.connect(LOOPBACK, server.port()) && late.sesinit(60s));
}

} // namespace
