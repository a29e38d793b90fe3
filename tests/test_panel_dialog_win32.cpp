// The "Load" dialog on Windows: a stand-in for the dialog call reads the structure that
// pick_lwo_file fills.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "panel/file_dialog.h"
#include "panel/panel.h"

namespace {

// Tests pick_lwo_file by pointing open_file_dialog at stand_in_dialog, which counts the call,
// copies the structure it is handed into the global seen, flattens the filter list into a string,
// records the path buffer's text on entry, then copies seen.chosen into that buffer when set and
// returns seen.answer. The WindowsDialog fixture resets seen, swaps the pointer and allocates a
// zeroed LwoWeightData in SetUp, and restores the saved pointer and frees the record in TearDown.
// One test checks the filled fields and that all other members are zero; the other checks that
// record->file changes only when the dialog returns TRUE.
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
    // Steps past each string and its zero, stopping at the empty string that ends the list, or at
    // once if lpstrFilter is null.
    for (const char* p = dialog->lpstrFilter; p && *p; p += strlen(p) + 1)
        seen.filter.append(p, strlen(p) + 1);
    // Adds the list's closing zero: the first name is 16 characters, so 17 + 6 + 4 + 4 + 1 gives
    // the 32 bytes the first test expects.
    seen.filter.push_back('\0');
    seen.start = dialog->lpstrFile;
    // With chosen null the buffer keeps what it held on entry.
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
    EXPECT_EQ(s.lStructSize, 152u);
    EXPECT_EQ(sizeof(OPENFILENAMEA), 152u);
    EXPECT_EQ(seen.filter, std::string("LightWave Object\0*.lwo\0All\0*.*\0\0", 32));
    EXPECT_EQ(s.nFilterIndex, 1u);
    EXPECT_EQ(s.nMaxFile, 1023u);
    EXPECT_EQ(s.Flags, 0x1800u);
    EXPECT_EQ(seen.start, "C:\\models\\current.lwo");
    // Every other member is zero.
    OPENFILENAMEA rest = s;
    // Clears the members checked above so the memcmp compares only the remaining ones with zero.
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
        // Reset for each case so start and calls show only this case's dialog.
        seen = SeenDialog();
        seen.answer = c.answer;
        seen.chosen = c.chosen;
        strcpy(record->file, c.file);
        pick_lwo_file(record);
        EXPECT_EQ(seen.start, c.start);
        EXPECT_STREQ(record->file, c.result);
    }
}
