// Loading the module privately: a fresh copy per load that no other user can reach, nothing left
// behind, and no use of a folder someone else made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/module_loader.h"
#include "host_fixture.h"

namespace {

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Points TMPDIR at a fresh folder for the test's life, holding the folder of the name the module
// was once copied into, made beforehand and writable by anyone.
class PrivateLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = getenv("TMPDIR");
        had_tmpdir = old != nullptr;
        if (old)
            old_tmpdir = old;
        folder = work_file("module_load_" + std::to_string(getpid()));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/lwo_weight_refhost").c_str(), 0777), 0);
        chmod((folder + "/lwo_weight_refhost").c_str(), 0777);
        setenv("TMPDIR", folder.c_str(), 1);
    }

    void TearDown() override
    {
        if (had_tmpdir)
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder, old_tmpdir;
    bool had_tmpdir = false;
};

size_t open_descriptors()
{
    return entries("/proc/self/fd").size();
}

}  // namespace

// Two hosts at once each have their own copy, and the shared folder is neither used nor needed.
TEST_F(PrivateLoad, EveryLoadIsAFreshCopyAndLeavesNothing)
{
    {
        refhost::Host first, second;
        ASSERT_TRUE(first.load(module_path())) << first.module.error;
        ASSERT_TRUE(second.load(module_path())) << second.module.error;
        EXPECT_NE(first.module.handle, second.module.handle);
        EXPECT_NE(reinterpret_cast<void*>(first.module.entry), reinterpret_cast<void*>(second.module.entry));
        EXPECT_EQ(first.enter(), 0);
        EXPECT_EQ(second.enter(), 0);
        EXPECT_EQ(entries(folder), std::vector<std::string>{"lwo_weight_refhost"});
    }
    EXPECT_EQ(entries(folder), std::vector<std::string>{"lwo_weight_refhost"});
    EXPECT_TRUE(entries(folder + "/lwo_weight_refhost").empty());
}

// Loading again and again holds no file open once the module is closed.
TEST_F(PrivateLoad, ClosingGivesBackWhatTheCopyHeld)
{
    {
        refhost::Host warm;
        ASSERT_TRUE(warm.start(module_path()));
    }
    const size_t before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        refhost::Host host;
        ASSERT_TRUE(host.start(module_path())) << host.module.error;
    }
    EXPECT_EQ(open_descriptors(), before);
}

// The way taken where there is no anonymous memory file: a private folder, gone once the copy is
// mapped, and a plain failure where none can be made.
TEST_F(PrivateLoad, InAFolderRemovedOnceMapped)
{
    char error[512] = "";
    void* module = module_open_in_folder(module_path().c_str(), error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_EQ(entries(folder), std::vector<std::string>{"lwo_weight_refhost"});
    EXPECT_NE(module_symbol(module, "tolvaneEntry"), nullptr);
    module_close(module);

    setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    EXPECT_EQ(module_open_in_folder(module_path().c_str(), error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("cannot make a private folder for"), std::string::npos) << error;
    EXPECT_EQ(module_open(work_file("no_such_module.tvx").c_str(), error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("cannot open"), std::string::npos) << error;
}
