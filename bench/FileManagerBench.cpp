// FileManager::writeFile of a 4 KB document (temporary file, fsync, rename)
// against the same steps written by hand with plain system calls.
#include "kelvo/util/FileManager.h"

#include "support/Figures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using libs::kelvo::util::FileManager;
using Clock = std::chrono::steady_clock;

namespace {

double microsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// fsync and close run even after a short write. rename runs only if every step succeeded.
bool plainWrite(const QByteArray& temporary, const QByteArray& target, const QByteArray& bytes)
{
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary.constData(), target.constData()) == 0;
}

} // namespace

int main()
{
    // On the disk of the working directory, where a data directory would be.
    QTemporaryDir scratch(QDir::currentPath() + QStringLiteral("/.bench-XXXXXX"));
    // The benchmark gives up with status 1 if the scratch directory cannot be created.
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a scratch directory\n");
        return 1;
    }
    QString document = QStringLiteral("<hero name=\"Bench\">\n");
    // left() caps each appended line so the text never passes 4088 characters. The 8-character
    // closing tag then brings it to exactly 4096, all ASCII, so 4096 bytes.
    while (document.size() < 4096 - 8)
        document += QStringLiteral("  <item id=\"sword\" power=\"12\"/>\n").left(4096 - 8 - document.size());
    document += QStringLiteral("</hero>\n");
    const QByteArray bytes = document.toLocal8Bit();

    const QString target = scratch.path() + QStringLiteral("/herodata.xml");
    // encodeName gives the native path bytes that the system calls need.
    const QByteArray nativeTarget = QFile::encodeName(target);
    const QByteArray nativeTemporary = QFile::encodeName(scratch.path() + QStringLiteral("/herodata.tmp"));

    constexpr int rounds = 300;
    std::vector<double> managed;
    std::vector<double> plain;
    // The two ways alternate within each round so both see the same disk state. Any failure ends
    // the program with status 1.
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!FileManager::writeFile(target, document, true))
            return 1;
        managed.push_back(microsSince(start));
        start = Clock::now();
        if (!plainWrite(nativeTemporary, nativeTarget, bytes))
            return 1;
        plain.push_back(microsSince(start));
    }
    const double managedMedian = kelvo_bench::quantile(managed, 0.5);
    const double plainMedian = kelvo_bench::quantile(plain, 0.5);
    kelvo_bench::figure("plain_write_fsync_rename_4k_median", plainMedian, "us");
    kelvo_bench::figure("writefile_4k_median", managedMedian, "us", "plain_write_fsync_rename_4k_median", plainMedian);
    kelvo_bench::figure("writefile_4k_p99", kelvo_bench::quantile(managed, 0.99), "us",
                        "plain_write_fsync_rename_4k_p99", kelvo_bench::quantile(plain, 0.99));
    return 0;
}
