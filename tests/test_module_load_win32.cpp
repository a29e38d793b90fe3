// Loading the module privately on Windows: a fresh copy per load in a folder of its own in the
// user's temporary folder, and nothing left once the module is closed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(PrivateLoad, EveryLoadIsAFreshCopyInItsOwnFolderRemovedOnClose)
{
    // GetTempPath takes TMP first.
    const fs::path folder = work_file("module_load_win32");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder / "lwo_weight_refhost");
    const char* old = getenv("TMP");
    const std::string old_tmp = old ? old : "";
    _putenv_s("TMP", folder.string().c_str());
    {
        refhost::Host first, second;
        ASSERT_TRUE(first.load(module_path())) << first.module.error;
        ASSERT_TRUE(second.load(module_path())) << second.module.error;
        EXPECT_NE(first.module.handle, second.module.handle);
        EXPECT_EQ(first.enter(), 0);
        EXPECT_EQ(second.enter(), 0);
        // The folder of the old fixed name is not used; each copy has a folder of its own.
        EXPECT_TRUE(entries(folder / "lwo_weight_refhost").empty());
        EXPECT_EQ(entries(folder).size(), 3u);
    }
    EXPECT_EQ(entries(folder), std::vector<std::string>{"lwo_weight_refhost"});
    _putenv_s("TMP", old_tmp.c_str());
}
