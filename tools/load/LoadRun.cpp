/*
 * Runs a timed load test against the server. The clients are split over worker threads, and each
 * Worker drives its share over non-blocking sockets in a poll loop: first through the login
 * exchange and hero creation, then through a weighted mix of requests. The main thread steers all
 * workers through one atomic phase, LOGIN, RUN and STOP, and reads shared counters to wait for
 * logins, time the run and report progress. After the workers are joined, their per-kind counts,
 * latency samples and error texts are merged into LoadFigures.
 */
#include "load/LoadRun.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"
#include "kelvo/net/Protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace tarvik::load {

using client::ClientRequests;
using libs::kelvo::net::Protocol;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Only LoadRun::run writes the phase, and each worker reads it once per poll round. After a worker
// sees STOP it sends no new request and keeps polling only for replies still due.
enum class Phase { LOGIN, RUN, STOP };

// The q-quantile (0..1) of the samples, by nearest rank.
double quantile(std::vector<float>& samples, double q)
{
    if (samples.empty())
        return 0;
    // Picks by nearest rank in sorted order. With 5 samples, q 0.5 gives rank size_t(2 + 0.5) = 2,
    // and q 0.99 gives size_t(3.96 + 0.5) = 4, the largest. nth_element reorders the caller's
    // vector, which is why it takes a non-const reference.
    const size_t rank = std::min(samples.size() - 1, size_t(q * double(samples.size() - 1) + 0.5));
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(rank), samples.end());
    return samples[rank];
}

double millisSince(SteadyClock::time_point start, SteadyClock::time_point now)
{
    return std::chrono::duration<double, std::milli>(now - start).count();
}

// A connection to the host, made non-blocking; -1 on failure.
int connectTo(const QString& host, int port)
{
    const int fd = client::WireClient::openConnection(host, port);
    // The connect itself blocks. Only afterwards is the socket made non-blocking, so sends and
    // reads in the poll loop return EAGAIN instead of waiting.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The order matters: fail() treats every stage before READY as still logging in.
enum class Stage { SESINIT, USERCREATE, SESLOGIN, HEROCREATE, READY, RUNNING, DEAD };

// The least time between two chat lines of one client.
constexpr std::chrono::milliseconds CHAT_GAP{250};

struct Client {
    int fd = -1;
    int index = 0;
    QString username;
    QString heroName;
    QString passwordHash;
    QString sessionID;
    std::unique_ptr<Protocol> decoder;
    Stage stage = Stage::SESINIT;
    // Bytes from outSent onward still have to be written. request() appends to out, flush()
    // advances outSent, and the buffer is emptied only once all of it has gone.
    QByteArray out; // framed bytes not yet written
    qsizetype outSent = 0;
    // A client has at most one request with a reply outstanding. inFlight names its kind, and
    // sentAt holds the time it was queued; latency and the reply timeout both count from sentAt.
    bool waiting = false; // a request awaits its reply
    RequestKind inFlight = RequestKind::PING;
    SteadyClock::time_point sentAt;
    uint64_t answers = 0; // replies to its requests in the run
    int heroLevel = 1;
    uint32_t chatSequence = 0;
    // Holds pairs of sequence number and send time, oldest first. next() drops the oldest once
    // there are more than 64.
    std::deque<std::pair<uint32_t, SteadyClock::time_point>> chatSent; // own lines not yet seen
    SteadyClock::time_point lastChat{};
    std::mt19937 random;
};

// All workers share one instance. The counters are atomics because workers add to them while the
// main thread reads them for progress and to end the login wait. `options` is a reference, so the
// LoadOptions must outlive the run.
struct Shared {
    const LoadOptions& options;
    QString runTag; // keeps the names of one run apart from those of earlier runs
    std::atomic<Phase> phase{Phase::LOGIN};
    std::atomic<int> loggedIn{0};
    std::atomic<int> finished{0}; // clients logged in or given up
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> errors{0};
};

// One client thread: its share of the clients, served with poll().
class Worker {
public:
    Worker(Shared& shared, int first, int count) : shared_(shared)
    {
        clients_.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            Client& client = clients_[size_t(i)];
            client.index = first + i;
            // Names come from the run tag and the client's global index: index 7 gives "<tag>c7"
            // with hero "<tag>c7h", and its password is the digest of "load <tag>c7".
            client.username = shared.runTag + QStringLiteral("c") + QString::number(client.index);
            client.heroName = client.username + QStringLiteral("h");
            client.passwordHash = ClientRequests::passwordHash(QStringLiteral("load ") + client.username);
            // The seed depends only on the index (index 0 seeds 1), so a client's draws do not
            // depend on which worker serves it.
            client.random.seed(uint32_t(client.index) * 2654435761u + 1);
        }
        for (auto& samples : latencies_)
            samples.reserve(4096);
    }

    void run()
    {
        // All connections are opened one after another before the poll loop starts, each with its
        // sesinit queued. A client whose connect fails is given up at once, and STOP cuts the
        // opening short.
        for (Client& client : clients_) {
            if (shared_.phase.load() == Phase::STOP)
                break;
            client.fd = connectTo(shared_.options.host, shared_.options.port);
            if (client.fd < 0) {
                fail(client, QStringLiteral("connection refused"));
                continue;
            }
            client.decoder = std::make_unique<Protocol>();
            request(client, ClientRequests::sesinit());
        }
        std::vector<pollfd> fds;
        std::vector<Client*> polled;
        // Once the time is up the loop goes on until every reply still due
        // has come or counted as an error.
        for (bool due = true; due;) {
            fds.clear();
            polled.clear();
            // The poll set is rebuilt every round from the live clients. polled[i] is the client
            // of fds[i], and POLLOUT is asked for only while bytes of out remain unsent.
            for (Client& client : clients_) {
                if (client.stage == Stage::DEAD || client.fd < 0)
                    continue;
                fds.push_back({client.fd, short(POLLIN | (client.outSent < client.out.size() ? POLLOUT : 0)), 0});
                polled.push_back(&client);
            }
            ::poll(fds.data(), fds.size(), 10);
            // The phase is read once after the wait, so every client in this round is handled
            // against the same phase.
            const Phase phase = shared_.phase.load();
            for (size_t i = 0; i < fds.size(); ++i) {
                Client& client = *polled[i];
                // Writing comes before reading, so bytes held back by a full socket buffer go out
                // before any replies are handled.
                if (fds[i].revents & POLLOUT)
                    flush(client);
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    read(client, phase);
            }
            const auto now = SteadyClock::now();
            due = false;
            for (Client& client : clients_) {
                if (client.stage == Stage::DEAD)
                    continue;
                // A reply late by more than replyTimeout gives the client up. Otherwise a READY
                // client starts on the mix once RUN begins. At STOP, every client is retired
                // except a running one that still awaits a reply.
                if (client.waiting && now - client.sentAt > shared_.options.replyTimeout) {
                    fail(client, QStringLiteral("no reply to ") + describe(client) + QStringLiteral(" in time"));
                } else if (phase == Phase::RUN && client.stage == Stage::READY) {
                    client.stage = Stage::RUNNING;
                    next(client);
                } else if (phase == Phase::STOP) {
                    // One still logging in is left out, as the figures show.
                    if (client.stage == Stage::RUNNING && client.waiting)
                        due = true;
                    else
                        retire(client);
                }
            }
            // Before STOP the loop always goes on. After STOP it goes on only while some running
            // client awaits a reply, so it ends once each of those has a reply, a timeout or a
            // failure.
            due = due || phase != Phase::STOP;
        }
        // Closes every socket still open, including those of clients that were still logging in.
        for (Client& client : clients_)
            retire(client);
    }

    const std::array<std::vector<float>, KIND_COUNT>& latencies() const { return latencies_; }
    const std::array<uint64_t, KIND_COUNT>& requests() const { return requests_; }
    const std::array<uint64_t, KIND_COUNT>& kindErrors() const { return kindErrors_; }
    uint64_t chatLines() const { return chatLines_; }
    // The fewest replies any one of its clients got; none without clients.
    std::optional<uint64_t> fewestAnswers() const
    {
        std::optional<uint64_t> fewest;
        for (const Client& client : clients_)
            fewest = std::min(fewest.value_or(client.answers), client.answers);
        return fewest;
    }
    const QStringList& errorSamples() const { return errorSamples_; }

private:
    static constexpr int MAX_ERROR_SAMPLES = 5;
    static constexpr size_t MAX_CHAT_REMEMBERED = 64;

    QString describe(const Client& client) const
    {
        switch (client.stage) {
        case Stage::SESINIT: return QStringLiteral("sesinit");
        case Stage::USERCREATE: return QStringLiteral("usercreate");
        case Stage::SESLOGIN: return QStringLiteral("seslogin");
        case Stage::HEROCREATE: return QStringLiteral("herocreate");
        // Past the login, a client is described by the kind of its request in flight.
        default: return LoadRun::kindName(client.inFlight);
        }
    }

    void noteError(const QString& text)
    {
        shared_.errors.fetch_add(1, std::memory_order_relaxed);
        // Every error is counted in shared_.errors, but each worker keeps only its first five
        // texts as samples.
        if (errorSamples_.size() < MAX_ERROR_SAMPLES)
            errorSamples_.append(text);
    }

    // Gives the client up: an error, and it takes no further part.
    void fail(Client& client, const QString& why)
    {
        // Taken before the stage becomes DEAD. A client still logging in adds to `finished` here,
        // since otherwise only a completed login adds to it, and the main thread waits for that
        // count to reach the number of clients.
        const bool loggingIn = client.stage < Stage::READY;
        // A per-kind error is counted only when a running client had a request pending; failures
        // during the login count only in the totals.
        if (client.stage == Stage::RUNNING && client.waiting)
            ++kindErrors_[size_t(client.inFlight)];
        noteError(QStringLiteral("client ") + QString::number(client.index) + QStringLiteral(": ") + why);
        client.stage = Stage::DEAD;
        client.waiting = false;
        if (client.fd >= 0)
            ::close(client.fd);
        client.fd = -1;
        if (loggingIn)
            shared_.finished.fetch_add(1);
    }

    // Takes the client out of the run with no error: it has no reply due.
    void retire(Client& client)
    {
        client.stage = Stage::DEAD;
        client.waiting = false;
        if (client.fd >= 0)
            ::close(client.fd);
        client.fd = -1;
    }

    void request(Client& client, const QString& text, bool awaitReply = true)
    {
        // Once everything queued has gone, the buffer starts over instead of growing. Otherwise
        // the new frame waits behind the unsent bytes.
        if (client.outSent == client.out.size()) {
            client.out.clear();
            client.outSent = 0;
        }
        client.out += Protocol::encodeBytes(text);
        client.waiting = awaitReply;
        // The time is taken when the request is queued, so any wait behind a full socket buffer is
        // part of its latency.
        client.sentAt = SteadyClock::now();
        flush(client);
    }

    void flush(Client& client)
    {
        while (client.fd >= 0 && client.outSent < client.out.size()) {
            const ssize_t n = ::send(client.fd, client.out.constData() + client.outSent,
                                     size_t(client.out.size() - client.outSent), MSG_NOSIGNAL);
            if (n > 0) {
                client.outSent += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // EAGAIN means the socket buffer is full: the rest stays in out and goes when poll
                // reports POLLOUT. A return of zero also leaves the bytes for later.
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    fail(client, QStringLiteral("connection broken while sending"));
                return;
            }
        }
    }

    void read(Client& client, Phase phase)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                // A close by the server is an error before STOP or while a reply is due. After
                // STOP, with nothing due, it only ends the client.
                if (phase != Phase::STOP || client.waiting)
                    fail(client,
                         QStringLiteral("connection closed by the server while waiting for ") + describe(client));
                else
                    retire(client);
                return;
            }
            if (std::optional<QStringList> messages = client.decoder->decode(buffer, size_t(n))) {
                for (const QString& message : *messages) {
                    handle(client, message, phase);
                    // A failure while handling ends the read, because the client's socket is
                    // already closed by then.
                    if (client.stage == Stage::DEAD)
                        return;
                }
            }
            // A read that did not fill the buffer ends the loop without another recv; bytes
            // arriving later are taken on the next poll round.
            if (size_t(n) < sizeof buffer)
                return;
        }
    }

    void handle(Client& client, const QString& message, Phase phase)
    {
        const auto now = SteadyClock::now();
        // Chat relayed to everyone must be checked before the stage, so that it is never taken as
        // the reply to a pending request. Chat with an error attribute counts against the
        // broadcast kind.
        const std::optional<QString> error = ClientRequests::attribute(message, QStringLiteral("error"));
        // Chat goes to everyone; it is no reply unless it carries an error.
        if (ClientRequests::isReplyTo(message, QStringLiteral("broadcast"))) {
            if (error) {
                ++kindErrors_[size_t(RequestKind::BROADCAST)];
                noteError(QStringLiteral("broadcast: ") + *error);
            } else {
                ++chatLines_;
                noteOwnChat(client, message, now);
            }
            return;
        }
        switch (client.stage) {
        case Stage::SESINIT:
            // Any message with a "sesid" attribute completes sesinit. The id is kept for the login
            // proof two steps later.
            if (const std::optional<QString> sesid = ClientRequests::attribute(message, QStringLiteral("sesid"))) {
                client.sessionID = *sesid;
                client.stage = Stage::USERCREATE;
                request(client, ClientRequests::usercreate(client.username, client.passwordHash));
            } else {
                fail(client, QStringLiteral("sesinit answered by ") + message.left(200));
            }
            return;
        case Stage::USERCREATE:
            if (!ClientRequests::isReplyTo(message, QStringLiteral("usercreate")) || error)
                return fail(client, QStringLiteral("usercreate answered by ") + message.left(200));
            client.stage = Stage::SESLOGIN;
            request(client,
                    ClientRequests::seslogin(client.username,
                                             ClientRequests::loginProof(client.passwordHash, client.sessionID)));
            return;
        case Stage::SESLOGIN:
            if (!ClientRequests::isReplyTo(message, QStringLiteral("seslogin")) || error
                || !ClientRequests::attribute(message, QStringLiteral("userid")))
                return fail(client, QStringLiteral("seslogin answered by ") + message.left(200));
            client.stage = Stage::HEROCREATE;
            request(client,
                    QStringLiteral("<msg id=\"herocreate\">") + ClientRequests::hero(client.heroName, 1)
                        + QStringLiteral("</msg>"));
            return;
        case Stage::HEROCREATE:
            if (!ClientRequests::isReplyTo(message, QStringLiteral("herocreate")) || error)
                return fail(client, QStringLiteral("herocreate answered by ") + message.left(200));
            // With the hero created, the login is complete, and the client counts as logged in and
            // finished. If the run has already begun, it starts on the mix at once; otherwise it
            // waits in READY until the run loop sees RUN.
            client.waiting = false;
            client.stage = phase == Phase::RUN ? Stage::RUNNING : Stage::READY;
            shared_.loggedIn.fetch_add(1);
            shared_.finished.fetch_add(1);
            if (client.stage == Stage::RUNNING)
                next(client);
            return;
        case Stage::READY:
        case Stage::DEAD: return;
        case Stage::RUNNING: break;
        }
        // A running client with nothing pending should receive only chat, so any other message
        // gives it up.
        if (!client.waiting)
            return fail(client, QStringLiteral("unexpected message ") + message.left(200));
        const RequestKind kind = client.inFlight;
        // A reply must name the kind that was sent: a "herosave" answer to a pending "ping", for
        // example, fails the client.
        if (!ClientRequests::isReplyTo(message, LoadRun::kindName(kind)))
            return fail(client, LoadRun::kindName(kind) + QStringLiteral(" answered by ") + message.left(200));
        // The request is settled whatever the outcome. A heroload reply without a "<hero " element
        // counts as an error, just as one with an error attribute does. Only a success adds a
        // latency sample and adds to the answer counts.
        client.waiting = false;
        // A reply that comes after the time is up still counts: it is one of
        // the slowest.
        if (error || (kind == RequestKind::HEROLOAD && !message.contains(QStringLiteral("<hero ")))) {
            ++kindErrors_[size_t(kind)];
            noteError(LoadRun::kindName(kind) + QStringLiteral(": ") + error.value_or(message.left(200)));
        } else {
            ++requests_[size_t(kind)];
            latencies_[size_t(kind)].push_back(float(millisSince(client.sentAt, now)));
            shared_.answered.fetch_add(1, std::memory_order_relaxed);
            ++client.answers;
        }
        // A new request follows each reply, counted or not, so a running client has one pending
        // again at once until the phase leaves RUN.
        next(client);
    }

    // The client's own chat line relayed back: its latency.
    void noteOwnChat(Client& client, const QString& message, SteadyClock::time_point now)
    {
        const std::optional<QString> text = ClientRequests::attribute(message, QStringLiteral("message"));
        const QString own = client.username + QStringLiteral(" says ");
        // The prefix includes " says ", so client "<tag>c1" does not take the lines of "<tag>c12"
        // as its own.
        if (!text || !text->startsWith(own))
            return;
        const uint32_t sequence = text->mid(own.size()).toUInt();
        while (!client.chatSent.empty() && client.chatSent.front().first <= sequence) {
            if (client.chatSent.front().first == sequence)
                latencies_[size_t(RequestKind::BROADCAST)].push_back(
                    float(millisSince(client.chatSent.front().second, now)));
            client.chatSent.pop_front();
        }
    }

    RequestKind pick(Client& client)
    {
        const auto& mix = shared_.options.mix;
        int total = 0;
        for (int weight : mix)
            total += std::max(0, weight);
        // The roll, in 0..total-1, walks the kinds and subtracts each weight, counting negative
        // weights as 0. With weights 2 and 1 on the first two kinds and 0 elsewhere, rolls 0 and 1
        // pick the first kind and 2 picks the second. When every weight is 0, the roll never drops
        // below 0 and PING is returned.
        int roll = std::uniform_int_distribution<int>(0, std::max(0, total - 1))(client.random);
        for (size_t kind = 0; kind < KIND_COUNT; ++kind) {
            roll -= std::max(0, mix[kind]);
            if (roll < 0)
                return RequestKind(kind);
        }
        return RequestKind::PING;
    }

    // Sends the client's next request of the mix. Chat expects no reply of
    // its own, so the request after it goes out at once.
    void next(Client& client)
    {
        // Only a broadcast stays in the loop; every other kind returns once its request is queued.
        // The loop stops when the client leaves RUNNING or the phase leaves RUN, so no request
        // starts after STOP.
        for (int chats = 0; client.stage == Stage::RUNNING && shared_.phase.load() == Phase::RUN; ++chats) {
            // `chats > 0` limits each call to one chat line, and CHAT_GAP spaces one client's
            // lines apart. When either applies, a ping is sent instead.
            RequestKind kind = pick(client);
            // A player chats as a player types: the server refuses more
            // than a few lines a second.
            if (kind == RequestKind::BROADCAST && (chats > 0 || SteadyClock::now() - client.lastChat < CHAT_GAP))
                kind = RequestKind::PING;
            client.inFlight = kind;
            switch (kind) {
            case RequestKind::PING: return request(client, QStringLiteral("<msg id=\"ping\"/>"));
            case RequestKind::HEROSAVE:
                ++client.heroLevel;
                return request(client,
                               QStringLiteral("<msg id=\"herosave\">")
                                   + ClientRequests::hero(client.heroName, client.heroLevel)
                                   + QStringLiteral("</msg>"));
            case RequestKind::HEROLOAD: return request(client, QStringLiteral("<msg id=\"heroload\"/>"));
            case RequestKind::CONFDATASAVE:
                // The volume, 0 to 99, is drawn from the client's own generator.
                return request(client,
                               QStringLiteral("<msg id=\"confdatasave\"><conf sound=\"on\" music=\"off\" "
                                              "volume=\"%1\" keys=\"wasd\"/></msg>")
                                   .arg(client.random() % 100));
            case RequestKind::BROADCAST: {
                const uint32_t sequence = ++client.chatSequence;
                client.lastChat = SteadyClock::now();
                client.chatSent.emplace_back(sequence, client.lastChat);
                if (client.chatSent.size() > MAX_CHAT_REMEMBERED)
                    client.chatSent.pop_front();
                // A chat line counts as a request answered as soon as it is sent, with no reply
                // awaited. Its latency is taken later, when the line comes back, in noteOwnChat.
                ++requests_[size_t(RequestKind::BROADCAST)];
                shared_.answered.fetch_add(1, std::memory_order_relaxed);
                request(client,
                        QStringLiteral("<msg id=\"broadcast\" message=\"%1 says %2\" language=\"en\" level=\"20\"/>")
                            .arg(client.username)
                            .arg(sequence),
                        false);
                continue;
            }
            }
        }
    }

    Shared& shared_;
    std::vector<Client> clients_;
    std::array<std::vector<float>, KIND_COUNT> latencies_;
    std::array<uint64_t, KIND_COUNT> requests_{};
    std::array<uint64_t, KIND_COUNT> kindErrors_{};
    uint64_t chatLines_ = 0;
    QStringList errorSamples_;
};

} // namespace

QString LoadRun::kindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::PING: return QStringLiteral("ping");
    case RequestKind::HEROSAVE: return QStringLiteral("herosave");
    case RequestKind::HEROLOAD: return QStringLiteral("heroload");
    case RequestKind::CONFDATASAVE: return QStringLiteral("confdatasave");
    case RequestKind::BROADCAST: return QStringLiteral("broadcast");
    }
    // A value that matches no case gives an empty name.
    return QString();
}

LoadFigures LoadRun::run(const LoadOptions& options)
{
    Shared shared{options, {}};
    std::random_device entropy;
    // The tag is "ld" followed by a random value below 0xFFFFFF written in base 36.
    shared.runTag = QStringLiteral("ld") + QString::number(entropy() % 0xFFFFFFu, 36);

    const int clients = std::max(0, options.clients);
    // There is at least one thread and no more threads than clients; with 0 clients, one worker
    // runs with none.
    const int threads = std::clamp(options.threads, 1, std::max(1, clients));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0, first = 0; t < threads; ++t) {
        // The remainder goes to the first threads: 10 clients on 3 threads gives 4, 3 and 3,
        // starting at indexes 0, 4 and 7.
        const int count = clients / threads + (t < clients % threads ? 1 : 0);
        workers.push_back(std::make_unique<Worker>(shared, first, count));
        first += count;
    }
    std::vector<std::thread> running;
    // Each thread holds a reference to its vector element, and workers is not changed again before
    // the joins.
    for (auto& worker : workers)
        running.emplace_back([&worker] { worker->run(); });

    auto tell = [&options](const QString& line) {
        if (options.progress)
            options.progress(line);
    };
    const auto loginDeadline = SteadyClock::now() + options.loginTimeout;
    int ticks = 0;
    // Waits until each client has logged in or been given up, or until loginTimeout passes. Every
    // tenth 100 ms tick, about once a second, it reports progress.
    while (shared.finished.load() < clients && SteadyClock::now() < loginDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (++ticks % 10 == 0)
            tell(QStringLiteral("logging in: %1 of %2 clients ready, %3 errors")
                     .arg(shared.loggedIn.load())
                     .arg(clients)
                     .arg(shared.errors.load()));
    }

    if (options.ready)
        options.ready(shared.loggedIn.load());
    const auto start = SteadyClock::now();
    // RUN is stored after `start` is taken, so the measured seconds begin no later than any
    // worker's first request of the mix.
    shared.phase.store(Phase::RUN);
    if (options.started)
        options.started(shared.loggedIn.load());
    const auto end = start + options.duration;
    uint64_t lastAnswered = 0;
    auto lastTick = start;
    while (SteadyClock::now() < end) {
        // Wakes once a second, or at the end if that comes sooner. The rate is the growth of
        // shared.answered over the time actually slept: 1500 more answers in 1.5 s gives 1000
        // requests/s.
        std::this_thread::sleep_until(std::min(end, lastTick + std::chrono::seconds(1)));
        const auto now = SteadyClock::now();
        const uint64_t answered = shared.answered.load();
        const double seconds = std::chrono::duration<double>(now - lastTick).count();
        tell(QStringLiteral("%1 s: %2 requests/s, %3 clients, %4 errors")
                 .arg(std::chrono::duration<double>(now - start).count(), 0, 'f', 0)
                 .arg(seconds > 0 ? double(answered - lastAnswered) / seconds : 0.0, 0, 'f', 0)
                 .arg(shared.loggedIn.load())
                 .arg(shared.errors.load()));
        lastAnswered = answered;
        lastTick = now;
    }
    shared.phase.store(Phase::STOP);
    // The time is taken before the joins, so the drain of late replies falls outside `seconds`,
    // while those replies still count in the figures.
    const auto stopped = SteadyClock::now();
    for (std::thread& thread : running)
        thread.join();

    LoadFigures figures;
    figures.clients = clients;
    figures.loggedIn = shared.loggedIn.load();
    figures.seconds = std::chrono::duration<double>(stopped - start).count();
    std::vector<float> all;
    for (size_t kind = 0; kind < KIND_COUNT; ++kind) {
        KindFigures row;
        row.name = kindName(RequestKind(kind));
        std::vector<float> samples;
        for (const auto& worker : workers) {
            row.requests += worker->requests()[kind];
            row.errors += worker->kindErrors()[kind];
            const auto& mine = worker->latencies()[kind];
            samples.insert(samples.end(), mine.begin(), mine.end());
        }
        row.samples = samples.size();
        row.medianMs = quantile(samples, 0.5);
        // Each quantile call reorders `samples` but keeps all its elements, so the three calls can
        // share one vector.
        row.p99Ms = quantile(samples, 0.99);
        row.p999Ms = quantile(samples, 0.999);
        all.insert(all.end(), samples.begin(), samples.end());
        figures.requests += row.requests;
        figures.kinds.push_back(row);
    }
    std::optional<uint64_t> fewest;
    for (const auto& worker : workers) {
        // A worker without clients gives none and leaves the minimum unchanged; with no clients at
        // all the figure is 0.
        if (const std::optional<uint64_t> mine = worker->fewestAnswers())
            fewest = std::min(fewest.value_or(*mine), *mine);
        figures.chatLines += worker->chatLines();
        // At most ten error texts are kept across all workers, taken in worker order.
        for (const QString& text : worker->errorSamples())
            if (figures.errorSamples.size() < 10)
                figures.errorSamples.append(text);
    }
    figures.fewestAnswers = fewest.value_or(0);
    figures.errors = shared.errors.load();
    // `requests` counts successful replies and sent chat lines over all kinds, divided by the
    // measured seconds.
    figures.requestsPerSecond = figures.seconds > 0 ? double(figures.requests) / figures.seconds : 0;
    figures.medianMs = quantile(all, 0.5);
    figures.p99Ms = quantile(all, 0.99);
    return figures;
}

QString LoadFigures::summary() const
{
    return QStringLiteral("requests/s: %1, errors: %2, p99 ms: %3")
        .arg(requestsPerSecond, 0, 'f', 1)
        .arg(errors)
        .arg(p99Ms, 0, 'f', 3);
}

QStringList LoadFigures::report() const
{
    QStringList lines;
    // One line for the clients, one per request kind, one for chat, then one per error sample.
    lines << QStringLiteral("clients: %1 logged in of %2; %3 s measured; fewest replies to one client: %4")
                 .arg(loggedIn)
                 .arg(clients)
                 .arg(seconds, 0, 'f', 1)
                 .arg(fewestAnswers);
    for (const KindFigures& row : kinds) {
        lines << QStringLiteral("%1: %2 requests, %3 errors, latency ms median %4, p99 %5, p999 %6 (%7 samples)")
                     .arg(row.name)
                     .arg(row.requests)
                     .arg(row.errors)
                     .arg(row.medianMs, 0, 'f', 3)
                     .arg(row.p99Ms, 0, 'f', 3)
                     .arg(row.p999Ms, 0, 'f', 3)
                     .arg(row.samples);
    }
    lines << QStringLiteral("chat lines received: %1").arg(chatLines);
    for (const QString& text : errorSamples)
        lines << QStringLiteral("error: ") + text;
    return lines;
}

} // namespace tarvik::load
