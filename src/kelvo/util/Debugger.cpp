/*
 * Process-wide debug output: an atomic level threshold, an atomic packed flag, a base path under
 * its own mutex and an output file under outMutex. The print and println overloads filter by level
 * and then call write(), which sends UTF-8 bytes under the lock and flushes at once. Overloads
 * that take a level pass through passes(); the ones without a level pass whenever the threshold is
 * at least ERROR. Absent optional text is written as "null".
 */
#include "kelvo/util/Debugger.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace libs::kelvo::util {

namespace {

std::atomic<int> debugLevel{Debugger::SILENT};
std::atomic<bool> packed{false};

std::mutex basePathMutex;
std::optional<QString> basePath;

// Guards `out` and every write to it, so lines of different threads never mix.
std::mutex outMutex;
std::FILE* out = stdout;

QString demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which is freed with std::free. On failure the
    // mangled name is used as it stands.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && text ? text.get() : name);
}

} // namespace

void Debugger::setDebugLevel(int level)
{
    // Out-of-range levels are ignored, so the threshold keeps its earlier value.
    if (level >= FIRST && level <= LAST)
        debugLevel.store(level, std::memory_order_relaxed);
}

int Debugger::getDebugLevel()
{
    return debugLevel.load(std::memory_order_relaxed);
}

bool Debugger::passes(int level)
{
    const int threshold = getDebugLevel();
    // A message passes when its level is at least the threshold. With threshold 3, levels 3 and up
    // are written; a SILENT threshold writes nothing.
    return threshold > SILENT && threshold <= level;
}

void Debugger::write(const QString& text, bool lineEnd)
{
    // The encoding is done before taking the lock, so the lock covers only the write itself.
    QByteArray bytes = text.toUtf8();
    if (lineEnd)
        bytes.append('\n');
    std::lock_guard lock(outMutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    // Each write is flushed at once, so the output is visible before the next write.
    std::fflush(out);
}

void Debugger::println(const QString& text, int level)
{
    if (passes(level))
        write(text, true);
}

void Debugger::println(const std::optional<QString>& text, int level)
{
    println(text.value_or(QStringLiteral("null")), level);
}

void Debugger::print(const QString& text, int level)
{
    if (passes(level))
        write(text, false);
}

void Debugger::print(const std::optional<QString>& text, int level)
{
    print(text.value_or(QStringLiteral("null")), level);
}

void Debugger::println(const QString& text)
{
    // This rule differs from passes(): the message's own level plays no part, only whether the
    // threshold is at least ERROR.
    if (getDebugLevel() >= ERROR)
        write(text, true);
}

void Debugger::println(const std::optional<QString>& text)
{
    println(text.value_or(QStringLiteral("null")));
}

void Debugger::print(const QString& text)
{
    if (getDebugLevel() >= ERROR)
        write(text, false);
}

void Debugger::print(const std::optional<QString>& text)
{
    print(text.value_or(QStringLiteral("null")));
}

QString Debugger::describe(const std::exception& failure)
{
    // The text is the demangled dynamic type, then ": ", then what(), for example
    // "std::runtime_error: bad input".
    return demangled(typeid(failure).name()) + QStringLiteral(": ") + QString::fromUtf8(failure.what());
}

// C++ failures carry no call stack, so the trace is the description line alone.
void Debugger::printStackTrace(const std::exception& failure, int level)
{
    // Anything thrown while building or writing the text is swallowed, so a report of one failure
    // never raises another.
    try {
        print(describe(failure) + QLatin1Char('\n'), level);
    } catch (...) {}
}

void Debugger::printStackTrace(const std::exception& failure)
{
    try {
        println(describe(failure));
    } catch (...) {}
}

void Debugger::setPacked(bool flag)
{
    packed.store(flag, std::memory_order_relaxed);
}

bool Debugger::isPacked()
{
    return packed.load(std::memory_order_relaxed);
}

void Debugger::setBasePath(const std::optional<QString>& path)
{
    std::lock_guard lock(basePathMutex);
    // A missing trailing slash is added, so "logs" becomes "logs/" and getFullPath("a.txt") gives
    // "logs/a.txt". Empty and absent paths are stored as they are.
    if (path && !path->isEmpty() && !path->endsWith(QLatin1Char('/')))
        basePath = *path + QLatin1Char('/');
    else
        basePath = path;
}

QString Debugger::getBasePath()
{
    std::lock_guard lock(basePathMutex);
    // With no base path set, full paths are the bare names.
    return basePath.value_or(QString());
}

QString Debugger::getFullPath(const QString& name)
{
    return getBasePath() + name;
}

// One step under the lock: a change racing another closes what the other
// opened, and a line written meanwhile goes to the old file or the new one.
void Debugger::setOutputStream(const std::optional<QString>& fileName)
{
    // The name is encoded before taking the lock, so the lock covers only the file swap.
    const QByteArray name = fileName ? QFile::encodeName(*fileName) : QByteArray();
    std::lock_guard lock(outMutex);
    // stdout is never closed, only files this class opened.
    if (out != stdout)
        std::fclose(out);
    // Resetting to stdout first means that absent input, or a file that fails to open, leaves the
    // output on stdout.
    out = stdout;
    if (!fileName)
        return;
    // "w" truncates; "e" is the glibc flag that sets close-on-exec.
    if (std::FILE* file = std::fopen(name.constData(), "we"))
        out = file;
}

void Debugger::closeOutputStream()
{
    std::lock_guard lock(outMutex);
    if (out != stdout)
        std::fclose(out);
    out = stdout;
}

std::FILE* Debugger::getOutputStream()
{
    std::lock_guard lock(outMutex);
    return out;
}

// Qt chooses its drawing pipeline through application attributes, which take
// effect only before the application object exists.
void Debugger::checkArguments(const std::optional<QStringList>& words)
{
    // An absent argument list changes nothing.
    if (!words)
        return;
    for (const QString& word : *words) {
        if (word == QLatin1String("-opengl")) {
            // -opengl asks for the desktop OpenGL pipeline and turns off the software one.
            QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, false);
            QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
        } else if (word == QLatin1String("-xrender")) {
            // Qt's own raster engine stands in for the X server's rendering.
            QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, false);
        }
    }
}

} // namespace libs::kelvo::util
