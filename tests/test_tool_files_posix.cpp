// How lwo-weight writes: outputs settled before anything is written, told from inputs by what they
// are, replaced whole and all together, or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    write("linked.csv", "x");
    fs::create_hard_link("linked.csv", "hard.csv");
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
        {"/dev/stdout", Output::Kind::kStandardOutput, "", nullptr},
        {"/dev/fd/987", Output::Kind::kDirect, "", "cannot write /dev/fd/987: Bad file descriptor"},
        // A new file renamed over one of several names would part it from the others.
        {"hard.csv", Output::Kind::kReplaced, "",
            "cannot write hard.csv: it has 2 hard links, and writing it anew would part this name from the "
            "others"},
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
    for (mode_t mode : {0600, 0640, 0755}) {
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

// Standard output and the descriptors the shell opened are written through as they are (a pipe, a
// file opened to append), and compared with the inputs by what they are open on.
TEST_F(ToolFiles, DescriptorsAreWrittenAsTheyAre)
{
    write("in.lwo", "input");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int appended = open("log.csv", O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int input = open("in.lwo", O_WRONLY | O_APPEND);
    ASSERT_GE(appended, 0);
    ASSERT_GE(input, 0);
    ASSERT_EQ(::write(appended, "first\n", 6), 6);
    const std::string to_pipe = "/dev/fd/" + std::to_string(pipe_ends[1]);
    const std::string to_file = "/proc/self/fd/" + std::to_string(appended);
    const std::string to_input = "/dev/fd/" + std::to_string(input);
    const Output pipe_output = lwo_tool::resolve_output(to_pipe);
    const Output file_output = lwo_tool::resolve_output(to_file);
    EXPECT_EQ(pipe_output.kind, Output::Kind::kDirect);
    EXPECT_EQ(pipe_output.descriptor, pipe_ends[1]);
    EXPECT_EQ(file_output.descriptor, appended);
    {
        lwo_tool::OutputSet set;
        set.add(pipe_output, "through the pipe");
        set.add(file_output, "second\n");
        set.write();
    }
    char buffer[64] = "";
    EXPECT_EQ(::read(pipe_ends[0], buffer, sizeof buffer), 16);
    EXPECT_EQ(std::string(buffer, 16), "through the pipe");
    EXPECT_EQ(read("log.csv"), "first\nsecond\n");
    const Output input_output = lwo_tool::resolve_output(to_input);
    EXPECT_EQ(failure_of([&] {
        lwo_tool::check_outputs({{"--csv", &input_output}}, {{"FILE", "in.lwo"}});
    }),
        "--csv " + to_input + " is FILE in.lwo: the tool does not write over its inputs");
    const Output standard = lwo_tool::resolve_output("-");
    const Output dev_stdout = lwo_tool::resolve_output("/dev/stdout");
    EXPECT_EQ(failure_of([&] {
        lwo_tool::check_outputs({{"--a", &standard}, {"--b", &dev_stdout}}, {});
    }),
        "--a - and --b /dev/stdout are one file");
    for (int fd : {pipe_ends[0], pipe_ends[1], appended, input})
        close(fd);
    EXPECT_EQ(read("in.lwo"), "input");
}

// A file or a device that fails keeps every other output from being made or replaced: the files
// wait in their temporaries until the devices are written.
TEST_F(ToolFiles, AFailedDeviceLeavesTheFilesAsTheyWere)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    write("kept.csv", "kept");
    std::string text;
    {
        lwo_tool::OutputSet set;
        set.add(lwo_tool::resolve_output("kept.csv"), "replaced");
        set.add(lwo_tool::resolve_output("new.csv"), "made");
        set.add(lwo_tool::resolve_output("/dev/full"), "bytes");
        text = failure_of([&] { set.write(); });
    }
    EXPECT_EQ(text, "cannot write /dev/full: No space left on device");
    EXPECT_EQ(read("kept.csv"), "kept");
    EXPECT_EQ(listing(), (std::vector<std::string>{"kept.csv"}));
}

// A file is replaced only while it is still the one the run found: one that another program changed
// or replaced meanwhile, or a file made where there was none, stays, and nothing is written.
TEST_F(ToolFiles, AFileChangedMeanwhileIsNotWrittenOver)
{
    const struct {
        const char* name;
        std::function<void()> change;  // what another program does meanwhile; null for nothing
        const char* failure;
    } cases[] = {
        {"nothing", nullptr, "(no failure)"},
        {"appended", [] { std::ofstream("out.csv", std::ios::app) << "more"; },
            "cannot write out.csv: another program changed it while this run worked; no file was written"},
        {"replaced", [] { write("other.csv", "other"), fs::rename("other.csv", "out.csv"); },
            "cannot write out.csv: another program changed it while this run worked; no file was written"},
        {"touched",
            [] {
                struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
                utimensat(AT_FDCWD, "out.csv", times, 0);
            },
            "cannot write out.csv: another program changed it while this run worked; no file was written"},
        {"made", [] { write("new.csv", "made by another"); },
            "cannot write new.csv: another program made it while this run worked; no file was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove("new.csv", ignored);
        write("out.csv", "old");
        const Output out = lwo_tool::resolve_output("out.csv");
        const Output made = lwo_tool::resolve_output("new.csv");
        if (c.change)
            c.change();
        const std::string out_before = read("out.csv");
        const bool new_before = fs::exists("new.csv");
        const std::string new_content = new_before ? read("new.csv") : "";
        {
            lwo_tool::OutputSet set;
            set.add(out, "new out");
            set.add(made, "new made");
            EXPECT_EQ(failure_of([&] { set.write(); }), c.failure);
        }
        if (c.change) {
            EXPECT_EQ(read("out.csv"), out_before);
            EXPECT_EQ(fs::exists("new.csv"), new_before);
            if (new_before) {
                EXPECT_EQ(read("new.csv"), new_content);
            }
        } else {
            EXPECT_EQ(read("out.csv"), "new out");
            EXPECT_EQ(read("new.csv"), "new made");
        }
        for (const std::string& name : listing())
            EXPECT_EQ(name.find(".lwo-weight-"), std::string::npos) << name;
    }
}

// The stamp of a file as read is the one its output is settled with.
TEST_F(ToolFiles, AFileReadHasTheStampItsOutputFinds)
{
    write("in.lwo", "input");
    FILE* file = lwo_tool::open_input("in.lwo");
    lwo_tool::FileStamp stamp;
    ASSERT_TRUE(lwo_tool::file_stamp(file, &stamp));
    fclose(file);
    EXPECT_EQ(stamp, lwo_tool::resolve_output("in.lwo").stamp);
    EXPECT_EQ(stamp.size, 5u);
    std::ofstream("in.lwo", std::ios::app) << "+";
    EXPECT_FALSE(stamp == lwo_tool::resolve_output("in.lwo").stamp);
}

// A temporary tells which file it was for and that the tool made it; a long name is shortened to
// what a folder takes.
TEST_F(ToolFiles, TemporariesAreNamedAfterTheirFile)
{
    const std::string name = lwo_tool::temporary_name("sub/out.lwo");
    const std::string head = "sub/.out.lwo.lwo-weight-";
    ASSERT_EQ(name.size(), head.size() + 6 + 4) << name;
    EXPECT_EQ(name.substr(0, head.size()), head);
    EXPECT_EQ(
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", head.size()),
        head.size() + 6)
        << name;
    EXPECT_EQ(name.substr(head.size() + 6), ".tmp");
    EXPECT_NE(lwo_tool::temporary_name("sub/out.lwo"), name);
    const std::string long_name = lwo_tool::temporary_name(std::string(300, 'n'));
    EXPECT_EQ(lwo_tool::leaf_of(long_name).size(), 255u);
    EXPECT_EQ(long_name.compare(0, 4, "./.n"), 0);
}

// What the user protected is refused before anything is evaluated, as a write would be: a file they
// may not write, a folder they may not make files in (named in the message). Run as the user nobody
// when the tests run as root, whom the permission bits do not stop.
TEST_F(ToolFiles, ProtectedFilesAndFoldersAreRefused)
{
    write("read_only.csv", "kept", 0444);
    fs::create_directory("closed");
    write("closed/inside.csv", "kept", 0644);
    chmod("closed", 0555);
    const struct {
        const char* path;
        const char* failure;
    } cases[] = {
        {"read_only.csv", "cannot write read_only.csv: Permission denied"},
        {"closed/inside.csv",
            "cannot write closed/inside.csv: cannot make files in the folder closed: Permission denied"},
        {"closed/new.csv",
            "cannot write closed/new.csv: cannot make files in the folder closed: Permission denied"},
        {"new.csv", "(no failure)"},
    };
    const bool root = geteuid() == 0;
    if (root) {
        for (const char* path : {".", "read_only.csv", "closed", "closed/inside.csv"})
            ASSERT_EQ(chown(path, 65534, 65534), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            if (root && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            const std::string text = failure_of([&] { lwo_tool::resolve_output(c.path); });
            if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(3);
            _exit(0);
        }
        close(ends[1]);
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(text, c.failure);
    }
    chmod("closed", 0755);
    EXPECT_EQ(read("read_only.csv"), "kept");
    EXPECT_EQ(read("closed/inside.csv"), "kept");
}
