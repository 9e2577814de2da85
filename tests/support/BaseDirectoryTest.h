#pragma once

#include "kelvo/util/Debugger.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvo_test {

// Each test of the fixture reads and writes in a fresh base directory with the
// packed switch off; afterwards the file settings and the diagnostics
// threshold are as a test program starts.
class BaseDirectoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        libs::kelvo::util::Debugger::setBasePath(dir_.path());
        libs::kelvo::util::Debugger::setPacked(false);
    }
    void TearDown() override
    {
        libs::kelvo::util::Debugger::setBasePath(std::nullopt);
        libs::kelvo::util::Debugger::setPacked(false);
        libs::kelvo::util::Debugger::setDebugLevel(libs::kelvo::util::Debugger::SILENT);
    }

    QTemporaryDir dir_;
};

} // namespace kelvo_test
