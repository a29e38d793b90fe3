// Shared set-up for tests that drive the module through the reference host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/ref_host.h"

inline std::string module_path()
{
    return LWO_MODULE_PATH;
}

inline std::string test_data(const std::string& name)
{
    return std::string(LWO_TEST_DATA) + "/" + name;
}

inline std::string work_file(const std::string& name)
{
    return std::string(LWO_TEST_WORK) + "/" + name;
}

// A host with the module loaded and entered.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(module_path())) << host.module.error; }

    // Messages whose text is exactly this.
    int count_messages(const std::string& text) const
    {
        int count = 0;
        for (const auto& message : host.messages)
            count += message.text == text;
        return count;
    }

    refhost::Host host;
};
