// Answers to the host's weight-tool requests.
#include "weight.h"

int32_t handle_weight_tool_message(void* handle, uint32_t item, uint64_t code)
{
    (void)handle;
    (void)item;
    (void)code;
    return 0;
}
