// FileManager's network side: URL reads, downloads with resume and the
// file-hosting link resolver, on libcurl.
#include "kelvo/util/FileManager.h"

#include "kelvo/util/Debugger.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

#include <sys/socket.h>

namespace libs::kelvo::util {

// Progress of a download, in bytes: downloadFile sets it at the start, to the resume offset or 0,
// and each written body chunk adds to it from whatever thread runs the transfer.
std::atomic<int64_t> FileManager::bytesDownloaded{0};

namespace {

// Larger bodies cannot be held as one text.
constexpr int64_t MAX_TEXT = INT32_MAX;
// Passed to curl as the redirect cap; a longer chain fails the request.
constexpr long MAX_REDIRECTS = 10;
// Bounds only the connection phase, in seconds; the transfer has no overall limit, only the stall
// check.
constexpr long CONNECT_TIMEOUT_SECONDS = 30;
// A transfer that moves no byte for this long is given up rather than left hanging.
constexpr long STALL_SECONDS = 60;

// The link resolver's settings: the address prefix that marks a link to resolve, and the host name
// form whose %1 receives the server number.
struct Service {
    QString siteAddress = QStringLiteral("http://rapidshare.com/");
    QString hostForm = QStringLiteral("rs%1.rapidshare.com");
};

// Guards service between the setter and readers on other threads; readers take a copy, so the lock
// is not held during a transfer.
std::mutex serviceMutex;
Service service;

Service currentService()
{
    const std::lock_guard lock(serviceMutex);
    return service;
}

// The connection is not passed on to a program some other thread starts meanwhile.
curl_socket_t openSocket(void* /*unused*/, curlsocktype /*purpose*/, curl_sockaddr* address)
{
    // SOCK_CLOEXEC is applied atomically as the socket is created, leaving no gap in which an exec
    // on another thread could inherit it.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Lets unique_ptr release an easy handle through curl_easy_cleanup; ListCleanup does the same for
// header lists.
struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// A GET of the URL with the settings every request here shares; the error
// buffer must outlive the handle's use.
Easy newRequest(const QString& url, char* errorBuffer)
{
    // curl_global_init must run before the first handle and is not safe to run concurrently;
    // call_once runs it once even when the first requests start on several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // A null handle is returned as is; each caller treats it as a failed request.
    Easy curl(curl_easy_init());
    if (!curl)
        return curl;
    CURL* handle = curl.get();
    // Emptied so curlFailure can tell whether curl wrote a message of its own.
    errorBuffer[0] = 0;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_URL, url.toUtf8().constData()); // curl keeps its own copy
    // Only HTTP and HTTPS are allowed, for the first URL and for every redirect target.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Keeps curl from using signals for its timeouts, which would touch process-wide signal state
    // from any calling thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L); // callers run on any thread
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    // With the next option: a transfer averaging under one byte per second for STALL_SECONDS is
    // aborted.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    return curl;
}

// curl's own message when it left one, otherwise the generic text for the code.
QString curlFailure(CURLcode code, const char* errorBuffer)
{
    return QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
}

// Appends each chunk to the QByteArray given as user data; summing in 64 bits keeps the size test
// itself from overflowing.
size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<QByteArray*>(user);
    const size_t bytes = size * count;
    if (static_cast<int64_t>(body->size()) + static_cast<int64_t>(bytes) > MAX_TEXT)
        return 0; // aborts the transfer
    body->append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// One download: the reply is checked once its headers are complete, and the
// destination is opened only when the reply is one to store.
class Download {
public:
    // append picks extending over replacing the file; offset is the byte the reply must start at,
    // 0 for a whole file.
    Download(CURL* curl, QString fullPath, bool append, int64_t offset)
        : curl_(curl)
        , fullPath_(std::move(fullPath))
        , append_(append)
        , offset_(offset)
    {}

    // Called once per header line, ending included; returning the full length tells curl to go on.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        static_cast<Download*>(user)->header(QByteArray(data, static_cast<qsizetype>(size * count)));
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        return static_cast<Download*>(user)->body(data, size * count);
    }

    // After the transfer, with curl's own result.
    bool finish(CURLcode code, const char* errorBuffer)
    {
        // A failure recorded in a callback outranks curl's code, which in that case only says a
        // callback stopped the transfer.
        if (!failure_.isEmpty())
            return report();
        // A declined reply (a text type, or a length that is unknown or above INT32_MAX) fails
        // without a message.
        if (refused_)
            return false;
        if (code != CURLE_OK) {
            failure_ = QStringLiteral("TransferError: ") + curlFailure(code, errorBuffer);
            return report();
        }
        if (!file_.isOpen() && !accept()) // an empty body never reached onBody
            return failure_.isEmpty() ? false : report();
        // A short body fails even when curl reports success: with 1000 expected and 600 received,
        // false is returned and the partial file is left on disk.
        if (received_ != expected_) {
            failure_ =
                QStringLiteral("TransferError: the body ended after %1 of %2 bytes").arg(received_).arg(expected_);
            return report();
        }
        file_.close();
        // Checked after close, so an error raised while closing is reported too.
        if (file_.error() != QFileDevice::NoError) {
            failure_ = QStringLiteral("IOError: ") + file_.errorString();
            return report();
        }
        return true;
    }

private:
    // Keeps the Content-Range value of the latest response only; each new status line clears it.
    void header(const QByteArray& line)
    {
        // Each response of a redirect chain starts with its status line.
        if (line.startsWith("HTTP/")) {
            contentRange_.reset();
            return;
        }
        static constexpr char NAME[] = "content-range:";
        // Header names are case-insensitive, so the prefix is compared in lower case; the length
        // test needs at least one byte after the colon.
        if (line.size() > qsizetype(sizeof NAME - 1) && line.left(sizeof NAME - 1).toLower() == NAME)
            contentRange_ = line.mid(sizeof NAME - 1).trimmed();
    }

    size_t body(const char* data, size_t size)
    {
        // The first body chunk runs the checks in accept(); returning 0 makes curl stop with a
        // write error, and finish() then decides what to report.
        if (!file_.isOpen() && !accept())
            return 0; // aborts the transfer
        // A short write is recorded as the failure, and returning 0 stops curl.
        if (file_.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            failure_ = QStringLiteral("IOError: ") + file_.errorString();
            return 0;
        }
        received_ += static_cast<int64_t>(size);
        // Added only after a complete write, so the counter never includes bytes that failed to
        // reach the file.
        FileManager::bytesDownloaded.fetch_add(static_cast<int64_t>(size));
        return size;
    }

    // Whether the reply is one to store; opens the destination when it is.
    bool accept()
    {
        // Status stays 0 when curl cannot tell, which fails the 2xx test below.
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status >= 300)
            return fail(QStringLiteral("HTTPError: the server answered with status %1").arg(status));
        // Resuming needs 206 starting exactly at the offset; a 200 would append the whole file
        // after the part already on disk.
        if (offset_ > 0 && status != 206)
            return fail(QStringLiteral("RangeError: the server sent the whole file instead of the part from byte %1")
                            .arg(offset_));
        if (offset_ > 0 && rangeStart() != offset_)
            return fail(
                QStringLiteral("RangeError: the server sent a part that does not start at byte %1").arg(offset_));
        // A fresh download must not receive a partial reply.
        if (offset_ == 0 && status == 206)
            return fail(QStringLiteral("RangeError: the server sent a part that was not asked for"));

        const char* type = nullptr;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
        if (!type)
            return fail(QStringLiteral("ContentError: the reply has no content type"));
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // expected_ needs a known length within INT32_MAX so finish() can check the body for
        // completeness.
        if (QByteArray(type).toLower().startsWith("text/") || length < 0 || length > INT32_MAX) {
            refused_ = true;
            return false;
        }
        expected_ = length;

        file_.setFileName(fullPath_);
        // Resuming appends to the bytes on disk, otherwise the file is truncated; opening only
        // here leaves an existing file untouched when the reply is refused.
        const QIODevice::OpenMode mode = append_ ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
        if (!file_.open(mode | QIODevice::Unbuffered))
            return fail(QStringLiteral("IOError: ") + file_.errorString());
        return true;
    }

    // The first byte of a "Content-Range: bytes first-last/total" reply, -1 when missing or malformed.
    int64_t rangeStart() const
    {
        if (!contentRange_ || !contentRange_->startsWith("bytes "))
            return -1;
        const QByteArray range = contentRange_->mid(6);
        const qsizetype dash = range.indexOf('-');
        bool ok = false;
        const int64_t first = range.left(dash).toLongLong(&ok);
        return dash > 0 && ok ? first : -1;
    }

    // Records the message and returns false, so callers can return fail(...) directly.
    bool fail(const QString& description)
    {
        failure_ = description;
        return false;
    }

    // Writes the recorded failure to standard error; always false, which becomes the download's
    // result.
    bool report() const
    {
        std::fprintf(stderr, "FileManager.downloadFile: %s\n", failure_.toLocal8Bit().constData());
        return false;
    }

    CURL* curl_;
    QString fullPath_;
    bool append_;
    int64_t offset_;
    QFile file_;
    // Set by header() per response; empty when the final response had no Content-Range.
    std::optional<QByteArray> contentRange_;
    bool refused_ = false; // a reply that is declined without a message
    QString failure_;      // a failure to describe on standard error
    // The body length from Content-Length; -1 until accept() succeeds.
    int64_t expected_ = -1;
    int64_t received_ = 0;
};

} // namespace

// Both fields change under one lock, so a resolver on another thread never sees one old and one
// new.
void FileManager::setRapidshareService(const QString& siteAddress, const QString& hostForm)
{
    const std::lock_guard lock(serviceMutex);
    service.siteAddress = siteAddress;
    service.hostForm = hostForm;
}

// Fetches the URL's body as text. It returns nullopt for a missing URL, a failed transfer, an HTTP
// error status (FAILONERROR) or a body over MAX_TEXT bytes.
std::optional<QString> FileManager::readFileFromURL(const std::optional<QString>& url)
{
    if (!url)
        return std::nullopt;
    char errorBuffer[CURL_ERROR_SIZE];
    const Easy curl = newRequest(*url, errorBuffer);
    if (!curl)
        return std::nullopt;
    QByteArray body;
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return std::nullopt;
    // Decoded with the local 8-bit encoding; CR and LF are both removed, so a multi-line page
    // becomes one line.
    QString text = QString::fromLocal8Bit(body);
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// Downloads to destination, resuming from its current size through a Range request when asked;
// links under the resolver's site prefix are first turned into a direct URL. True only when a
// complete 2xx body was written.
bool FileManager::downloadFile(const std::optional<QString>& url, const std::optional<QString>& destination,
                               bool resume)
{
    // Reset first, so progress reads 0 even when the call gives up early.
    bytesDownloaded = 0;
    std::optional<QString> source = url;
    if (source && source->startsWith(currentService().siteAddress))
        source = getRapidshareURL(source);
    if (!source || !destination)
        return false;
    // The counter is shared with every other download in progress, so the
    // offset is this destination's own, never read back from it.
    const int64_t offset = resume ? getFileSize(*destination) : 0;
    // Progress starts from the bytes already on disk: resuming a 4000-byte file reports 4000
    // before the first new byte.
    bytesDownloaded = offset;

    char errorBuffer[CURL_ERROR_SIZE];
    const Easy curl = newRequest(*source, errorBuffer);
    if (!curl) {
        std::fprintf(stderr, "FileManager.downloadFile: TransferError: no URL client\n");
        return false;
    }
    // The list must stay valid while curl_easy_perform uses it; curl does not copy it.
    HeaderList headers;
    if (offset > 0) {
        // Example: offset 4000 sends "Range: bytes=4000-", asking for everything from byte 4000
        // on.
        headers.reset(
            curl_slist_append(nullptr, QByteArray("Range: bytes=" + QByteArray::number(offset) + '-').constData()));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    // download stays on this frame through the whole perform; the callbacks reach it through the
    // user-data pointers set below.
    Download download(curl.get(), Debugger::getFullPath(*destination), resume, offset);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(BUFFER_SIZE));
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Download::onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &download);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Download::onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
    // perform runs the transfer on this thread; finish turns its code and the callbacks' findings
    // into the result.
    return download.finish(curl_easy_perform(curl.get()), errorBuffer);
}

// Resolves a link to a direct download URL from the page it returns. The text between the marker
// and the next quote-semicolon must split on '|' into exactly seven fields; the second, third and
// fourth fill the host form and the download query. Nullopt on any mismatch.
std::optional<QString> FileManager::getRapidshareURL(const std::optional<QString>& link)
{
    if (!link)
        return std::nullopt;
    const QString trace = QStringLiteral("FileManager.getRapidshareURL: ");
    Debugger::println(trace + *link, Debugger::DEBUG);
    const std::optional<QString> page = readFileFromURL(link);
    if (!page)
        return std::nullopt;

    const qsizetype opening = page->indexOf(QLatin1String("location=\""));
    if (opening < 0)
        return std::nullopt;
    const qsizetype closing = page->indexOf(QLatin1String("\";"), opening);
    // 10 is the length of the marker location=", so first is the index just after its quote.
    const qsizetype first = opening + 10;
    if (closing < first) // also when the opening quote is the closing one
        return std::nullopt;
    const QString list = page->mid(first, closing - first);
    Debugger::println(trace + list, Debugger::DEBUG);

    QStringList fields = list.split(QLatin1Char('|'));
    // Trailing separators leave empty fields, which are dropped before the count: "a|1|b|c|d|e|f|"
    // yields seven.
    while (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    if (fields.size() != 7)
        return std::nullopt;
    // The server number becomes part of a host name: only digits may go there.
    const QString& number = fields[1];
    if (number.isEmpty() || !std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;

    // %1 in the host form is replaced by the digits of the server number.
    const QString url = QStringLiteral("http://") + currentService().hostForm.arg(number)
        + QStringLiteral("/cgi-bin/rsapi.cgi?sub=download&fileid=") + fields[2] + QStringLiteral("&filename=")
        + fields[3] + QStringLiteral("&directstart=1");
    Debugger::println(trace + url, Debugger::DEBUG);
    return url;
}

} // namespace libs::kelvo::util
