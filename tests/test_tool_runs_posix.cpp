// lwo-weight run as a process and disturbed as a user would disturb it: SIGINT, SIGTERM and SIGHUP
// at every phase of a run and at moments spread over a long one, two runs editing one file at once,
// and the progress of a long transfer on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "support/lwo_writer.h"

namespace fs = std::filesystem;
using namespace lwo_test;

namespace {

// What a folder holds: each entry's name and bytes (a FIFO as "fifo").
std::map<std::string, std::string> contents(const std::string& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_fifo()) {
            found[name] = "fifo";
            continue;
        }
        const Bytes bytes = read_file(entry.path().string());
        found[name] = std::string(bytes.begin(), bytes.end());
    }
    return found;
}

std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".lwo-weight-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// The tool running in folder, its standard input a pipe (which a pause waits on), its stderr read
// here; standard output goes to a file beside the folder.
struct Process {
    pid_t pid = -1;
    int input = -1;
    int errors = -1;
    std::string err;
    int status = -1;

    Process(const std::string& folder, const std::vector<std::string>& args, const std::string& pause = "")
    {
        int in[2], err_pipe[2];
        if (pipe(in) != 0 || pipe(err_pipe) != 0)
            return;
        const std::string out_file = folder + ".stdout";
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            for (int fd : {in[0], in[1], err_pipe[0], err_pipe[1], out})
                close(fd);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            if (pause.empty())
                unsetenv("LWO_WEIGHT_TEST_PAUSE");
            else
                setenv("LWO_WEIGHT_TEST_PAUSE", pause.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(LWO_TOOL)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(LWO_TOOL, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(err_pipe[1]);
        input = in[1];
        errors = err_pipe[0];
    }

    // Reads stderr until it holds text; false when the run ends first or a minute goes by.
    bool wait_for(const std::string& text)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (err.find(text) == std::string::npos) {
            pollfd readable{errors, POLLIN, 0};
            if (std::chrono::steady_clock::now() > limit || poll(&readable, 1, 1000) < 0)
                return false;
            if (readable.revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(errors, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            err.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    void resume() const
    {
        if (write(input, "\n", 1) != 1)
            ADD_FAILURE() << "cannot resume the run";
    }

    // Waits for the run to end: the exit status, or 1000 + the signal that ended it. A run paused
    // and then interrupted must end by itself: its input stays open (a pause still waits) until its
    // stderr closes, or a minute has gone by.
    int finish(bool interrupted = false)
    {
        if (!interrupted)
            close(input);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            pollfd readable{errors, POLLIN, 0};
            if (std::chrono::steady_clock::now() > limit || poll(&readable, 1, 1000) < 0)
                break;
            if (readable.revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(errors, buffer, sizeof buffer);
            if (n <= 0)
                break;
            err.append(buffer, static_cast<size_t>(n));
        }
        if (interrupted)
            close(input);
        close(errors);
        int raw = 0;
        waitpid(pid, &raw, 0);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
        return status;
    }
};

// Points on a grid of n x n in the XZ plane, at height y.
std::vector<Point> grid(int n, float y)
{
    std::vector<Point> points;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            points.push_back({i / float(n - 1) - 0.5f, y, j / float(n - 1) - 0.5f});
    return points;
}

// Under the sanitizers the blend is some fifteen times slower: the grids' sides are halved there (a
// sixteenth of the pairs), so that a long run still takes a moment, and no more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSide = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSide = 2;
#else
constexpr int kSide = 1;
#endif
#else
constexpr int kSide = 1;
#endif

// A source of spots x spots points with the maps A and B, and a target of targets x targets points
// without maps, for transfers that take a moment.
void write_large_pair(const std::string& folder, int spots, int targets)
{
    const std::vector<Point> spot_points = grid(spots, 0.0f);
    std::vector<std::pair<uint32_t, float>> a, b;
    for (uint32_t i = 0; i < spot_points.size(); ++i) {
        a.emplace_back(i, spot_points[i].x + 0.5f);
        b.emplace_back(i, spot_points[i].z + 0.5f);
    }
    ASSERT_TRUE(write_file(
        folder + "/src.lwo", form({layr("Source"), pnts(spot_points), wght("A", a), wght("B", b)})));
    ASSERT_TRUE(write_file(folder + "/big.lwo", form({layr("Target"), pnts(grid(targets, 0.1f))})));
}

class ToolRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = work_file(std::string("tool_runs_") + test->name());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
    }

    // The examples and an existing output, fresh.
    void fill() const
    {
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
        fs::copy_file(std::string(LWO_EXAMPLES) + "/plane.lwo", folder + "/p.lwo");
        fs::copy_file(std::string(LWO_EXAMPLES) + "/sphere.lwo", folder + "/s.lwo");
        std::ofstream(folder + "/kept.png") << "kept";
    }

    // The names of the weight maps `info` lists for path.
    std::string maps_of(const std::string& path) const
    {
        Process info(folder, {"info", path});
        EXPECT_EQ(info.finish(), 0) << info.err;
        const Bytes out = read_file(folder + ".stdout");
        std::string names;
        const std::string text(out.begin(), out.end());
        const std::string mark = "WeightMap ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            at += mark.size();
            names += (names.empty() ? "" : ",") + text.substr(at, text.find(':', at) - at);
        }
        return names;
    }

    std::string folder;
};

}  // namespace

// A signal at each phase ends the run with 128 + its number and one line saying what was going on;
// every temporary goes, and every file is as it was. Once the files are being renamed into place,
// the renaming completes and the run then ends, saying so.
TEST_F(ToolRuns, InterruptedAtEveryPhaseLeavesEveryFileAsItWas)
{
    const std::vector<std::string> in_place = {
        "transfer", "p.lwo", "--to", "s.lwo", "--name", "R", "--in-place"};
    const std::vector<std::string> two_files = {"weights", "p.lwo", "--csv", "new.csv", "--png", "kept.png"};
    const std::vector<std::string> replaced = {
        "transfer", "p.lwo", "--to", "s.lwo", "--name", "R", "-o", "kept.png"};
    const struct {
        const char* pause;
        int signal_number;
        const std::vector<std::string>& args;
        size_t temporaries;  // at the pause
        const char* line;
        bool written;
    } cases[] = {
        {"reading", SIGINT, in_place, 0,
            "lwo-weight: interrupted by SIGINT while reading the inputs; no file was changed\n", false},
        {"evaluating", SIGTERM, two_files, 0,
            "lwo-weight: interrupted by SIGTERM while evaluating the weights; no file was changed\n", false},
        {"evaluating", SIGHUP, in_place, 0,
            "lwo-weight: interrupted by SIGHUP while evaluating the weights; no file was changed\n", false},
        {"staged", SIGINT, in_place, 1,
            "lwo-weight: interrupted by SIGINT while writing the outputs; no file was changed\n", false},
        {"staged", SIGHUP, two_files, 2,
            "lwo-weight: interrupted by SIGHUP while writing the outputs; no file was changed\n", false},
        {"staged", SIGTERM, replaced, 1,
            "lwo-weight: interrupted by SIGTERM while writing the outputs; no file was changed\n", false},
        {"committing", SIGTERM, two_files, 1,
            "lwo-weight: interrupted by SIGTERM after every output was written\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.pause) + " " + c.args[0] + " " + c.args.back() + " " + strsignal(c.signal_number));
        fill();
        const auto before = contents(folder);
        Process run(folder, c.args, c.pause);
        ASSERT_TRUE(run.wait_for(std::string("lwo-weight: paused at ") + c.pause + "\n")) << run.err;
        EXPECT_EQ(temporaries(folder).size(), c.temporaries);
        kill(run.pid, c.signal_number);
        if (c.written)
            run.resume();
        EXPECT_EQ(run.finish(true), 128 + c.signal_number) << run.err;
        const size_t line = run.err.rfind("lwo-weight: interrupted");
        EXPECT_EQ(line == std::string::npos ? run.err : run.err.substr(line), c.line);
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
        if (c.written) {
            EXPECT_TRUE(fs::exists(folder + "/new.csv"));
            EXPECT_NE(contents(folder)["kept.png"], "kept");
        } else {
            EXPECT_EQ(contents(folder), before);
        }
    }
}

// Writing to a FIFO nobody reads waits for a reader: an interruption then still leaves no file.
TEST_F(ToolRuns, InterruptedWhileAPipeWaitsLeavesEveryFileAsItWas)
{
    fill();
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0644), 0);
    const auto before = contents(folder);
    Process run(folder, {"weights", "p.lwo", "--png", "kept.png", "--csv", "pipe"}, "staged");
    ASSERT_TRUE(run.wait_for("lwo-weight: paused at staged\n")) << run.err;
    run.resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.finish(true), 130) << run.err;
    EXPECT_NE(
        run.err.find("lwo-weight: interrupted by SIGINT while writing the outputs; no file was changed\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(contents(folder), before);
}

// Signals at moments spread over a whole transfer written in place (reading, blending, staging,
// renaming): each run either wrote its map or left the target as it was, and never a temporary.
TEST_F(ToolRuns, SignalsAtAnyMomentLeaveAllOrNothing)
{
    write_large_pair(folder, 60 / kSide, 250 / kSide);
    const Bytes original = read_file(folder + "/big.lwo");
    const std::vector<std::string> args = {
        "transfer", "src.lwo", "--all-maps", "--to", "big.lwo", "--in-place"};
    const auto started = std::chrono::steady_clock::now();
    Process whole(folder, args);
    ASSERT_EQ(whole.finish(), 0) << whole.err;
    const auto took = std::chrono::steady_clock::now() - started;
    const Bytes written = read_file(folder + "/big.lwo");
    ASSERT_NE(written, original);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int completed = 0;
    std::map<std::string, int> interrupted;  // by what the run was doing
    constexpr int kRuns = 14;
    for (int k = 0; k < kRuns; ++k) {
        ASSERT_TRUE(write_file(folder + "/big.lwo", original));
        const int signal_number = signals[k % 3];
        Process run(folder, args);
        // From the start to a little past the end of an uninterrupted run.
        std::this_thread::sleep_for(took * k / (kRuns - 3));
        kill(run.pid, signal_number);
        const int status = run.finish(true);
        SCOPED_TRACE(k);
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
        if (status == 0) {
            ++completed;
            EXPECT_EQ(read_file(folder + "/big.lwo"), written);
            continue;
        }
        // A signal that comes before the tool has started to watch for it (while the process is still
        // being made) ends it as it ends any program, before anything is read or written.
        if (status == 1000 + signal_number && run.err.empty()) {
            EXPECT_EQ(read_file(folder + "/big.lwo"), original);
            ++interrupted["starting"];
            continue;
        }
        EXPECT_EQ(status, 128 + signal_number) << run.err;
        const size_t while_at = run.err.find(" while ");
        ++interrupted[while_at == std::string::npos
                ? "after writing"
                : run.err.substr(while_at + 7, run.err.find(';') - while_at - 7)];
        const char* name = signal_number == SIGINT ? "SIGINT"
            : signal_number == SIGTERM             ? "SIGTERM"
                                                   : "SIGHUP";
        EXPECT_NE(run.err.find(std::string("lwo-weight: interrupted by ") + name), std::string::npos)
            << run.err;
        const Bytes now = read_file(folder + "/big.lwo");
        // The only way a signal leaves the file written is after every output was.
        if (run.err.find("after every output was written") != std::string::npos)
            EXPECT_EQ(now, written);
        else
            EXPECT_EQ(now, original);
    }
    EXPECT_FALSE(interrupted.empty());
    printf("an uninterrupted run took %.0f ms; %d runs completed, interrupted:",
        std::chrono::duration<double, std::milli>(took).count(), completed);
    for (const auto& phase : interrupted)
        printf(" %d %s,", phase.second, phase.first.c_str());
    printf("\n");
}

// Two transfers in place on one file at once: the second to rename finds the file changed since
// it read it and refuses, so no map is lost without a word. Also when a run's -o names the file
// another run replaces, and when another program makes a file a run is about to make.
TEST_F(ToolRuns, TwoEditsAtOnceNeverLoseAMap)
{
    const std::vector<std::string> first = {
        "transfer", "p.lwo", "--map", "0", "--name", "First", "--to", "s.lwo"};
    const std::vector<std::string> second = {
        "transfer", "p.lwo", "--map", "1", "--name", "Second", "--to", "s.lwo", "--in-place"};
    const std::string changed =
        "lwo-weight: cannot write s.lwo: another program changed it while this run worked; "
        "no file was written\n";
    const struct {
        const char* pause;
        std::vector<std::string> paused;
        const char* refusal;
    } cases[] = {
        {"evaluating", {"--in-place"}, "changed"}, {"staged", {"--in-place"}, "changed"},
        {"staged", {"-o", "s.lwo", "--emit-from", "p.lwo"}, nullptr},  // -o s.lwo: refused before, as TARGET
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pause) + " " + c.paused[0]);
        fill();
        std::vector<std::string> args = first;
        args.insert(args.end(), c.paused.begin(), c.paused.end());
        if (!c.refusal) {
            // -o naming the file another run replaces: the target is another file.
            args[7] = "t.lwo";
            fs::copy_file(folder + "/s.lwo", folder + "/t.lwo");
        }
        Process paused(folder, args, c.pause);
        ASSERT_TRUE(paused.wait_for(std::string("lwo-weight: paused at ") + c.pause + "\n")) << paused.err;
        Process other(folder, second);
        ASSERT_EQ(other.finish(), 0) << other.err;
        paused.resume();
        EXPECT_EQ(paused.finish(), 1) << paused.err;
        EXPECT_EQ(paused.err.substr(paused.err.rfind("lwo-weight: ")), changed);
        EXPECT_EQ(maps_of("s.lwo"), "Height,Bands,Second");
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
    }

    // A file made where a run was to make one stays.
    fill();
    Process making(folder, {"weights", "p.lwo", "--csv", "new.csv"}, "staged");
    ASSERT_TRUE(making.wait_for("lwo-weight: paused at staged\n")) << making.err;
    std::ofstream(folder + "/new.csv") << "another program's";
    making.resume();
    EXPECT_EQ(making.finish(), 1);
    EXPECT_EQ(making.err.substr(making.err.rfind("lwo-weight: ")),
        "lwo-weight: cannot write new.csv: another program made it while this run worked; no file was "
        "written\n");
    EXPECT_EQ(contents(folder)["new.csv"], "another program's");
    EXPECT_EQ(temporaries(folder), std::vector<std::string>());

    // Free runs started together: both maps, or one map and one refusal, never one map and two
    // successes.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        fill();
        std::vector<std::string> args = first;
        args.push_back("--in-place");
        Process a(folder, args);
        Process b(folder, second);
        const int status_a = a.finish(), status_b = b.finish();
        const std::string maps = maps_of("s.lwo");
        if (status_a == 0 && status_b == 0) {
            EXPECT_TRUE(maps == "Height,Bands,First,Second" || maps == "Height,Bands,Second,First") << maps;
        } else {
            EXPECT_EQ(status_a + status_b, 1) << a.err << b.err;
            EXPECT_EQ((status_a ? a : b).err.substr((status_a ? a : b).err.rfind("lwo-weight: ")), changed);
            EXPECT_EQ(maps, status_a ? "Height,Bands,Second" : "Height,Bands,First");
        }
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
    }
}

// On a terminal a long transfer shows how far it is, as weights does.
TEST_F(ToolRuns, ALongTransferShowsItsProgressOnATerminal)
{
    const int targets = 400 / kSide;
    write_large_pair(folder, 150 / kSide, targets);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // The progress shows from the start, however fast the blend runs here, and on one thread
        // the blend reports the same shares on every machine.
        setenv("LWO_WEIGHT_TEST_PROGRESS_AFTER", "0", 1);
        setenv("LWO_WEIGHT_THREADS", "1", 1);
        execl(LWO_TOOL, LWO_TOOL, "transfer", "src.lwo", "--to", "big.lwo", "-o", "out.lwo", nullptr);
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    ssize_t n;
    // The terminal reads EIO once the run has ended and closed its side.
    while ((n = read(terminal, buffer, sizeof buffer)) > 0)
        shown.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // A share on the way, then the whole.
    const std::string line = "\revaluating: ", whole = line + "100%";
    bool on_the_way = false;
    for (size_t at = shown.find(line); at != std::string::npos; at = shown.find(line, at + 1))
        on_the_way |= shown.compare(at, whole.size(), whole) != 0;
    EXPECT_TRUE(on_the_way) << shown;
    EXPECT_NE(shown.find("\revaluating: 100%\r\n"), std::string::npos) << shown;
    const std::string wrote = "wrote out.lwo: layer 0, weight map 0 (WeightMap A), " +
        std::to_string(targets * targets) + " entries";
    EXPECT_NE(shown.find(wrote), std::string::npos) << shown;
}
