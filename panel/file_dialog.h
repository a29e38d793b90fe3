// The open-file dialog behind "Load", one platform file each: the common dialog on Windows,
// the desktop's file chooser (zenity, else kdialog) elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <commdlg.h>

// The call that shows the Windows dialog: GetOpenFileNameA unless a test has put a stand-in
// here to read the structure it is given.
extern BOOL(WINAPI* open_file_dialog)(LPOPENFILENAMEA dialog);
#endif
