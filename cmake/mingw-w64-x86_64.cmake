# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix), the
# programs run under wine (Debian's wine64) as CTest's cross-compiling emulator.
#
# The posix thread model, because GoogleTest needs std::mutex, which the win32 variant of GCC 12
# lacks. The module starts its blend threads with the Windows API (weight/threads_win32.cpp), not
# through winpthread, and linked statically it imports from KERNEL32, msvcrt and COMDLG32 only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LWO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LWO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LWO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LWO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LWO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime, libstdc++ and winpthread are linked in statically, so the module and the test
# programs need no DLL beside them, only what every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# wine64 runs the test programs. WINEDEBUG keeps wine's diagnostics out of the test output, and the
# overrides stop it from offering to install Mono and Gecko into a new prefix.
find_program(LWO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(LWO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${LWO_WINE})
else()
  message(WARNING "wine64 not found: the Windows programs build, but the tests cannot run")
endif()
