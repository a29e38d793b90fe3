// Test helpers for the host-free reader: fixture files in the work folder, readers over them, and
// the bare record (support/bare_record.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "lwo/lwo.h"
#include "support/bare_record.h"
#include "support/lwo_writer.h"

namespace lwo_test {

// A work file named after the running test and tag, holding bytes.
inline std::string fixture(const Bytes& bytes, const std::string& tag = "")
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name() + tag + ".lwo";
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::string path = work_file(name);
    EXPECT_TRUE(write_file(path, bytes)) << path;
    return path;
}

// A reader over a fixture file, on the heap (the buffer is 64 KiB).
struct OpenReader {
    std::unique_ptr<LwoReader> reader{new LwoReader};

    explicit OpenReader(const std::string& path) { EXPECT_TRUE(reader_open(reader.get(), path.c_str())); }
    ~OpenReader() { reader_close(reader.get()); }
    LwoReader* operator->() { return reader.get(); }
    LwoReader* get() { return reader.get(); }
};

}  // namespace lwo_test
