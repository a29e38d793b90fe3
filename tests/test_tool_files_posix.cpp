// How lwo-weight writes: outputs settled before anything is written, told from inputs by what they
// are, replaced whole and all together, or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tools/files.h"
#include "tools/tool.h"

namespace fs = std::filesystem;
using lwo_tool::Output;

namespace {

// A fresh folder per test, the current folder while the test runs.
class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = work_file(std::string("tool_files_") + test->name());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        previous = fs::current_path();
        fs::current_path(folder);
    }

    void TearDown() override { fs::current_path(previous); }

    static void write(const std::string& path, const std::string& text, mode_t mode = 0644)
    {
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::vector<std::string> listing()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string failure_of(const std::function<void()>& run)
    {
        try {
            run();
        } catch (const lwo_tool::Failure& failure) {
            return failure.text;
        }
        return "(no failure)";
    }

    std::string folder;
    fs::path previous;
};

}  // namespace

TEST_F(ToolFiles, ResolvesWhatEachPathIs)
{
    write("file.csv", "x");
    fs::create_directory("dir");
    fs::create_symlink("file.csv", "link.csv");
    fs::create_symlink("dir/../chain.csv", "chain_link.csv");
    fs::create_symlink("link.csv", "chain.csv");
    fs::create_symlink("new.csv", "dangling.csv");
    fs::create_symlink("loop_b", "loop_a");
    fs::create_symlink("loop_a", "loop_b");
    const struct {
        const char* path;
        Output::Kind kind;
        const char* file;  // what is written
        const char* failure;  // when it cannot be an output
    } cases[] = {
        {"-", Output::Kind::kStandardOutput, "", nullptr},
        {"missing.csv", Output::Kind::kCreated, "missing.csv", nullptr},
        {"file.csv", Output::Kind::kReplaced, "file.csv", nullptr},
        {"link.csv", Output::Kind::kReplaced, "file.csv", nullptr},  // written through
        {"chain_link.csv", Output::Kind::kReplaced, "file.csv", nullptr},
        {"dangling.csv", Output::Kind::kCreated, "new.csv", nullptr},
        {"/dev/null", Output::Kind::kDirect, "/dev/null", nullptr},
        {"dir", Output::Kind::kCreated, "", "cannot write dir: Is a directory"},
        {"dir/", Output::Kind::kCreated, "", "cannot write dir/: Is a directory"},
        {"nowhere/x.csv", Output::Kind::kCreated, "",
            "cannot write nowhere/x.csv: No such file or directory"},
        {"file.csv/x.csv", Output::Kind::kCreated, "", "cannot write file.csv/x.csv: Not a directory"},
        {"loop_a", Output::Kind::kCreated, "", "cannot write loop_a: Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.failure) {
            EXPECT_EQ(failure_of([&] { lwo_tool::resolve_output(c.path); }), c.failure);
            continue;
        }
        const Output output = lwo_tool::resolve_output(c.path);
        EXPECT_EQ(output.kind, c.kind);
        EXPECT_EQ(output.path, c.path);
        if (c.kind != Output::Kind::kStandardOutput) {
            EXPECT_EQ(
                fs::weakly_canonical(fs::absolute(output.file)), fs::weakly_canonical(fs::absolute(c.file)))
                << output.file;
        }
    }
}

// Inputs and outputs are one file when they are, by identity: a hard link, a symbolic link, another
// spelling, a file still to be made named twice. Different files are not confused.
TEST_F(ToolFiles, TellsInputsFromOutputsByIdentity)
{
    write("in.lwo", "input");
    write("other.lwo", "other");
    fs::create_directory("sub");
    fs::create_hard_link("in.lwo", "hard.lwo");
    fs::create_symlink("in.lwo", "soft.lwo");
    const std::vector<std::pair<std::string, std::string>> inputs = {{"FILE", "in.lwo"}};
    const struct {
        std::vector<std::string> outputs;
        const char* failure;  // null when they may be written
    } cases[] = {
        {{"out.csv"}, nullptr},
        {{"other.lwo"}, nullptr},
        {{"out.csv", "out.png"}, nullptr},
        {{"-", "out.png"}, nullptr},
        {{"in.lwo"}, "--a in.lwo is FILE in.lwo: the tool does not write over its inputs"},
        {{"hard.lwo"}, "--a hard.lwo is FILE in.lwo: the tool does not write over its inputs"},
        {{"soft.lwo"}, "--a soft.lwo is FILE in.lwo: the tool does not write over its inputs"},
        {{"sub/../in.lwo"}, "--a sub/../in.lwo is FILE in.lwo: the tool does not write over its inputs"},
        {{"new.csv", "./sub/../new.csv"}, "--a new.csv and --b ./sub/../new.csv are one file"},
        {{"other.lwo", "other.lwo"}, "--a other.lwo and --b other.lwo are one file"},
        {{"-", "-"}, "--a - and --b - are one file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs[0]);
        std::vector<Output> outputs;
        for (const std::string& path : c.outputs)
            outputs.push_back(lwo_tool::resolve_output(path));
        std::vector<std::pair<std::string, const Output*>> named;
        for (size_t i = 0; i < outputs.size(); ++i)
            named.emplace_back(i == 0 ? "--a" : "--b", &outputs[i]);
        EXPECT_EQ(failure_of([&] { lwo_tool::check_outputs(named, inputs); }),
            c.failure ? c.failure : "(no failure)");
    }
}

// A replaced file keeps its permission bits; a new one gets those the umask leaves.
TEST_F(ToolFiles, ReplacesWholeKeepingPermissionBits)
{
    for (mode_t mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(mode);
        write("kept.csv", "old", mode);
        lwo_tool::OutputSet set;
        set.add(lwo_tool::resolve_output("kept.csv"), "new bytes");
        set.write();
        struct stat info;
        ASSERT_EQ(stat("kept.csv", &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(read("kept.csv"), "new bytes");
    }
    const mode_t mask = umask(027);
    lwo_tool::OutputSet set;
    set.add(lwo_tool::resolve_output("made.csv"), "made");
    set.write();
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat("made.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"kept.csv", "made.csv"}));
}

// A write that fails half way (here at the file size limit) leaves every file as it was, the one
// staged before it too, and no temporary.
TEST_F(ToolFiles, AFailedWriteLeavesEveryFileAsItWas)
{
    write("first.csv", "first, old");
    write("second.csv", "second, old");
    const Output first = lwo_tool::resolve_output("first.csv");
    const Output second = lwo_tool::resolve_output("second.csv");
    const Output third = lwo_tool::resolve_output("third.csv");
    struct rlimit limit, old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    limit = old_limit;
    limit.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string text;
    {
        lwo_tool::OutputSet set;
        set.add(first, "first, new");
        set.add(second, std::string(1 << 20, 'x'));
        set.add(third, "third");
        text = failure_of([&] { set.write(); });
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(text, "cannot write second.csv: File too large");
    EXPECT_EQ(read("first.csv"), "first, old");
    EXPECT_EQ(read("second.csv"), "second, old");
    EXPECT_EQ(listing(), (std::vector<std::string>{"first.csv", "second.csv"}));
}

// A device is written as it is, never replaced by a file, and its failure is the system's.
TEST_F(ToolFiles, DevicesAreWrittenDirectly)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    lwo_tool::OutputSet set;
    set.add(lwo_tool::resolve_output("/dev/full"), "bytes");
    EXPECT_EQ(failure_of([&] { set.write(); }), "cannot write /dev/full: No space left on device");
    struct stat info;
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(ToolFiles, InputsAreRegularFilesOnly)
{
    write("in.lwo", "x");
    fs::create_directory("dir");
    const struct {
        const char* path;
        const char* failure;
    } cases[] = {
        {"in.lwo", "(no failure)"},
        {"dir", "cannot open dir: it is a directory"},
        {"/dev/null", "cannot open /dev/null: it is not a regular file"},
        {"missing.lwo", "cannot open missing.lwo: No such file or directory"},
        {"", "cannot open : No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure_of([&] { fclose(lwo_tool::open_input(c.path)); }), c.failure);
    }
}
