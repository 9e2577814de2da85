/*
 * Measures how a server copes with many idle sessions. Crowd opens bare TCP connections in
 * batches, and probe waits until the server has caught up with each batch. Between batches,
 * ScaleRun::run pings with one logged-in player, times bursts of connects, runs a chat storm among
 * logged-in chatters while Readers drains the crowd, then leaves some connections unread while
 * chat fills their buffers, and finally samples the server's processor time through /proc. Each
 * phase depends on the sessions opened before it. The first failure stops the run, and the failure
 * text goes into the figures. ScaleFigures::report turns the figures into one line per measure,
 * each with a met or missed verdict.
 */
#include "load/ScaleRun.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"
#include "kelvo/net/Protocol.h"
#include "load/Players.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::load {

using client::WireClient;
using libs::kelvo::net::Protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Each loopback source address has its own range of ephemeral ports, so spreading connections over
// several of them lets more connections reach one server port than a single address would allow.
constexpr int SOURCE_ADDRESSES = 8; // 127.0.0.1 .. 127.0.0.8
constexpr int BATCH = 1000;         // connections opened before the server is asked to catch up
constexpr int DEAF_RECEIVE_BUFFER = 4096;
constexpr int DEAF_SEGMENT = 536;
constexpr auto PROBE_WAIT = 180s;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes `values` by copy because it sorts it. It rounds to the nearest rank, so for 200 values and
// p = 0.99 the index is 0.99 × 199 + 0.5 = 197.51, which becomes 197. An empty input gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The min below keeps p = 1 or rounding from going past the last element.
    const auto index = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Sessions that only hold a connection: opened without waiting, each from
// one of several loopback addresses.
class Crowd {
public:
    Crowd(const QString& host, int port) : port_(port)
    {
        ::inet_pton(AF_INET, host.toLatin1().constData(), &server_);
        // Source binding is only done when the server's top address byte is 127, because other
        // destinations cannot be reached from a 127.x source.
        loopback_ = (ntohl(server_.s_addr) >> 24) == 127;
    }
    ~Crowd() { closeFrom(0); }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    int size() const { return int(fds_.size()); }
    const std::vector<int>& descriptors() const { return fds_; }

    // Opens one more; false when the system refused.
    bool open(int receiveBuffer = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (receiveBuffer > 0) {
            // Small segments too: the server then sizes its send buffer for
            // them, so a connection that stops reading fills up soon.
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            const int segment = DEAF_SEGMENT;
            ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        if (loopback_) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) + 1u + unsigned(next_++ % SOURCE_ADDRESSES));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd);
                return false;
            }
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr = server_;
        remote.sin_port = htons(uint16_t(port_));
        // The socket is non-blocking, so EINPROGRESS means the connect has started and counts as
        // success. Whether it completes is checked later by the probe that follows.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            return false;
        }
        fds_.push_back(fd);
        return true;
    }

    // Resets every connection from `first` on: no port waits in TIME_WAIT.
    void closeFrom(int first)
    {
        // A negative `first` is treated as 0, and a `first` at or beyond the size closes nothing.
        for (size_t i = size_t(std::max(first, 0)); i < fds_.size(); ++i) {
            // Linger on with a zero timeout makes close send a reset instead of a normal shutdown.
            const linger reset{1, 0};
            ::setsockopt(fds_[i], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fds_[i]);
        }
        // Keeps only the descriptors before `first`, which are still open.
        fds_.resize(std::min(fds_.size(), size_t(std::max(first, 0))));
    }

private:
    int port_;
    in_addr server_{};
    bool loopback_ = false;
    unsigned next_ = 0;
    std::vector<int> fds_;
};

// True once the server has served a connection opened after every earlier
// one: it sends a request that a session refuses by closing, and waits for
// that close.
bool probe(const QString& host, int port)
{
    WireClient probe;
    return probe.connect(host, port) && probe.send(QStringLiteral("<msg id=\"scale\"/>"))
        && probe.closedByPeer(PROBE_WAIT);
}

// Reads and drops whatever comes to the descriptors, until stopped.
class Readers {
public:
    // Watches every descriptor for readability, level-triggered, and starts the draining thread at
    // once. The descriptors stay owned by the Crowd; Readers only reads from them.
    explicit Readers(const std::vector<int>& fds) : epoll_(::epoll_create1(EPOLL_CLOEXEC))
    {
        for (const int fd : fds) {
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &watch);
        }
        thread_ = std::thread([this] { loop(); });
    }
    ~Readers()
    {
        running_ = false;
        thread_.join();
        ::close(epoll_);
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

private:
    // The 50 ms wait timeout bounds how long the destructor's join waits after running_ is
    // cleared. Data is read in 64 KiB pieces and thrown away; a descriptor that still has more
    // stays ready and is read again on the next wait.
    void loop()
    {
        epoll_event events[512];
        char buffer[65536];
        while (running_) {
            const int ready = ::epoll_wait(epoll_, events, 512, 50);
            for (int i = 0; i < ready; ++i) {
                const ssize_t n = ::recv(events[i].data.fd, buffer, sizeof buffer, 0);
                if (n == 0) // the server closed it: no more reports of it
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, events[i].data.fd, nullptr);
            }
        }
    }

    int epoll_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Sequential pings of one logged-in player for `round`; the latencies in ms.
std::vector<double> pings(WireClient& pinger, std::chrono::milliseconds round, const std::atomic<bool>* stop = nullptr)
{
    // Each ping waits for its reply before the next one goes out, so each latency is a full round
    // trip. A missing or wrong reply gives an empty result, which callers treat as failure.
    std::vector<double> latencies;
    const QString ping = QStringLiteral("<msg id=\"ping\"/>");
    const auto end = Clock::now() + round;
    // `stop` lets another thread end the round early. With a null `stop`, only time ends it.
    while (Clock::now() < end && !(stop && *stop)) {
        const auto sent = Clock::now();
        const std::optional<QString> reply = pinger.exchange(ping);
        if (!reply || !client::ClientRequests::isReplyTo(*reply, QStringLiteral("ping")))
            return {};
        latencies.push_back(ms(Clock::now() - sent));
    }
    return latencies;
}

// A chat line that names its chatter and number.
QString chatLine(int chatter, int number, qsizetype padding = 0)
{
    return QStringLiteral("<msg id=\"broadcast\" message=\"scale c%1 n%2 %3\" language=\"en\" level=\"20\"/>")
        .arg(chatter)
        .arg(number)
        .arg(QString(padding, u'x'));
}

// Which chatter and line a relayed line is, when it is one of ours.
std::optional<std::pair<int, int>> parseLine(const QString& message)
{
    // For "scale c12 n34 x", the chatter number runs from after the 7 characters of "scale c" up
    // to the first space (12). The line number runs from after " n" up to the next space (34),
    // which the padding field always provides.
    const qsizetype at = message.indexOf(QStringLiteral("scale c"));
    if (at < 0)
        return std::nullopt;
    const qsizetype space = message.indexOf(u' ', at + 7);
    const qsizetype end = message.indexOf(u' ', space + 2);
    if (space < 0 || end < 0)
        return std::nullopt;
    bool okChatter = false;
    bool okNumber = false;
    const int chatter = message.mid(at + 7, space - at - 7).toInt(&okChatter);
    const int number = message.mid(space + 2, end - space - 2).toInt(&okNumber);
    if (!okChatter || !okNumber)
        return std::nullopt;
    return std::make_pair(chatter, number);
}

struct ChatterSeen {
    std::vector<double> startTrips; // own lines sent in the first seconds
    std::vector<double> endTrips;   // and in the last
    uint64_t linesSeen = 0;         // everybody's storm lines (chatter 0)
    uint64_t linesInStorm = 0;      // of those, seen before the storm ended
    Clock::time_point lastLine{};
    bool failed = false;
};

// One chatter: `perSecond` lines a second for `length`, reading meanwhile;
// then reads until every line of the storm has come, `drain` at most.
void chat(WireClient& client, int index, int chatters, int perSecond, std::chrono::milliseconds length,
          std::chrono::milliseconds drain, qsizetype padding, Clock::time_point start, ChatterSeen& seen)
{
    // With 30 s and 2 lines a second, lines = 60 and period = 500 ms. Chatter 3 of 10 then sends
    // at offset 150 ms, so the chatters' lines are spread over each period instead of arriving
    // together.
    const int lines = int(length.count() * perSecond / 1000);
    const auto period = std::chrono::milliseconds(1000 / perSecond);
    const auto offset = period * index / std::max(chatters, 1);
    // Each slot is filled when its line is sent. Relayed own lines are matched against these send
    // times to get round trips.
    std::vector<Clock::time_point> sentAt(size_t(lines), Clock::time_point{});
    const auto stormEnd = start + length;
    // Round trips are only kept for lines sent in the first or last window: 2 s, or a quarter of
    // the storm when it is shorter than 8 s.
    const auto window = std::min<std::chrono::milliseconds>(2s, length / 4);
    // Only chatter 0 waits for every chatter's lines; the others only wait for their own.
    const uint64_t expected = uint64_t(lines) * uint64_t(chatters);
    int next = 0;
    auto deadline = stormEnd + drain;
    int ownBack = 0;
    while (Clock::now() < deadline) {
        const auto now = Clock::now();
        // After a send the loop goes straight back to this check, so lines that fell behind
        // schedule are sent one after another before any reading.
        if (next < lines && now >= start + offset + period * next) {
            sentAt[size_t(next)] = now;
            if (!client.send(chatLine(index, next, padding))) {
                seen.failed = true;
                return;
            }
            ++next;
            continue;
        }
        const auto due = next < lines ? start + offset + period * next : deadline;
        // The receive waits until the next line is due (or until the deadline once all are sent),
        // for at least 1 ms. The extra 1 ms makes up for truncation to whole milliseconds.
        const auto wait = std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(1ms), due - now);
        const std::optional<QString> message =
            client.receive(std::chrono::duration_cast<std::chrono::milliseconds>(wait) + 1ms);
        if (!message)
            continue;
        const std::optional<std::pair<int, int>> line = parseLine(*message);
        if (!line)
            continue;
        const auto arrived = Clock::now();
        if (index == 0) {
            ++seen.linesSeen;
            // Lines that arrive up to 500 ms after the storm still count as relayed during it.
            if (arrived <= stormEnd + 500ms)
                ++seen.linesInStorm;
            seen.lastLine = arrived;
        }
        // The `< next` bound makes sure the line's send time has been recorded before it is used.
        if (line->first == index && line->second >= 0 && line->second < next) {
            ++ownBack;
            const auto sent = sentAt[size_t(line->second)];
            if (sent - start < window)
                seen.startTrips.push_back(ms(arrived - sent));
            else if (stormEnd - sent <= window)
                seen.endTrips.push_back(ms(arrived - sent));
        }
        // The chatter stops as soon as everything it waits for has arrived. Otherwise it stops at
        // the end of the drain time.
        const bool allHere = index == 0 ? seen.linesSeen >= expected : ownBack >= lines;
        if (next >= lines && allHere)
            return;
    }
}

// Processor time of a process or thread so far (a /proc/.../stat file), in
// seconds; negative when unknown.
double statSeconds(const QString& path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name field in parentheses may contain spaces. The fields are therefore split after the
    // last ')' and the space that follows it, so fields[0] is the state (field 3).
    const qsizetype close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the name: state is field 3, utime field 14, stime field 15.
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    // fields[11] and fields[12] are fields 14 and 15, user and system time in clock ticks.
    // Dividing by the tick rate gives seconds.
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// The processor time of each thread of a process so far, by thread id.
std::map<QString, double> threadSeconds(int64_t pid)
{
    std::map<QString, double> seconds;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        seconds[tid] = statSeconds(tasks.filePath(tid + QStringLiteral("/stat")));
    return seconds;
}

// The thread of the process that waits in epoll (the network thread; the
// others wait in poll or on futexes), looked for a few times; empty when
// none was seen.
QString epollThread(int64_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // Up to 50 passes, 20 ms apart, about a second in all. The thread only shows the epoll call
    // while it is waiting in it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile call(tasks.filePath(tid + QStringLiteral("/syscall")));
            if (!call.open(QIODevice::ReadOnly))
                continue;
            // The first word of the syscall file is the number of the system call the thread is
            // waiting in.
            const QByteArray number = call.readAll().split(' ').value(0).trimmed();
            if (number == "232" || number == "281") // epoll_wait, epoll_pwait
                return tid;
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

} // namespace

int64_t ScaleRun::raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // Raises the soft limit to the hard limit, then reads the limit again and returns the value
    // that actually took effect. It returns -1 when the first read fails.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return int64_t(limit.rlim_cur);
}

ScaleFigures ScaleRun::run(const ScaleOptions& options)
{
    ScaleFigures figures;
    const auto say = [&](const QString& line) {
        if (options.progress)
            options.progress(line);
    };
    const auto fail = [&](const QString& why) {
        figures.failure = why;
        say(QStringLiteral("failed: ") + why);
        return figures;
    };
    const int64_t limit = raiseDescriptorLimit();
    // Needs one descriptor for each crowd connection, each burst connection and each chatter, plus
    // 64 to spare for the pinger, probes, epoll and files.
    if (limit < options.crowd + options.burst + options.chatters + 64)
        return fail(QStringLiteral("%1 descriptors allowed, %2 needed (ulimit -n)")
                        .arg(limit)
                        .arg(options.crowd + options.burst + options.chatters + 64));

    Crowd crowd(options.host, options.port);
    // Opens connections up to `total`, a batch at a time, each batch served
    // before the next; the first `deaf` get a small receive buffer.
    const auto grow = [&](int total) {
        // Each batch of up to 1000 connects is followed by a probe. The next batch waits until the
        // server has served all earlier connections, so the measures that follow see sessions that
        // really exist.
        while (crowd.size() < total) {
            const int batchEnd = std::min(total, crowd.size() + BATCH);
            while (crowd.size() < batchEnd)
                if (!crowd.open(crowd.size() < options.deaf ? DEAF_RECEIVE_BUFFER : 0))
                    return false;
            if (!probe(options.host, options.port))
                return false;
        }
        return true;
    };
    // Connections per second, accepted and served, of a burst on top of the crowd.
    const auto acceptRate = [&]() -> double {
        const int before = crowd.size();
        const auto start = Clock::now();
        for (int i = 0; i < options.burst; ++i)
            if (!crowd.open())
                return 0;
        if (!probe(options.host, options.port))
            return 0;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        crowd.closeFrom(before);
        // The probe's own connection is counted, so a burst of 1000 that takes 0.5 s until the
        // probe closes gives 2002 connections a second. The burst is reset afterwards, which
        // brings the crowd back to its earlier size.
        return double(options.burst + 1) / seconds;
    };

    say(QStringLiteral("accepting on an empty server"));
    // Measured before any player logs in, so this is the baseline for the ratio in the report.
    figures.acceptsEmpty = acceptRate();
    if (figures.acceptsEmpty <= 0)
        return fail(QStringLiteral("the empty server did not accept the burst"));
    std::this_thread::sleep_for(1s); // its closes are seen to

    say(QStringLiteral("logging in the pinger and %1 chatters").arg(options.chatters));
    WireClient pinger;
    if (!pinger.connect(options.host, options.port)
        || !pinger.logIn(QStringLiteral("scaleping"), QStringLiteral("scaleping"), true))
        return fail(QStringLiteral("the pinger could not log in"));
    std::vector<std::unique_ptr<WireClient>> chatters;
    for (int i = 0; i < options.chatters; ++i) {
        const QString name = QStringLiteral("scalechat%1").arg(i);
        chatters.push_back(player(options.host, options.port, name, heroOfSize(QStringLiteral("Chat%1").arg(i), 100)));
        if (!chatters.back())
            return fail(QStringLiteral("chatter %1 could not log in").arg(i));
    }
    // The players hold sessions of their own, so the crowd opened by grow is smaller than each
    // session target by this number.
    const int players = 1 + options.chatters;

    if (!grow(options.fewSessions - players))
        return fail(QStringLiteral("could not open %1 sessions").arg(options.fewSessions));
    say(QStringLiteral("pinging beside %1 sessions").arg(options.fewSessions));
    std::vector<double> few = pings(pinger, options.pingRound);
    if (few.empty())
        return fail(QStringLiteral("a ping went unanswered"));
    figures.pingFewP50Ms = percentile(few, 0.5);
    figures.pingFewP99Ms = percentile(few, 0.99);

    say(QStringLiteral("opening %1 sessions").arg(options.sessions));
    if (!grow(options.sessions - players))
        return fail(QStringLiteral("could not open %1 sessions").arg(options.sessions));
    say(QStringLiteral("pinging beside %1 sessions").arg(options.sessions));
    std::vector<double> many = pings(pinger, options.pingRound);
    if (many.empty())
        return fail(QStringLiteral("a ping went unanswered"));
    figures.pingManyP50Ms = percentile(many, 0.5);
    figures.pingManyP99Ms = percentile(many, 0.99);

    {
        say(QStringLiteral("chat storm: %1 players x 2 lines/s for %2 s")
                .arg(options.chatters)
                .arg(options.storm.count()));
        // While the storm runs, everything the server sends to the crowd is read and dropped, so
        // those connections do not fill up and slow the relay. Readers stops when this block ends.
        const Readers readers(crowd.descriptors());
        const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(options.storm);
        const auto drain = std::chrono::milliseconds(90s);
        // The 200 ms gives every chatter thread and the pinger time to start before the first line
        // is due.
        const auto start = Clock::now() + 200ms;
        std::vector<ChatterSeen> seen(size_t(options.chatters));
        std::vector<std::thread> threads;
        for (int i = 0; i < options.chatters; ++i)
            threads.emplace_back([&, i] {
                // Storm lines carry no padding and go at 2 lines a second per chatter; the drain
                // allows up to 90 s for late lines.
                chat(*chatters[size_t(i)], i, options.chatters, 2, length, drain, 0, start, seen[size_t(i)]);
            });
        std::atomic<bool> stormOver{false};
        std::vector<double> stormPings;
        std::thread uninvolved([&] {
            std::this_thread::sleep_until(start);
            // A player that takes no part in the chat pings during the storm. It is stopped once
            // every chatter has finished.
            stormPings = pings(pinger, length, &stormOver);
        });
        for (std::thread& thread : threads)
            thread.join();
        stormOver = true;
        uninvolved.join();
        figures.linesOffered = 2.0 * options.chatters;
        const double seconds = std::chrono::duration<double>(length).count();
        // The relay rate counts the lines chatter 0 received by 500 ms after the storm, over the
        // storm's length. With 100 chatters and 10 s, 2000 lines seen in time give 200 lines a
        // second.
        figures.linesRelayed = double(seen[0].linesInStorm) / seconds;
        const uint64_t expected = uint64_t(seconds * 2) * uint64_t(options.chatters);
        // Clamped at zero so that extra lines cannot make the unsigned difference wrap.
        figures.linesLost = expected - std::min(expected, seen[0].linesSeen);
        figures.lastLineAfterS =
            seen[0].linesSeen > 0 ? std::chrono::duration<double>(seen[0].lastLine - (start + length)).count() : -1;
        std::vector<double> startTrips;
        std::vector<double> endTrips;
        for (const ChatterSeen& one : seen) {
            // The figures collected so far stay in the returned failure.
            if (one.failed)
                return fail(QStringLiteral("a chatter's connection broke"));
            startTrips.insert(startTrips.end(), one.startTrips.begin(), one.startTrips.end());
            endTrips.insert(endTrips.end(), one.endTrips.begin(), one.endTrips.end());
        }
        figures.roundTripStartMs = percentile(startTrips, 0.5);
        figures.roundTripEndMs = percentile(endTrips, 0.5);
        figures.stormPingP50Ms = percentile(stormPings, 0.5);
        figures.stormPingP99Ms = percentile(stormPings, 0.99);
        if (stormPings.empty())
            return fail(QStringLiteral("the uninvolved ping went unanswered in the storm"));
    }

    say(QStringLiteral("opening %1 sessions").arg(options.crowd));
    if (!grow(options.crowd - players))
        return fail(QStringLiteral("could not open %1 sessions").arg(options.crowd));
    say(QStringLiteral("accepting beside %1 sessions").arg(options.crowd));
    figures.acceptsCrowd = acceptRate();
    if (figures.acceptsCrowd <= 0)
        return fail(QStringLiteral("the server did not accept the burst beside the crowd"));

    say(QStringLiteral("%1 sessions stop reading, chat fills their buffers").arg(options.deaf));
    // Resets every connection except the first `deaf`. Those keep their small buffers, and with
    // Readers gone nothing reads them, so whatever the server sends them piles up.
    crowd.closeFrom(options.deaf);
    if (!probe(options.host, options.port))
        return fail(QStringLiteral("the server did not catch up with the closes"));
    {
        // Lines near the budget's length, at most 3 a second each, until every
        // deaf connection has more unsent than chat may add to it.
        const auto length = std::chrono::milliseconds(8s);
        const auto start = Clock::now() + 100ms;
        std::vector<ChatterSeen> seen(size_t(options.chatters));
        std::vector<std::thread> threads;
        for (int i = 0; i < options.chatters; ++i)
            threads.emplace_back([&, i] {
                // 3 lines a second, padded by 900 characters, for 8 s with 10 s to drain, so the
                // relayed chat fills the deaf connections' buffers.
                chat(*chatters[size_t(i)], i, options.chatters, 3, length, 10s, 900, start, seen[size_t(i)]);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    // The 2 s pause lets the chat burst settle before processor time is sampled.
    std::this_thread::sleep_for(2s);
    say(QStringLiteral("measuring the resting server"));
    // The processor-time measures need the server's process id and are skipped without it.
    if (options.serverPid > 0) {
        const std::map<QString, double> before = threadSeconds(options.serverPid);
        const auto restStart = Clock::now();
        std::this_thread::sleep_for(5s);
        const std::map<QString, double> after = threadSeconds(options.serverPid);
        const double seconds = std::chrono::duration<double>(Clock::now() - restStart).count();
        const QString network = epollThread(options.serverPid);
        double total = 0;
        for (const auto& [tid, used] : after) {
            const auto earlier = before.find(tid);
            // A thread that started during the five seconds counts from zero.
            const double spent = used - (earlier != before.end() ? earlier->second : 0);
            total += spent;
            if (tid == network)
                figures.restingNetworkPercent = 100.0 * spent / seconds;
        }
        figures.restingCpuPercent = 100.0 * total / seconds;
    }
    // An empty round leaves the resting median at 0; there is no failure check here.
    std::vector<double> resting = pings(pinger, options.pingRound);
    figures.restingPingP50Ms = percentile(resting, 0.5);
    figures.completed = true;
    return figures;
}

QStringList ScaleFigures::report(const ScaleOptions& options) const
{
    QStringList lines;
    if (!completed)
        lines << QStringLiteral("scale run failed: ") + failure;
    const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("missed"); };
    const auto number = [](double value) { return QString::number(value, 'f', 3); };
    // The ratio is 0 when the few-session median is 0, and the verdict requires a ratio above 0.
    const double ratio = pingFewP50Ms > 0 ? pingManyP50Ms / pingFewP50Ms : 0;
    lines << QStringLiteral("scale_ping_%1_sessions_p50: %2 ms, p99: %3 ms")
                 .arg(options.fewSessions)
                 .arg(number(pingFewP50Ms), number(pingFewP99Ms));
    lines << QStringLiteral("scale_ping_%1_sessions_p50: %2 ms, p99: %3 ms (ratio %4 to %5 sessions; goal < 2: %6)")
                 .arg(options.sessions)
                 .arg(number(pingManyP50Ms), number(pingManyP99Ms), number(ratio))
                 .arg(options.fewSessions)
                 .arg(verdict(ratio > 0 && ratio < 2));
    lines << QStringLiteral("scale_storm_lines_relayed: %1 lines/s of %2 offered, %3 lost, last %4 s after the storm "
                            "(goal: as offered: %5)")
                 .arg(number(linesRelayed), number(linesOffered))
                 .arg(linesLost)
                 .arg(number(lastLineAfterS))
                 .arg(verdict(linesRelayed >= 0.95 * linesOffered && linesLost == 0));
    lines << QStringLiteral("scale_storm_round_trip: %1 ms at the start, %2 ms at the end (goal: no growth: %3)")
                 .arg(number(roundTripStartMs), number(roundTripEndMs))
                 .arg(verdict(roundTripEndMs <= std::max(2 * roundTripStartMs, 50.0)));
    lines << QStringLiteral("scale_storm_uninvolved_ping_p50: %1 ms, p99: %2 ms (goal p99 < 50 ms: %3)")
                 .arg(number(stormPingP50Ms), number(stormPingP99Ms))
                 .arg(verdict(stormPingP99Ms > 0 && stormPingP99Ms < 50));
    const double acceptRatio = acceptsEmpty > 0 ? acceptsCrowd / acceptsEmpty : 0;
    lines << QStringLiteral("scale_accepts_empty: %1 connections/s").arg(number(acceptsEmpty));
    lines << QStringLiteral("scale_accepts_%1_sessions: %2 connections/s (ratio %3 to empty; goal >= 0.5: %4)")
                 .arg(options.crowd)
                 .arg(number(acceptsCrowd), number(acceptRatio))
                 .arg(verdict(acceptRatio >= 0.5));
    // The resting line is only written when the processor time was measured, i.e. when
    // restingCpuPercent is not negative.
    if (restingCpuPercent >= 0)
        lines << QStringLiteral("scale_resting_cpu_%1_deaf: network thread %2 % of a core (goal < 1 %: %3), "
                                "whole server %4 %, ping p50 %5 ms")
                     .arg(options.deaf)
                     .arg(number(restingNetworkPercent))
                     .arg(verdict(restingNetworkPercent >= 0 && restingNetworkPercent < 1))
                     .arg(number(restingCpuPercent), number(restingPingP50Ms));
    return lines;
}

} // namespace tarvik::load
