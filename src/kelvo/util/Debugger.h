#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdio>
#include <exception>
#include <optional>

namespace libs::kelvo::util {

// The library's leveled diagnostics output, and the two process-wide file
// settings (base path, packed resources) that every file access reads.
// A static utility: all state is process-wide. Every operation may be called
// from any thread; each line is written whole.
class Debugger {
public:
    static constexpr int SILENT = 0;
    static constexpr int FLOOD = 1;
    static constexpr int DEBUG = 2;
    static constexpr int ERROR = 3;
    static constexpr int FIRST = 0;
    static constexpr int LAST = 3;

    Debugger() = delete;

    // Values outside FIRST..LAST are ignored.
    static void setDebugLevel(int level);
    static int getDebugLevel();

    // Whether a message of `level` is written: the threshold is not SILENT
    // and at most `level`.
    static bool passes(int level);
    // Written when passes(level).
    static void println(const QString& text, int level);
    static void println(const std::optional<QString>& text, int level);
    static void print(const QString& text, int level);
    static void print(const std::optional<QString>& text, int level);
    // The level-less forms write only at threshold ERROR.
    static void println(const QString& text);
    static void println(const std::optional<QString>& text);
    static void print(const QString& text);
    static void print(const std::optional<QString>& text);

    // Objects are written by their text form.
    template <typename T>
    requires requires(const T& o)
    {
        {
            o.toString()
            } -> std::convertible_to<QString>;
    }
    static void println(const T& object, int level) { println(QString(object.toString()), level); }
    template <typename T>
    requires requires(const T& o)
    {
        {
            o.toString()
            } -> std::convertible_to<QString>;
    }
    static void println(const T& object) { println(QString(object.toString())); }

    // The failure's description line (its type and message), ended by a line end.
    static void printStackTrace(const std::exception& failure, int level);
    static void printStackTrace(const std::exception& failure);
    static QString describe(const std::exception& failure);
    // Runs `work` so that what it throws goes no further: it is written at
    // `level` as whatFailed() + " failed: " + its description (" failed."
    // when it is no std::exception). False when it threw. whatFailed() is
    // called only then, so naming the work costs nothing on the way through.
    template <typename Name, typename Work>
    static bool guarded(int level, Name&& whatFailed, Work&& work)
    {
        try {
            work();
            return true;
        } catch (const std::exception& failure) {
            println(whatFailed() + QStringLiteral(" failed: ") + describe(failure), level);
        } catch (...) {
            println(whatFailed() + QStringLiteral(" failed."), level);
        }
        return false;
    }

    static void setPacked(bool packed);
    static bool isPacked();

    // A given, non-empty path without a trailing "/" is stored with one.
    static void setBasePath(const std::optional<QString>& path);
    // The stored base path, or the empty text.
    static QString getBasePath();
    static QString getFullPath(const QString& name);

    // Sends further output to the file (created or emptied); a file that
    // cannot be opened leaves the output on standard output. The change is
    // one step against other changes and writes: the old file is closed
    // whichever thread changes it, and a line written meanwhile goes whole
    // to the old file or to the new one.
    static void setOutputStream(const std::optional<QString>& fileName);
    static void closeOutputStream();
    static std::FILE* getOutputStream();

    // Drawing-layer switches of a command line, whole words: "-opengl" asks
    // Qt for desktop OpenGL, "-xrender" for its own raster engine (Qt has no
    // XRender pipeline). "-trace" is accepted and does nothing: Qt keeps no
    // count of drawing primitives to write out. Other words are ignored.
    // Main thread, before the application object exists.
    static void checkArguments(const std::optional<QStringList>& words);

private:
    static void write(const QString& text, bool lineEnd);
};

} // namespace libs::kelvo::util
