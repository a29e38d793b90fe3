// The "Load" dialog: on Linux the real code path runs a stand-in chooser put first on PATH; on
// Windows a stand-in for the dialog call reads the structure the module fills.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "panel/panel.h"
#include "panel_fixture.h"

#if defined(_WIN32)
#include "panel/file_dialog.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

#if !defined(_WIN32)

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

    // The script is written under the given program name and made executable, so only the names
    // installed here can be found on PATH.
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
        // With the old record gone, chooser_args is empty unless the chooser ran during this
        // press.
        std::filesystem::remove(dir + "/args");
        // Marks where this press's calls begin in host.calls, so rescanned ignores calls made by
        // earlier presses.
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
        // Each argument is read by its length, so colons, semicolons and newlines inside it are
        // kept. For "3:a:b;2:xy;" the first pass finds the colon at 1 and takes "a:b", moving to
        // 1+1+3+1=6; the second takes "xy" and stops at 11.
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
        // The recorded call must match exactly; if the Layer popup's id were 7, this looks for
        // "fxConUpdate(7)".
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
    // Paths of 1023 and 1024 characters put the limit between them: the first is taken, the second
    // leaves the file as it was. The cases also show that one trailing newline is dropped, spaces
    // are kept, and any non-zero status, a kill or an empty answer keeps the old file.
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
        // The file is reset each round so one case's result does not become the next case's start
        // path.
        strcpy(record->file, "/models/current.lwo");
        press(c.output, c.status);
        EXPECT_EQ(std::string(record->file), c.file);
        // Every case, cancels and kills included, must have started the chooser and still
        // rescanned afterwards.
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
    // With no current file, kdialog is started at "." rather than at an empty path.
    for (const Case& c : {Case{"/models/current.lwo", "/models/current.lwo"}, Case{"", "."}}) {
        SCOPED_TRACE(c.file);
        strcpy(record->file, c.file);
        press("/models/from kde.lwo\n", "0");
        EXPECT_EQ(chooser_args(),
            (std::vector<std::string>{
                "--getopenfilename", c.start, "LightWave Object (*.lwo *.LWO)\nAll (*)"}));
        EXPECT_STREQ(record->file, "/models/from kde.lwo");
    }
    // A status of 1 from kdialog keeps the old file even though a path was printed.
    strcpy(record->file, "/models/current.lwo");
    press("/models/other.lwo\n", "1");
    EXPECT_STREQ(record->file, "/models/current.lwo");
}

TEST_F(LoadDialog, NoChooserLeavesTheFileAndStillRescans)
{
    // Nothing is installed and PATH holds only the test folder, so no chooser can be found.
    press("/models/other.lwo\n", "0");
    EXPECT_TRUE(chooser_args().empty());
    EXPECT_STREQ(record->file, "/models/current.lwo");
    EXPECT_TRUE(rescanned());
}

// Arguments go to the chooser as they are: no shell sees the path.
TEST_F(LoadDialog, PassesTheStartPathWithoutAShell)
{
    // The path holds quotes, a $(...) substitution, backticks and a pipe; a shell parsing it would
    // run the touch and create the file checked below.
    const std::string odd = dir + "/it's a \"model\" $(touch " + dir + "/pwned); `x`|*.lwo";
    install("zenity");
    strcpy(record->file, odd.c_str());
    press("", "1");
    // Four arguments show the odd path arrived whole, as a single argument.
    ASSERT_EQ(chooser_args().size(), 4u);
    EXPECT_EQ(chooser_args()[1], "--filename=" + odd);
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
}

#else  // _WIN32

namespace {

struct SeenDialog {
    int calls = 0;
    OPENFILENAMEA structure;
    std::string filter;  // every string with its zero, and the zero that ends the list
    std::string start;  // the buffer's text when the dialog opened
    BOOL answer = FALSE;
    const char* chosen = nullptr;
};

SeenDialog seen;

BOOL WINAPI stand_in_dialog(LPOPENFILENAMEA dialog)
{
    ++seen.calls;
    seen.structure = *dialog;
    seen.filter.clear();
    // The filter is copied one string at a time, each with its zero, until an empty string; the
    // closing zero is then added so the comparison covers the double zero that ends the list.
    for (const char* p = dialog->lpstrFilter; p && *p; p += strlen(p) + 1)
        seen.filter.append(p, strlen(p) + 1);
    seen.filter.push_back('\0');
    seen.start = dialog->lpstrFile;
    // The chosen text is written into the caller's buffer even when the answer is FALSE, so the
    // cancel case proves pick_lwo_file ignores the buffer on FALSE.
    if (seen.chosen)
        strcpy(dialog->lpstrFile, seen.chosen);
    return seen.answer;
}

class WindowsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = SeenDialog();
        saved = open_file_dialog;
        open_file_dialog = stand_in_dialog;
        record = static_cast<LwoWeightData*>(calloc(1, sizeof(LwoWeightData)));
    }
    void TearDown() override
    {
        open_file_dialog = saved;
        free(record);
    }

    BOOL(WINAPI* saved)(LPOPENFILENAMEA) = nullptr;
    LwoWeightData* record = nullptr;
};

}  // namespace

TEST_F(WindowsDialog, FillsTheStructureWithTwoFiltersAndTheCurrentFile)
{
    strcpy(record->file, "C:\\models\\current.lwo");
    pick_lwo_file(record);
    ASSERT_EQ(seen.calls, 1);
    const OPENFILENAMEA& s = seen.structure;
    // The size is checked both as passed and as compiled, so a build where the structure differs
    // fails here.
    EXPECT_EQ(s.lStructSize, 152u);
    EXPECT_EQ(sizeof(OPENFILENAMEA), 152u);
    EXPECT_EQ(seen.filter, std::string("LightWave Object\0*.lwo\0All\0*.*\0\0", 32));
    EXPECT_EQ(s.nFilterIndex, 1u);
    EXPECT_EQ(s.nMaxFile, 1023u);
    EXPECT_EQ(s.Flags, 0x1800u);
    EXPECT_EQ(seen.start, "C:\\models\\current.lwo");
    // Every other member is zero.
    OPENFILENAMEA rest = s;
    // The members checked above are cleared, so comparing the rest with a zeroed structure shows
    // that the module set nothing else.
    rest.lStructSize = 0;
    rest.lpstrFilter = nullptr;
    rest.nFilterIndex = 0;
    rest.lpstrFile = nullptr;
    rest.nMaxFile = 0;
    rest.Flags = 0;
    OPENFILENAMEA zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&rest, &zero, sizeof zero), 0);
}

TEST_F(WindowsDialog, TakesThePathOnlyWhenConfirmed)
{
    struct Case {
        const char* name;
        const char* file;
        BOOL answer;
        const char* chosen;
        const char* start;
        const char* result;
    };
    const Case cases[] = {
        {"confirmed", "C:\\old.lwo", TRUE, "C:\\new.lwo", "C:\\old.lwo", "C:\\new.lwo"},
        {"from empty", "", TRUE, "C:\\new.lwo", "", "C:\\new.lwo"},
        {"cancelled", "C:\\old.lwo", FALSE, "C:\\typed.lwo", "C:\\old.lwo", "C:\\old.lwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting seen each round keeps calls and start to what this case produced.
        seen = SeenDialog();
        seen.answer = c.answer;
        seen.chosen = c.chosen;
        strcpy(record->file, c.file);
        pick_lwo_file(record);
        EXPECT_EQ(seen.start, c.start);
        EXPECT_STREQ(record->file, c.result);
    }
}

#endif  // _WIN32
