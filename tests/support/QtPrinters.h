#pragma once

// Readable GoogleTest failure messages for Qt texts. Included into every test
// source by the build.

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", " : " ") << '"' << list[i].toStdString() << '"';
    *out << " }";
}

inline void PrintTo(const std::optional<QString>& text, std::ostream* out)
{
    if (text)
        PrintTo(*text, out);
    else
        *out << "none";
}
