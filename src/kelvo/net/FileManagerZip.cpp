// FileManager's archive side: zip extraction on libzip.
#include "kelvo/util/FileManager.h"

#include "kelvo/util/Debugger.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>
#include <vector>

namespace libs::kelvo::util {

std::atomic<int64_t> FileManager::bytesExtracted{0};

namespace {

struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct EntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Whether an entry of that name lands inside the destination directory.
bool staysInside(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part == u"..")
            return false;
    }
    return true;
}

} // namespace

bool FileManager::extractZip(const std::optional<QString>& archive, const std::optional<QString>& destination)
{
    bytesExtracted = 0;
    if (!archive || !destination)
        return false;
    if (!fileExists(*destination)) {
        createDirectory(*destination);
        if (!fileExists(*destination))
            return false;
    }
    // libzip takes an empty file for an empty archive; it is no archive at all.
    if (QFileInfo(*archive).size() == 0)
        return false;

    int error = 0;
    const std::unique_ptr<zip_t, ArchiveDiscard> zip(
        zip_open(QFile::encodeName(*archive).constData(), ZIP_RDONLY, &error));
    if (!zip)
        return false;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0)
        return false;

    // Every name is checked before the first byte is written.
    std::vector<QString> names;
    names.reserve(static_cast<size_t>(count));
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        if (!raw)
            return false;
        QString name = QString::fromUtf8(raw);
        if (!staysInside(name))
            return false;
        names.push_back(std::move(name));
    }

    std::vector<char> buffer(static_cast<size_t>(BUFFER_SIZE));
    for (zip_int64_t index = 0; index < count; ++index) {
        const QString& name = names[static_cast<size_t>(index)];
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const QString directory = *destination + QLatin1Char('/') + (slash > 0 ? name.left(slash) : QString());
        if (!fileExists(directory))
            createDirectory(directory); // a failure shows when the file is opened
        if (name.endsWith(QLatin1Char('/')))
            continue;

        const std::unique_ptr<zip_file_t, EntryClose> entry(
            zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
        if (!entry)
            return false;
        QFile out(Debugger::getFullPath(*destination + QLatin1Char('/') + name));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return false;
        for (;;) {
            // Read errors include a damaged entry's checksum, found at its end.
            const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (out.write(buffer.data(), got) != got)
                return false;
            bytesExtracted.fetch_add(got);
        }
        out.close();
        if (out.error() != QFileDevice::NoError)
            return false;
    }
    return true;
}

} // namespace libs::kelvo::util
