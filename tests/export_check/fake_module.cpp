// A stand-in for the module file, for checking that check_exports.cmake rejects a faulty DLL: the
// definition file of each case picks the exports, and LWO_CALL_USER32 adds an import from USER32.
#include <stdint.h>
#if defined(LWO_CALL_USER32)
#include <windows.h>
#endif

extern "C" int32_t tolvaneAPI()
{
    return 0;
}

extern "C" int32_t tolvaneEntry(char*, void*, uint32_t, uint32_t)
{
    return 0;
}

extern "C" void tolvaneExit()
{
#if defined(LWO_CALL_USER32)
    MessageBeep(0);
#endif
}

extern "C" int32_t tolvaneDebug()
{
    return 1;
}
