/*
 * Redirects the Debugger's output into output.txt in a temporary directory of its own while the
 * object lives, and reads that file back on demand; destruction closes the stream again.
 */
#include "support/CapturedOutput.h"

#include "kelvo/util/Debugger.h"

#include <QFile>

namespace kelvo_test {

using libs::kelvo::util::Debugger;

CapturedOutput::CapturedOutput() : path_(dir_.filePath(QStringLiteral("output.txt")))
{
    Debugger::setOutputStream(path_);
}

CapturedOutput::~CapturedOutput()
{
    Debugger::closeOutputStream();
}

QString CapturedOutput::text() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList CapturedOutput::lines() const
{
    QStringList result = text().split(QLatin1Char('\n'));
    // A trailing newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and "", and
    // only the empty one is dropped; an unreadable or empty file gives no lines.
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace kelvo_test
