// Loading the module privately on Windows: a fresh copy per load in a folder of its own in the
// user's temporary folder, and nothing left once the module is closed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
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

// A process ended at once leaves its copies: the next load removes those of processes that have
// ended, and leaves those of live ones and folders that are not a loader's.
TEST(PrivateLoad, CopiesOfEndedProcessesAreRemovedByTheNextLoad)
{
    const fs::path folder = work_file("module_load_win32_ended");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // No process has an id that is not a multiple of 4; this one's own copies are in use.
    const std::string live = "lwo_weight." + std::to_string(GetCurrentProcessId()) + ".kept";
    for (const std::string& name : {std::string("lwo_weight.4294967293.stale"), live,
             std::string("lwo_weight.notanid"), std::string("lwo_weight_other")}) {
        fs::create_directories(folder / name);
        FILE* file = fopen((folder / name / "copy.tvx").string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fclose(file);
    }
    const char* old = getenv("TMP");
    const std::string old_tmp = old ? old : "";
    _putenv_s("TMP", folder.string().c_str());
    {
        refhost::Host host;
        ASSERT_TRUE(host.load(module_path())) << host.module.error;
        // The stale folder is gone, and this load's copy has a folder named after this process.
        const std::vector<std::string> names = entries(folder);
        EXPECT_EQ(std::count(names.begin(), names.end(), "lwo_weight.4294967293.stale"), 0);
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                      [&](const std::string& name) {
                          return name != live &&
                              name.rfind("lwo_weight." + std::to_string(GetCurrentProcessId()) + ".", 0) == 0;
                      }),
            1);
    }
    std::vector<std::string> names = entries(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{live, "lwo_weight.notanid", "lwo_weight_other"}));
    _putenv_s("TMP", old_tmp.c_str());
}
