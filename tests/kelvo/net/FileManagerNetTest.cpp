/*
 * Exercises the file manager's URL reading and downloading against a scripted loopback server that
 * runs on its own thread, takes one connection at a time, records each request's target and
 * lower-cased headers, and answers with the bytes set for that target. Each test makes a scratch
 * directory the debugger's base path, writes starting files there, calls readFileFromURL or
 * downloadFile, and checks the stored bytes, the shared bytesDownloaded counter and the Range
 * header the server saw. Further cases cover refused replies, broken then resumed transfers,
 * downloads running beside others, sockets left inheritable, and service links resolved through a
 * page.
 */
#include "kelvo/util/FileManager.h"

#include "kelvo/net/detail/Wakeup.h"
#include "kelvo/util/Debugger.h"
#include "support/CapturedOutput.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using libs::kelvo::net::Wakeup;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::FileManager;
using namespace Qt::StringLiterals;

namespace {

// One request as the server saw it.
struct Request {
    QByteArray target;                    // path and query
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

// A raw HTTP reply: the status line, the given header lines and the body.
QByteArray reply(const QByteArray& status, const QByteArrayList& headers, const QByteArray& body)
{
    // Connection: close is always sent, and the server closes after replying, so the client meets
    // end of stream where the body stops, even when it stops short of its Content-Length.
    QByteArray text = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
    for (const QByteArray& header : headers)
        text += header + "\r\n";
    // The body is appended as given, so a Content-Length that disagrees with it goes out
    // unchanged.
    return text + "\r\n" + body;
}

// A 200 octet-stream reply whose Content-Length matches the body; a 500-byte body gives
// Content-Length: 500.
QByteArray binary(const QByteArray& body)
{
    return reply("200 OK",
                 {"Content-Type: application/octet-stream", "Content-Length: " + QByteArray::number(body.size())},
                 body);
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 that answers each
// request target with the raw bytes scripted for it (a 404 otherwise) and
// then closes the connection, so a reply cut short is a transfer broken off.
class ScriptedServer {
public:
    // Binds to port 0 on loopback so the system picks a free port, then reads the port back with
    // getsockname; on any failure port_ stays 0 and no thread starts, which listening() reports.
    ScriptedServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // stop_ is set before the wakeup signal so the poll in serve returns and sees it; the thread
    // is joined before the listener is closed, because serve still polls listener_.
    ~ScriptedServer()
    {
        stop_ = true;
        wakeup_.signal();
        // The thread was never started when construction failed.
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    QString url(const QString& target) const { return u"http://127.0.0.1:%1%2"_s.arg(port_).arg(target); }

    // Replaces any earlier reply for the same target; the server thread reads the map under the
    // same mutex.
    void script(const QByteArray& target, const QByteArray& raw)
    {
        const std::lock_guard lock(mutex_);
        replies_[target] = raw;
    }
    // Returned by value under the lock, so the caller can read it while the server thread keeps
    // appending.
    std::vector<Request> requests() const
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // Runs on the server's thread once a request has come, before it is answered.
    void onRequest(std::function<void()> action)
    {
        const std::lock_guard lock(mutex_);
        onRequest_ = std::move(action);
    }

private:
    // Blocks on the listener and the wakeup descriptor with no timeout, so only a connection or
    // the destructor's signal wakes it; a failed poll just loops.
    void serve()
    {
        while (!stop_) {
            std::array<pollfd, 2> watched{{{listener_, POLLIN, 0}, {wakeup_.descriptor(), POLLIN, 0}}};
            if (::poll(watched.data(), watched.size(), -1) <= 0 || stop_)
                continue;
            // SOCK_CLOEXEC here and on the listener keeps the server's own sockets out of what
            // inheritableNetworkSockets finds, since that scans the whole process.
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // Each connection is answered and closed before the next accept, so requests are
            // served strictly one after another.
            answer(connection);
            ::close(connection);
        }
    }

    // Reads until the blank line that ends the request head, parses target and headers, runs the
    // onRequest action, records the request, then sends the scripted bytes and half-closes.
    void answer(int connection)
    {
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n")) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 30000) <= 0) // a safety net for a client that never asks
                return;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            // A connection closed or failing before a full head is dropped without recording a
            // request.
            if (got <= 0)
                return;
            head.append(buffer, got);
        }
        const QByteArrayList lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
        Request request;
        request.target = lines.value(0).split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a name before the colon are skipped; names are lower-cased so tests
            // look up range whatever case the client used.
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        QByteArray raw;
        // The action is copied out under the lock and run without it, so script and requests calls
        // from the test thread are not held up while it runs.
        std::function<void()> action;
        {
            const std::lock_guard lock(mutex_);
            action = onRequest_;
        }
        // It runs while the client is still waiting for its reply, so the client's connection is
        // open at that moment.
        if (action)
            action();
        {
            const std::lock_guard lock(mutex_);
            // Recorded before replying, so once the client has the reply requests() already
            // contains it; unscripted targets get a 404 with a 9-byte body.
            requests_.push_back(request);
            raw = replies_.value(request.target,
                                 reply("404 Not Found", {"Content-Type: text/html", "Content-Length: 9"}, "not found"));
        }
        // send may take only part of the buffer, so the loop resumes at the offset; MSG_NOSIGNAL
        // keeps a closed client from raising SIGPIPE, and a failure abandons the reply.
        for (qsizetype sent = 0; sent < raw.size();) {
            const ssize_t count =
                ::send(connection, raw.constData() + sent, static_cast<size_t>(raw.size() - sent), MSG_NOSIGNAL);
            if (count <= 0)
                return;
            sent += count;
        }
        ::shutdown(connection, SHUT_WR);
    }

    int listener_ = -1;
    int port_ = 0;
    // Lets the destructor interrupt the blocking poll in serve.
    Wakeup wakeup_;
    std::atomic<bool> stop_{false};
    // Guards replies_, requests_ and onRequest_, which both the test thread and the server thread
    // use; mutable so the const requests() can lock it.
    mutable std::mutex mutex_;
    QMap<QByteArray, QByteArray> replies_;
    std::vector<Request> requests_;
    std::function<void()> onRequest_;
    std::thread thread_;
};

// Bytes that vary with position so misplaced or repeated blocks show: i = 300 gives 2100 + 1 =
// 2101, whose low byte is 53.
QByteArray payload(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// A scratch directory as the base path, so destinations are relative.
class FileManagerNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(server.listening());
        Debugger::setBasePath(scratch.path());
    }
    // The base path and debug level are static settings, so they are reset here to keep one test's
    // choices from reaching the next.
    void TearDown() override
    {
        Debugger::setBasePath(std::nullopt);
        Debugger::setDebugLevel(Debugger::SILENT);
    }

    // Creates or truncates the file; a failed ASSERT in this helper only returns from it, so the
    // calling test carries on.
    void put(const QString& name, const QByteArray& bytes) const
    {
        QFile file(scratch.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // nullopt when the file cannot be opened, which tells a missing file apart from an empty one.
    std::optional<QByteArray> contents(const QString& name) const
    {
        QFile file(scratch.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    QTemporaryDir scratch;
    // Declared after scratch, so the server is stopped before the directory is removed.
    ScriptedServer server;
};

TEST_F(FileManagerNetTest, ReadFileFromURLRunsTheLinesTogether)
{
    server.script("/page",
                  reply("200 OK", {"Content-Type: text/plain", "Content-Length: 16"}, "one\r\ntwo\nthree\r\n"));
    server.script("/empty", reply("200 OK", {"Content-Type: text/plain", "Content-Length: 0"}, ""));
    server.script("/gone", reply("410 Gone", {"Content-Type: text/plain", "Content-Length: 4"}, "gone"));

    // The body mixes CRLF and LF endings and the result has neither, so the lines are joined with
    // no separator; an empty 200 still gives an empty string rather than nullopt.
    EXPECT_EQ(FileManager::readFileFromURL(server.url(u"/page"_s)), u"onetwothree"_s);
    EXPECT_EQ(FileManager::readFileFromURL(server.url(u"/empty"_s)), u""_s);
    EXPECT_EQ(FileManager::readFileFromURL(server.url(u"/gone"_s)), std::nullopt);
    EXPECT_EQ(FileManager::readFileFromURL(server.url(u"/missing"_s)), std::nullopt);
    EXPECT_EQ(FileManager::readFileFromURL(u"not a url"_s), std::nullopt);
    EXPECT_EQ(FileManager::readFileFromURL(std::nullopt), std::nullopt);
}

TEST_F(FileManagerNetTest, FreshDownloadReplacesTheFile)
{
    const QByteArray body = payload(150000); // several blocks
    server.script("/file.bin", binary(body));
    // The stored file starts longer than the body, so matching contents show it was truncated
    // rather than overwritten in place.
    put(u"file.bin"_s, QByteArray(200000, 'x'));

    EXPECT_TRUE(FileManager::downloadFile(server.url(u"/file.bin"_s), u"file.bin"_s, false));
    EXPECT_EQ(contents(u"file.bin"_s), body);
    EXPECT_EQ(FileManager::bytesDownloaded, body.size());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].headers.contains("range"));
}

TEST_F(FileManagerNetTest, ResumeAsksForTheRestAndAppendsIt)
{
    const QByteArray body = payload(3000);
    server.script(
        "/file.bin",
        reply("206 Partial Content",
              {"Content-Type: application/octet-stream", "Content-Length: 2000", "Content-Range: bytes 1000-2999/3000"},
              body.mid(1000)));
    put(u"part.bin"_s, body.left(1000));

    EXPECT_TRUE(FileManager::downloadFile(server.url(u"/file.bin"_s), u"part.bin"_s, true));
    EXPECT_EQ(contents(u"part.bin"_s), body);
    // The counter covers the whole file, the 1000 bytes already stored plus the 2000 received.
    EXPECT_EQ(FileManager::bytesDownloaded, 3000);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.value("range"), "bytes=1000-");
}

TEST_F(FileManagerNetTest, ResumeWithNothingStoredIsAFreshDownload)
{
    const QByteArray body = payload(500);
    server.script("/file.bin", binary(body));
    // An empty stored file gives an offset of 0, the same as a missing one, so no Range is sent
    // and the plain 200 is accepted.
    put(u"empty.bin"_s, QByteArray());

    for (const QString& name : {u"missing.bin"_s, u"empty.bin"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(FileManager::downloadFile(server.url(u"/file.bin"_s), name, true));
        EXPECT_EQ(contents(name), body);
        EXPECT_FALSE(server.requests().back().headers.contains("range"));
    }
}

TEST_F(FileManagerNetTest, RefusedRepliesLeaveTheFileUntouched)
{
    const QByteArray kept = "kept as it was";
    const QByteArray octets = "Content-Type: application/octet-stream";
    // Each reply is refused before anything is written: wrong or missing type, missing or
    // over-32-bit length, an error status, or a range that does not match the request, such as a
    // 206 starting at 3 when 14 bytes are stored.
    const struct {
        const char* what;
        QByteArray raw;
        bool resume;
    } cases[] = {
        {"text reply", reply("200 OK", {"Content-Type: text/html", "Content-Length: 5"}, "<b/>\n"), false},
        {"no length", reply("200 OK", {octets}, "no length given"), false},
        {"length beyond 32 bits", reply("200 OK", {octets, "Content-Length: 4294967296"}, "x"), false},
        {"no content type", reply("200 OK", {"Content-Length: 4"}, "abcd"), false},
        {"error status", reply("404 Not Found", {octets, "Content-Length: 4"}, "gone"), false},
        {"error status on resume", reply("416 Range Not Satisfiable", {octets, "Content-Length: 0"}, ""), true},
        {"whole file for a range", binary("whole file from the start"), true},
        {"range from elsewhere",
         reply("206 Partial Content", {octets, "Content-Length: 4", "Content-Range: bytes 3-6/7"}, "tail"), true},
        {"range not asked for",
         reply("206 Partial Content", {octets, "Content-Length: 4", "Content-Range: bytes 0-3/7"}, "head"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.script("/refused", c.raw);
        put(u"kept.bin"_s, kept);
        EXPECT_FALSE(FileManager::downloadFile(server.url(u"/refused"_s), u"kept.bin"_s, c.resume));
        EXPECT_EQ(contents(u"kept.bin"_s), kept);
    }
    // A missing destination or a missing URL fails as well.
    EXPECT_FALSE(FileManager::downloadFile(server.url(u"/refused"_s), std::nullopt, false));
    EXPECT_FALSE(FileManager::downloadFile(std::nullopt, u"kept.bin"_s, false));
}

TEST_F(FileManagerNetTest, BrokenTransferKeepsItsPartForAResume)
{
    const QByteArray body = payload(3000);
    // Announces 3000 bytes, sends 1200 and closes.
    server.script("/file.bin",
                  reply("200 OK", {"Content-Type: application/zip", "Content-Length: 3000"}, body.left(1200)));

    // The call fails, yet the 1200 bytes that came are kept and counted; application/zip is
    // accepted where text/html was refused.
    EXPECT_FALSE(FileManager::downloadFile(server.url(u"/file.bin"_s), u"file.bin"_s, false));
    EXPECT_EQ(contents(u"file.bin"_s), body.left(1200));
    EXPECT_EQ(FileManager::bytesDownloaded, 1200);

    server.script(
        "/file.bin",
        reply("206 Partial Content",
              {"Content-Type: application/zip", "Content-Length: 1800", "Content-Range: bytes 1200-2999/3000"},
              body.mid(1200)));
    // The resume asks from byte 1200 and the 206 completes the file to 3000.
    EXPECT_TRUE(FileManager::downloadFile(server.url(u"/file.bin"_s), u"file.bin"_s, true));
    EXPECT_EQ(contents(u"file.bin"_s), body);
    EXPECT_EQ(FileManager::bytesDownloaded, 3000);
}

// The shared counter is for watching progress: downloads running beside a
// new one add to it all the while, and the new one's offset must not come
// from it.
TEST_F(FileManagerNetTest, DownloadsBesideRunningOnesStoreTheirOwnBytes)
{
    // 4 << 20 is 4 MiB, so each background download lasts long enough to overlap the checked ones.
    const QByteArray busy = payload(4 << 20);
    constexpr int BACKGROUND = 2;
    // Separate servers, since each serves one connection at a time and would otherwise queue the
    // checked requests behind the busy ones.
    std::array<ScriptedServer, BACKGROUND> others;
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::vector<std::thread> background;
    for (int i = 0; i < BACKGROUND; ++i) {
        ASSERT_TRUE(others[i].listening());
        others[i].script("/busy.bin", binary(busy));
        background.emplace_back([&, i] {
            const QString name = u"busy%1.bin"_s.arg(i);
            while (!done) {
                FileManager::downloadFile(others[i].url(u"/busy.bin"_s), name, false);
                ++started;
            }
        });
    }
    const QByteArray body = payload(3000);
    server.script("/fresh.bin", binary(body));
    server.script(
        "/part.bin",
        reply("206 Partial Content",
              {"Content-Type: application/octet-stream", "Content-Length: 2000", "Content-Range: bytes 1000-2999/3000"},
              body.mid(1000)));

    int wrong = 0;
    // Stops at the first wrong round; up to 200 rounds give the background downloads many chances
    // to move the shared counter mid-download.
    for (int round = 0; round < 200 && wrong == 0; ++round) {
        put(u"fresh.bin"_s, "old contents");
        put(u"part.bin"_s, body.left(1000));
        const bool fresh = FileManager::downloadFile(server.url(u"/fresh.bin"_s), u"fresh.bin"_s, false);
        const bool resumed = FileManager::downloadFile(server.url(u"/part.bin"_s), u"part.bin"_s, true);
        if (!fresh || !resumed || contents(u"fresh.bin"_s) != body || contents(u"part.bin"_s) != body)
            ++wrong;
    }
    done = true;
    for (std::thread& thread : background)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // At least one background download finished while the rounds ran.
    EXPECT_GT(started.load(), 0);
    // Every recorded request must carry the Range its own stored size calls for: none for
    // fresh.bin, bytes=1000- for part.bin.
    for (const Request& request : server.requests()) {
        SCOPED_TRACE(request.target.toStdString());
        if (request.target == "/fresh.bin")
            EXPECT_FALSE(request.headers.contains("range")) << request.headers.value("range").toStdString();
        else
            EXPECT_EQ(request.headers.value("range"), "bytes=1000-");
    }
}

// Network sockets of this process that a program started now would inherit.
QStringList inheritableNetworkSockets()
{
    QStringList found;
    const QStringList names =
        QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString& name : names) {
        const int fd = name.toInt();
        int domain = 0;
        socklen_t length = sizeof domain;
        const int flags = ::fcntl(fd, F_GETFD);
        // Counted only when close-on-exec is clear and getsockopt reports an IPv4 or IPv6 socket;
        // descriptors that are not sockets fail getsockopt and are skipped.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0
            && (domain == AF_INET || domain == AF_INET6))
            found.append(name);
    }
    return found;
}

TEST_F(FileManagerNetTest, TheConnectionIsNotPassedOnToChildren)
{
    server.script("/file.bin", binary(payload(100)));
    server.script("/page", reply("200 OK", {"Content-Type: text/plain", "Content-Length: 4"}, "page"));
    std::mutex mutex;
    std::vector<QStringList> seen;
    // Taken on the server thread while the client waits for its reply, so the client's connection
    // is among the open descriptors.
    server.onRequest([&] {
        const std::lock_guard lock(mutex);
        seen.push_back(inheritableNetworkSockets());
    });
    EXPECT_TRUE(FileManager::downloadFile(server.url(u"/file.bin"_s), u"file.bin"_s, false));
    EXPECT_EQ(FileManager::readFileFromURL(server.url(u"/page"_s)), u"page"_s);
    // Cleared before checking, so no later request adds to seen.
    server.onRequest(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    for (const QStringList& sockets : seen)
        EXPECT_EQ(sockets, QStringList()) << "inheritable: " << sockets.join(u' ').toStdString();
}

TEST_F(FileManagerNetTest, ServiceLinksResolveToTheNumberedServer)
{
    FileManager::setRapidshareService(server.url(u"/files/"_s), u"127.0.0.%1:"_s + QString::number(server.port()));
    const QByteArray body = payload(700);
    server.script("/files/42/name.bin",
                  reply("200 OK", {"Content-Type: text/html"},
                        "<html>\n<script>\nlocation=\"http://x|1|777|name.bin|a|b|c\";\n</script></html>\n"));
    server.script("/cgi-bin/rsapi.cgi?sub=download&fileid=777&filename=name.bin&directstart=1", binary(body));

    // At debug level the resolution logs three lines: the link asked for, the location found in
    // the page, and the URL it resolved to.
    Debugger::setDebugLevel(Debugger::DEBUG);
    kelvo_test::CapturedOutput output;
    EXPECT_TRUE(FileManager::downloadFile(server.url(u"/files/42/name.bin"_s), u"name.bin"_s, false));
    EXPECT_EQ(contents(u"name.bin"_s), body);
    const QString resolved =
        server.url(u"/cgi-bin/rsapi.cgi?sub=download&fileid=777&filename=name.bin&directstart=1"_s);
    EXPECT_EQ(output.lines(),
              QStringList({u"FileManager.getRapidshareURL: "_s + server.url(u"/files/42/name.bin"_s),
                           u"FileManager.getRapidshareURL: http://x|1|777|name.bin|a|b|c"_s,
                           u"FileManager.getRapidshareURL: "_s + resolved}));
}

TEST_F(FileManagerNetTest, UnresolvableServiceLinksFailWithoutADownload)
{
    FileManager::setRapidshareService(server.url(u"/files/"_s), u"127.0.0.%1:"_s + QString::number(server.port()));
    // Were the number taken as it stands, it would lead to this server's /evil.
    const QByteArray sneaky = "1:" + QByteArray::number(server.port()) + "/evil?";
    const struct {
        const char* what;
        QByteArray page;
    } cases[] = {
        {"six fields", "location=\"x|1|777|name.bin|a|b\";"},
        {"seven with the last empty", "location=\"x|1|777|name.bin|a|b|\";"},
        {"eight fields", "location=\"x|1|777|name.bin|a|b|c|d\";"},
        {"server number not digits", "location=\"x|" + sneaky + "|777|name.bin|a|b|c\";"},
        {"empty server number", "location=\"x||777|name.bin|a|b|c\";"},
        {"no field list", "location=\";x|1|777|name.bin|a|b|c\";"},
        {"no closing quote", "location=\"x|1|777|name.bin|a|b|c"},
        {"no location", "<html>nothing here</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.script("/files/1/link", reply("200 OK", {"Content-Type: text/html"}, c.page));
        const size_t before = server.requests().size();
        EXPECT_FALSE(FileManager::downloadFile(server.url(u"/files/1/link"_s), u"link.bin"_s, false));
        // Only the page is fetched; no download request follows an unresolvable link.
        EXPECT_EQ(server.requests().size(), before + 1); // the page only
        // No file is created either.
        EXPECT_FALSE(contents(u"link.bin"_s));
    }
    // /files/unknown is not scripted, so the page itself is a 404 and the call fails.
    EXPECT_FALSE(FileManager::downloadFile(server.url(u"/files/unknown"_s), u"link.bin"_s, false));
}

} // namespace
