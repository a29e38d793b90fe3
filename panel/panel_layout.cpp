// The "LWO Weight" block and its thirteen controls.
#include "panel.h"

int32_t build_panel(void* handle, uint32_t item, uint64_t code)
{
    (void)handle;
    (void)item;
    (void)code;
    return 0;
}
