// Store opening with many accounts against reading the same files with cat,
// and the cost of account creation, login and lookups at two store sizes.
#include "server/Database.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"

#include "support/Figures.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using libs::kelvo::util::Debugger;
using libs::kelvo::util::SecureHash;
using tarvik::server::Database;
using Clock = std::chrono::steady_clock;

namespace {

const QString DIGEST = QStringLiteral("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
const QString SESSION = QStringLiteral("20240101T120000M000");
constexpr int OPERATIONS = 200;
constexpr int LOOKUPS = 200000;
constexpr int REFUSALS = 20000;

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Accounts user0 .. user(n-1), a hundred a day from 2000-01-01, each with a
// small hero, written plainly (no store, no syncing).
void makeFixture(const QString& root, int accounts)
{
    for (int k = 0; k < accounts; ++k) {
        const QDate day = QDate(2000, 1, 1).addDays(k / 100);
        const QString id = day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T%1M000")
                                                                          .arg(k % 100, 6, 10, QLatin1Char('0'));
        const QString dir = root + u'/' + id.left(4) + u'/' + id.mid(4, 2) + u'/' + id.mid(6, 2) + u'/' + id.mid(8);
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/userdata.xml"),
                  QStringLiteral("<user userid=\"%1\" username=\"user%2\" password=\"%3\" lastlogin=\"1389537000000\"/>\n")
                      .arg(id)
                      .arg(k)
                      .arg(DIGEST)
                      .toUtf8());
        writeFile(dir + QStringLiteral("/herodata.xml"),
                  QStringLiteral("<hero name=\"Hero %1\" level=\"12\" gold=\"3400\">\n"
                                 "  <stats strength=\"14\" wisdom=\"9\" speed=\"11\"/>\n"
                                 "  <item name=\"Sword\" value=\"120\"/>\n"
                                 "  <item name=\"Shield\" value=\"80\"/>\n"
                                 "</hero>\n")
                      .arg(k)
                      .toUtf8());
    }
}

// cat of every account file, found the way the store finds them.
double catMillis(const QString& root)
{
    const auto start = Clock::now();
    QProcess shell;
    shell.setWorkingDirectory(root);
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("find . -mindepth 5 -maxdepth 5 -name '*data.xml' -print0 "
                                                      "| xargs -0 cat > /dev/null")});
    shell.waitForFinished(-1);
    return millisSince(start);
}

void measure(int accounts, bool compareOpening)
{
    QTemporaryDir root;
    makeFixture(root.path(), accounts);
    Debugger::setBasePath(root.path());
    const std::string size = std::to_string(accounts);

    catMillis(root.path()); // warm the page cache for both readers
    const double cat = catMillis(root.path());
    auto start = Clock::now();
    auto database = std::make_unique<Database>(nullptr, QStringList{});
    const double opening = millisSince(start);
    if (database->getOpeningFailure()) {
        std::fprintf(stderr, "opening failed: %s\n", qPrintable(*database->getOpeningFailure()));
        std::exit(1);
    }
    if (compareOpening) {
        kelvo_bench::figure("store opening with " + size + " accounts", opening, "ms",
                            "cat of the same files", cat);
    }

    // Each operation writes its record with a sync to disk, whose cost
    // varies: the median shows the operation's own cost.
    std::vector<double> samples;
    for (int i = 0; i < OPERATIONS; ++i) {
        const QString name = QStringLiteral("new%1").arg(i);
        start = Clock::now();
        const auto record = database->UserCreate(name, DIGEST, Database::VERSION);
        samples.push_back(millisSince(start) * 1000);
        if (record->equals(QStringLiteral("error")))
            std::exit(1);
    }
    kelvo_bench::figure("UserCreate at " + size + " accounts (median)", kelvo_bench::quantile(samples, 0.5), "us/op");

    const QString proof = SecureHash::createHash(DIGEST, SESSION).value();
    samples.clear();
    for (int i = 0; i < OPERATIONS; ++i) {
        const QString name = QStringLiteral("user%1").arg((i * 7919) % accounts);
        start = Clock::now();
        const auto record = database->UserVerify(name, proof, SESSION, Database::VERSION);
        samples.push_back(millisSince(start) * 1000);
        if (record->equals(QStringLiteral("error")))
            std::exit(1);
    }
    kelvo_bench::figure("UserVerify at " + size + " accounts (median)", kelvo_bench::quantile(samples, 0.5), "us/op");

    // The same login refused for a wrong proof: everything but the write.
    start = Clock::now();
    for (int i = 0; i < REFUSALS; ++i) {
        const auto error = database->UserVerify(QStringLiteral("user%1").arg((i * 7919) % accounts), DIGEST, SESSION,
                                                Database::VERSION);
        if (!error->equals(QStringLiteral("error")))
            std::exit(1);
    }
    kelvo_bench::figure("UserVerify refused (no write) at " + size + " accounts", millisSince(start) * 1000 / REFUSALS,
                        "us/op");

    QStringList names;
    for (int i = 0; i < 1000; ++i)
        names.append(QStringLiteral("user%1").arg((i * 7919) % accounts));
    size_t found = 0;
    for (const QString& name : names) // warm-up
        found += database->findUserNodeByUsername(name) != nullptr;
    found = 0;
    start = Clock::now();
    for (int i = 0; i < LOOKUPS; ++i)
        found += database->findUserNodeByUsername(names[i % 1000]) != nullptr;
    const double lookup = millisSince(start) * 1e6 / LOOKUPS;
    if (found != LOOKUPS)
        std::exit(1);
    kelvo_bench::figure("findUserNodeByUsername at " + size + " accounts", lookup, "ns/op");

    database->close();
    Debugger::setBasePath(std::nullopt);
}

} // namespace

int main()
{
    // The server's own threshold: saved records are logged.
    Debugger::setDebugLevel(Debugger::ERROR);
    measure(1000, false);
    measure(100000, true);
    return 0;
}
