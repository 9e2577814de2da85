// Store opening with many accounts against reading the same files with cat,
// the cost of account creation, login and lookups at two store sizes, hero
// saving against a plain durable write of the same bytes, and highscore
// reports against a full table.
#include "server/Database.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include "support/Figures.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using libs::kelvo::util::Debugger;
using libs::kelvo::util::SecureHash;
using libs::kelvo::xml::XMLTree;
using tarvik::server::Database;
using Clock = std::chrono::steady_clock;

namespace {

// The stored password of every fixture account and the password given to UserCreate. Logins send a
// proof made from it with SESSION, and sending DIGEST itself as the proof is expected to come back
// as "error".
const QString DIGEST = QStringLiteral("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
const QString SESSION = QStringLiteral("20240101T120000M000");
// OPERATIONS is the number of timed creations and logins at each store size, LOOKUPS the number of
// timed username lookups, and REFUSALS the number of timed refused logins.
constexpr int OPERATIONS = 200;
constexpr int LOOKUPS = 200000;
constexpr int REFUSALS = 20000;

// Callers multiply this by 1000 to get microseconds or by 1e6 to get nanoseconds.
double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Any failure to open the file or any short write ends the process with status 1, so a fixture
// with a missing or truncated file never reaches the store.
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
    // Account k gets day index k / 100 and a six-digit serial k % 100. For k = 250 that is the
    // third day with serial 000050, so the id ends in "T000050M000".
    for (int k = 0; k < accounts; ++k) {
        const QDate day = QDate(2000, 1, 1).addDays(k / 100);
        const QString id = day.toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral("T%1M000").arg(k % 100, 6, 10, QLatin1Char('0'));
        // The id is split into year, month and day directories, then the rest, so every account
        // directory lies four levels below the root and its files lie five levels down.
        const QString dir = root + u'/' + id.left(4) + u'/' + id.mid(4, 2) + u'/' + id.mid(6, 2) + u'/' + id.mid(8);
        QDir().mkpath(dir);
        writeFile(
            dir + QStringLiteral("/userdata.xml"),
            QStringLiteral("<user userid=\"%1\" username=\"user%2\" password=\"%3\" lastlogin=\"1389537000000\"/>\n")
                .arg(id)
                .arg(k)
                .arg(DIGEST)
                .toUtf8());
        // The hero name carries the account number, e.g. "Hero 250".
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
    // The clock starts before the shell is launched, so process startup counts against cat.
    const auto start = Clock::now();
    QProcess shell;
    shell.setWorkingDirectory(root);
    // Depth exactly 5 matches the userdata.xml and herodata.xml of each account. -print0 with
    // xargs -0 passes names through unsplit, and the output goes to /dev/null so only reading is
    // paid for.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("find . -mindepth 5 -maxdepth 5 -name '*data.xml' -print0 "
                                "| xargs -0 cat > /dev/null")});
    // -1 waits with no time limit. The shell's exit status is not checked.
    shell.waitForFinished(-1);
    return millisSince(start);
}

void measure(int accounts, bool compareOpening)
{
    // The directory and everything written below it are removed when root goes out of scope at the
    // end of the function.
    QTemporaryDir root;
    makeFixture(root.path(), accounts);
    // Must come before the Database constructor below, which is given no path of its own. It is
    // reset to nullopt at the end.
    Debugger::setBasePath(root.path());
    const std::string size = std::to_string(accounts);

    // This first run's time is thrown away.
    catMillis(root.path()); // warm the page cache for both readers
    const double cat = catMillis(root.path());
    auto start = Clock::now();
    // Only construction is timed. A failed opening is reported after the clock stops and ends the
    // process.
    auto database = std::make_unique<Database>(nullptr, QStringList{});
    const double opening = millisSince(start);
    if (database->getOpeningFailure()) {
        std::fprintf(stderr, "opening failed: %s\n", qPrintable(*database->getOpeningFailure()));
        std::exit(1);
    }
    // main passes true only for the 100000-account run, so the 1000-account opening is never
    // reported.
    if (compareOpening) {
        kelvo_bench::figure("store opening with " + size + " accounts", opening, "ms", "cat of the same files", cat);
    }

    // Each operation writes its record with a sync to disk, whose cost
    // varies: the median shows the operation's own cost.
    std::vector<double> samples;
    // The names new0 .. new199 differ from every fixture name user0 .. user(n-1). Samples are kept
    // in microseconds, and an "error" record ends the process.
    for (int i = 0; i < OPERATIONS; ++i) {
        const QString name = QStringLiteral("new%1").arg(i);
        start = Clock::now();
        const auto record = database->UserCreate(name, DIGEST, Database::VERSION);
        samples.push_back(millisSince(start) * 1000);
        if (record->equals(QStringLiteral("error")))
            std::exit(1);
    }
    // A quantile of 0.5 gives the median.
    kelvo_bench::figure("UserCreate at " + size + " accounts (median)", kelvo_bench::quantile(samples, 0.5), "us/op");

    // The proof is computed once, outside every timed loop.
    const QString proof = SecureHash::createHash(DIGEST, SESSION).value();
    samples.clear();
    for (int i = 0; i < OPERATIONS; ++i) {
        // 7919 shares no factor with 1000 or 100000, so logins spread over the accounts. For
        // example, i = 1 with 1000 accounts gives 7919 % 1000 = 919, which is user919.
        const QString name = QStringLiteral("user%1").arg((i * 7919) % accounts);
        start = Clock::now();
        // A valid proof must not give an "error" record.
        const auto record = database->UserVerify(name, proof, SESSION, Database::VERSION);
        samples.push_back(millisSince(start) * 1000);
        if (record->equals(QStringLiteral("error")))
            std::exit(1);
    }
    kelvo_bench::figure("UserVerify at " + size + " accounts (median)", kelvo_bench::quantile(samples, 0.5), "us/op");

    // The same login refused for a wrong proof: everything but the write.
    start = Clock::now();
    // Building the name is inside the timed loop. The largest product, 19999 * 7919 = 158,376,081,
    // fits in an int.
    for (int i = 0; i < REFUSALS; ++i) {
        const auto error = database->UserVerify(QStringLiteral("user%1").arg((i * 7919) % accounts), DIGEST, SESSION,
                                                Database::VERSION);
        // A refusal that is not "error" ends the process.
        if (!error->equals(QStringLiteral("error")))
            std::exit(1);
    }
    // Milliseconds times 1000 divided by REFUSALS gives microseconds per refusal.
    kelvo_bench::figure("UserVerify refused (no write) at " + size + " accounts", millisSince(start) * 1000 / REFUSALS,
                        "us/op");

    // The names are built before timing. Since 7919 is coprime to both sizes, all 1000 names are
    // different.
    QStringList names;
    for (int i = 0; i < 1000; ++i)
        names.append(QStringLiteral("user%1").arg((i * 7919) % accounts));
    size_t found = 0;
    // A single untimed pass over the 1000 names warms the lookups before the timed loop.
    for (const QString& name : names) // warm-up
        found += database->findUserNodeByUsername(name) != nullptr;
    found = 0;
    start = Clock::now();
    // names[i % 1000] cycles through the 1000 names 200 times.
    for (int i = 0; i < LOOKUPS; ++i)
        found += database->findUserNodeByUsername(names[i % 1000]) != nullptr;
    // Milliseconds times 1e6 divided by LOOKUPS gives nanoseconds per lookup.
    const double lookup = millisSince(start) * 1e6 / LOOKUPS;
    // Every name is a fixture account, so each lookup must find a node. Any miss ends the process.
    if (found != LOOKUPS)
        std::exit(1);
    kelvo_bench::figure("findUserNodeByUsername at " + size + " accounts", lookup, "ns/op");

    // The store is closed before the base path is cleared and before the temporary directory is
    // removed.
    database->close();
    Debugger::setBasePath(std::nullopt);
}

// The baseline of every durable replacement: write a temporary file, sync
// it, rename it over the target.
bool plainReplace(const QByteArray& target, const QByteArray& bytes)
{
    // The temporary file sits beside the target, so the rename stays on one filesystem. The
    // directory itself is not synced.
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // fsync runs only after a complete write.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    // close always runs. rename runs only when both the write and the close succeeded.
    return ::close(fd) == 0 && written && ::rename(temporary.constData(), target.constData()) == 0;
}

// Median microseconds of `rounds` calls of the operation.
template <typename Operation>
double medianMicros(int rounds, Operation&& operation)
{
    // The operation receives the round index. A false return ends the process.
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!operation(i))
            std::exit(1);
        samples.push_back(millisSince(start) * 1000);
    }
    return kelvo_bench::quantile(samples, 0.5);
}

// A hero document of about four kilobytes, as clients send them.
QString heroText()
{
    // Item lines are added until the text reaches 4016 characters, then the closing tag is
    // appended. The text is all ASCII, so the result is a little under 4096 bytes.
    QString text = QStringLiteral("<hero name=\"Arn\" level=\"20\" gold=\"123456\">\n");
    for (int i = 0; text.size() < 4096 - 80; ++i)
        text += QStringLiteral("  <item name=\"Item %1\" value=\"%2\" slot=\"%3\"/>\n").arg(i).arg(i * 37).arg(i % 9);
    text += QStringLiteral("</hero>\n");
    return text;
}

void measureHeroesAndScores()
{
    constexpr int SAVES = 300;
    constexpr int REPORTS = 300;
    constexpr int REFUSED = 100000;
    QTemporaryDir root;
    Debugger::setBasePath(root.path());
    // A single account, Ann, owns the one hero that every save rewrites.
    auto database = std::make_unique<Database>(nullptr, QStringList{});
    const auto record = database->UserCreate(QStringLiteral("Ann"), DIGEST, Database::VERSION);
    const XMLTree hero(heroText());
    const auto entry = database->HeroCreate(record.get(), &hero);
    if (database->getOpeningFailure() || entry->equals(QStringLiteral("error")))
        std::exit(1);

    // These are the same bytes the plain baseline writes, and their size goes into the figure
    // name.
    const QByteArray heroBytes = hero.toString().toLocal8Bit();
    const QByteArray plainHero = (root.path() + QStringLiteral("/plain-hero.xml")).toLocal8Bit();
    double plain = medianMicros(SAVES, [&](int) { return plainReplace(plainHero, heroBytes); });
    // The result of HeroSave is negated because the code treats a true return as failure.
    double save = medianMicros(SAVES, [&](int) { return !database->HeroSave(record.get(), entry.get(), &hero); });
    // Twice, so that neither side gets the colder disk alone.
    plain = std::min(plain, medianMicros(SAVES, [&](int) { return plainReplace(plainHero, heroBytes); }));
    save =
        std::min(save, medianMicros(SAVES, [&](int) { return !database->HeroSave(record.get(), entry.get(), &hero); }));
    // Median microseconds become a rate. A median of 2000 us gives 1e6 / 2000 = 500 saves/s.
    kelvo_bench::figure("HeroSave of a " + std::to_string(heroBytes.size()) + "-byte hero (median)", 1e6 / save,
                        "saves/s", "write+fsync+rename of the same bytes", 1e6 / plain);

    // A full table whose values fall from 1e6; each report below beats the
    // one before, so it enters near the middle and the table is rewritten.
    for (int i = 0; i < Database::HIGHSCORES; ++i) {
        // Entry i gets 1,000,000 - 1000 * i: entry 0 gets 1,000,000 and entry 1 gets 999,000. A
        // true return ends the process.
        if (database->HighscoreAdd(record.get(), QStringLiteral("Hero %1").arg(i), 1000000 - 1000 * i, i % 2, false))
            std::exit(1);
    }
    // The table text as it stands before any report is the baseline's content.
    const QByteArray tableBytes = database->HighscoreList().toLocal8Bit();
    const QByteArray plainTable = (root.path() + QStringLiteral("/plain-scores.xml")).toLocal8Bit();
    int reported = 0;
    // The counter persists across both timed passes, so the values run from 950,001 to 950,600.
    // All of them stay below the 951,000 of entry 49 and above 950,000.
    const auto reportOne = [&](int) {
        ++reported;
        return !database->HighscoreAdd(record.get(), QStringLiteral("New %1").arg(reported), 950000 + reported, false,
                                       false);
    };
    // The table baseline and the reports alternate in the same order as the hero saves, with the
    // lower median of each side kept.
    double plainScores = medianMicros(REPORTS, [&](int) { return plainReplace(plainTable, tableBytes); });
    double report = medianMicros(REPORTS, reportOne);
    plainScores =
        std::min(plainScores, medianMicros(REPORTS, [&](int) { return plainReplace(plainTable, tableBytes); }));
    report = std::min(report, medianMicros(REPORTS, reportOne));
    kelvo_bench::figure("HighscoreAdd into a full table (median)", report, "us/op",
                        "write+fsync+rename of the table text", plainScores);

    // A value of 5 is below every entry. Any true return ends the process.
    const auto start = Clock::now();
    for (int i = 0; i < REFUSED; ++i) {
        if (database->HighscoreAdd(record.get(), QStringLiteral("Low"), 5, false, false))
            std::exit(1);
    }
    // Milliseconds times 1e6 divided by REFUSED gives nanoseconds per refused report.
    kelvo_bench::figure("HighscoreAdd refused by a full table", millisSince(start) * 1e6 / REFUSED, "ns/op");

    // The store is closed before the base path is reset, as in measure.
    database->close();
    Debugger::setBasePath(std::nullopt);
}

} // namespace

// Each measurement opens a fresh store in its own temporary directory. The small store runs before
// the large one, and only the large one reports its opening.
int main()
{
    // The server's own threshold: saved records are logged.
    Debugger::setDebugLevel(Debugger::ERROR);
    measureHeroesAndScores();
    measure(1000, false);
    measure(100000, true);
    return 0;
}
