// Where the running program's file is, to find the files installed beside it: one file per
// platform.
#pragma once

#include <string>

// The absolute path of the running executable, or an empty string when the system does not say.
std::string executable_path();
