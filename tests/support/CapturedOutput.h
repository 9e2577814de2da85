#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kelvo_test {

// Sends the Debugger's output to a temporary file for the guard's lifetime,
// so tests can read back exactly what was written.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written so far.
    QString text() const;
    // Whole lines written so far.
    QStringList lines() const;

private:
    QTemporaryDir dir_;
    QString path_;
};

} // namespace kelvo_test
