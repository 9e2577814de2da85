// SecureHash throughput against SHA-1 of the same bytes straight through
// QCryptographicHash.
#include "kelvo/util/SecureHash.h"

#include "support/Figures.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <vector>

using kelvo_bench::bestSeconds;
using libs::kelvo::util::SecureHash;

namespace {

// Results are stored through a volatile, so the compiler cannot drop the timed hashing as unused.
volatile qsizetype sink = 0;

} // namespace

int main()
{
    constexpr qsizetype size = 8 * 1024 * 1024;
    QString text(size, Qt::Uninitialized);
    // The codes run from 32 to 231, all within Latin-1, so toLatin1 keeps all 8,388,608 characters
    // as bytes.
    for (qsizetype i = 0; i < size; ++i)
        text[i] = QChar(static_cast<char16_t>(32 + i % 200));
    const QByteArray bytes = text.toLatin1();

    const double ours = bestSeconds(5, [&] { sink = SecureHash::createHash(text)->size(); });
    const double raw = bestSeconds(5, [&] { sink = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).size(); });
    const double megabytes = static_cast<double>(size) / 1e6;
    kelvo_bench::figure("sha1_raw_8m_throughput", megabytes / raw, "MB/s");
    kelvo_bench::figure("createhash_8m_throughput", megabytes / ours, "MB/s", "sha1_raw_8m_throughput",
                        megabytes / raw);

    // The login check: a stored digest interleaved with a session id.
    const QString digest = QStringLiteral("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
    const QString session = QStringLiteral("20240101T120000M000");
    QByteArray joined;
    // The 40 digest characters alternate with the 19 session characters until the session runs
    // out. That gives 19 pairs and then 21 digest characters, 59 bytes in all.
    for (qsizetype i = 0; i < digest.size(); ++i) {
        joined += digest[i].toLatin1();
        if (i < session.size())
            joined += session[i].toLatin1();
    }
    constexpr int calls = 200'000;
    const double login = bestSeconds(3, [&] {
        for (int i = 0; i < calls; ++i)
            sink = SecureHash::createHash(digest, session)->size();
    });
    const double loginRaw = bestSeconds(3, [&] {
        for (int i = 0; i < calls; ++i)
            sink = QCryptographicHash::hash(joined, QCryptographicHash::Sha1).toHex().size();
    });
    // Per-call time: the best total divided by 200,000 calls, in nanoseconds.
    kelvo_bench::figure("sha1_raw_59_bytes_hex", loginRaw / calls * 1e9, "ns");
    kelvo_bench::figure("createhash_interleaved_login", login / calls * 1e9, "ns", "sha1_raw_59_bytes_hex",
                        loginRaw / calls * 1e9);
    return 0;
}
