// The "Load" dialog on Linux: the real code path runs a stand-in chooser (zenity or kdialog) put
// first on PATH.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panel_fixture.h"

namespace {

// A chooser stand-in: records its arguments (each as LENGTH:TEXT;) in $STANDIN_ARGS, prints
// $STANDIN_OUTPUT and exits with $STANDIN_STATUS, or kills itself when that is "kill".
const char kStandIn[] = R"(#!/bin/sh
for a in "$@"; do printf '%s:%s;' "${#a}" "$a"; done > "$STANDIN_ARGS"
printf '%s' "$STANDIN_OUTPUT"
if [ "$STANDIN_STATUS" = kill ]; then kill -9 $$; fi
exit "$STANDIN_STATUS"
)";

class LoadDialog : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        const char* path = getenv("PATH");
        saved_path = path ? path : "";
        dir = work_file("chooser_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Only the stand-ins are on PATH, so a chooser installed on the machine never answers.
        setenv("PATH", dir.c_str(), 1);
        setenv("STANDIN_ARGS", (dir + "/args").c_str(), 1);
        strcpy(record->file, "/models/current.lwo");
    }

    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        std::filesystem::remove_all(dir);
    }

    void install(const std::string& program)
    {
        const std::string path = dir + "/" + program;
        std::ofstream(path) << kStandIn;
        chmod(path.c_str(), 0755);
    }

    // Presses "Load" with the stand-in answering output and status.
    void press(const std::string& output, const std::string& status)
    {
        setenv("STANDIN_OUTPUT", output.c_str(), 1);
        setenv("STANDIN_STATUS", status.c_str(), 1);
        std::filesystem::remove(dir + "/args");
        start = host.calls.size();
        ASSERT_EQ(host.user_press(id("Load")), 0);
    }

    // The arguments the stand-in was started with; empty when it never ran.
    std::vector<std::string> chooser_args() const
    {
        std::ifstream in(dir + "/args", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        size_t at = 0;
        while (at < text.size()) {
            const size_t colon = text.find(':', at);
            const size_t length = std::stoul(text.substr(at, colon - at));
            args.push_back(text.substr(colon + 1, length));
            at = colon + 1 + length + 1;
        }
        return args;
    }

    // "Load" rescans whatever the chooser did: the refresh chain has reached the Layer popup.
    bool rescanned()
    {
        const std::string update = "fxConUpdate(" + std::to_string(host.control_labelled("Layer")->id) + ")";
        for (size_t i = start; i < host.calls.size(); ++i)
            if (host.calls[i] == update)
                return true;
        return false;
    }

    std::string saved_path, dir;
    size_t start = 0;
};

}  // namespace

TEST_F(LoadDialog, TakesThePathOnlyWhenTheChooserConfirmedAndItFits)
{
    struct Case {
        const char* name;
        std::string output;
        const char* status;
        std::string file;  // record's file afterwards
    };
    const std::string fits(1023, 'f'), too_long(1024, 'g');
    const Case cases[] = {
        {"confirmed", "/models/picked.lwo\n", "0", "/models/picked.lwo"},
        {"confirmed, no newline", "/models/bare.lwo", "0", "/models/bare.lwo"},
        {"spaces kept", " /models/a b.lwo \n", "0", " /models/a b.lwo "},
        {"1023 characters", fits + "\n", "0", fits},
        {"1024 characters", too_long + "\n", "0", "/models/current.lwo"},
        {"far too long", std::string(100000, 'h'), "0", "/models/current.lwo"},
        {"cancelled", "", "1", "/models/current.lwo"},
        {"cancelled with output", "/models/other.lwo\n", "1", "/models/current.lwo"},
        {"chooser error", "/models/other.lwo\n", "255", "/models/current.lwo"},
        {"killed", "/models/other.lwo\n", "kill", "/models/current.lwo"},
        {"confirmed nothing", "", "0", "/models/current.lwo"},
        {"only a newline", "\n", "0", "/models/current.lwo"},
    };
    install("zenity");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strcpy(record->file, "/models/current.lwo");
        press(c.output, c.status);
        EXPECT_EQ(std::string(record->file), c.file);
        EXPECT_FALSE(chooser_args().empty());
        EXPECT_TRUE(rescanned());
    }
}

TEST_F(LoadDialog, StartsZenityAtTheCurrentFileWithTheLwoFilterFirst)
{
    struct Case {
        const char* file;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"/models/current.lwo",
            {"--file-selection", "--filename=/models/current.lwo",
                "--file-filter=LightWave Object | *.lwo *.LWO", "--file-filter=All | *"}},
        {"", {"--file-selection", "--file-filter=LightWave Object | *.lwo *.LWO", "--file-filter=All | *"}},
    };
    install("zenity");
    install("kdialog");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        strcpy(record->file, c.file);
        press("", "1");
        EXPECT_EQ(chooser_args(), c.args);
    }
}

TEST_F(LoadDialog, FallsBackToKdialogWhereZenityIsAbsent)
{
    struct Case {
        const char* file;
        const char* start;
    };
    install("kdialog");
    for (const Case& c : {Case{"/models/current.lwo", "/models/current.lwo"}, Case{"", "."}}) {
        SCOPED_TRACE(c.file);
        strcpy(record->file, c.file);
        press("/models/from kde.lwo\n", "0");
        EXPECT_EQ(chooser_args(),
            (std::vector<std::string>{
                "--getopenfilename", c.start, "LightWave Object (*.lwo *.LWO)\nAll (*)"}));
        EXPECT_STREQ(record->file, "/models/from kde.lwo");
    }
    strcpy(record->file, "/models/current.lwo");
    press("/models/other.lwo\n", "1");
    EXPECT_STREQ(record->file, "/models/current.lwo");
}

TEST_F(LoadDialog, NoChooserLeavesTheFileAndStillRescans)
{
    press("/models/other.lwo\n", "0");
    EXPECT_TRUE(chooser_args().empty());
    EXPECT_STREQ(record->file, "/models/current.lwo");
    EXPECT_TRUE(rescanned());
}

// Arguments go to the chooser as they are: no shell sees the path.
TEST_F(LoadDialog, PassesTheStartPathWithoutAShell)
{
    const std::string odd = dir + "/it's a \"model\" $(touch " + dir + "/pwned); `x`|*.lwo";
    install("zenity");
    strcpy(record->file, odd.c_str());
    press("", "1");
    ASSERT_EQ(chooser_args().size(), 4u);
    EXPECT_EQ(chooser_args()[1], "--filename=" + odd);
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
}

// A host started without some of its standard descriptors: the pipe for the chooser's answer may
// then be given 0, 1 or 2 itself, and must still reach the chooser as its stdout and nothing else.
TEST_F(LoadDialog, AnswerComesBackWithStandardDescriptorsClosed)
{
    install("zenity");
    setenv("STANDIN_OUTPUT", "/models/picked.lwo\n", 1);
    setenv("STANDIN_STATUS", "0", 1);
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        std::string name;
        for (int fd : closed)
            name += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + name);
        strcpy(record->file, "/models/current.lwo");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // In the child, no GoogleTest: the exit code says what happened.
            for (int fd : closed)
                close(fd);
            const uint32_t load = host.control_labelled("Load")->id;
            if (host.user_press(load) != 0)
                _exit(2);
            _exit(strcmp(record->file, "/models/picked.lwo") == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the path did not come back, 2: Load failed";
        EXPECT_STREQ(record->file, "/models/current.lwo");  // the parent's record is its own
    }
}
