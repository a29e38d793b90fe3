// The "Load" dialog on Windows: the common open-file dialog.
#include "file_dialog.h"

#include <string.h>

#include "panel.h"

BOOL(WINAPI* open_file_dialog)(LPOPENFILENAMEA dialog) = GetOpenFileNameA;

// Two filters, LWO objects first; every string ends in a zero and one more zero ends the list.
static const char kFilter[] = "LightWave Object\0*.lwo\0All\0*.*\0";

void pick_lwo_file(LwoWeightData* record)
{
    // The dialog opens on the current file, if any.
    char path[kPathSize];
    memcpy(path, record->file, kPathSize - 1);
    path[kPathSize - 1] = '\0';

    OPENFILENAMEA dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = kPathSize - 1;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (open_file_dialog(&dialog)) {
        path[kPathSize - 1] = '\0';
        memcpy(record->file, path, kPathSize);
    }
}
