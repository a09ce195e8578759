// For a test program that writes temporary files (write_temp_file, temp_dir): they and their
// folder are removed when every test has run. Any number of its files may include this.
#pragma once

#include <gtest/gtest.h>

#include "pe_writer.h"

namespace varbek::test {

class TempFilesEnvironment : public ::testing::Environment {
public:
    void TearDown() override { remove_temp_files(); }
};

// One environment a program, however many of its files include this header.
inline ::testing::Environment* const temp_files_environment =
    ::testing::AddGlobalTestEnvironment(new TempFilesEnvironment);

}  // namespace varbek::test
