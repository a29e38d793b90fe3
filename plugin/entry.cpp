// The module's three exports and the routing of host messages by class.
#include <string.h>

#include "../panel/panel.h"
#include "../record/record.h"
#include "../weight/weight.h"
#include "float_environment.h"
#include "host_codes.h"
#include "plugin.h"

#if defined(_WIN32)
#define LWO_EXPORT extern "C" __declspec(dllexport)
#else
#define LWO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

static const char kDisplayName[] = "Lwo Weight";
static const char kClassName[] = "LwoWeight";

int32_t handle_class_message(void* handle, uint32_t item, int32_t message_class, uint64_t code)
{
    const HostFloatEnvironment kept;
    switch (message_class) {
    case kClassItem:
        return handle_item_message(handle, item, code);
    case kClassWeightTool:
        return handle_weight_tool_message(handle, item, code);
    case kClassInterface:
        return build_panel(handle, item, code);
    default:
        return 0;
    }
}

LWO_EXPORT int32_t tolvaneAPI()
{
    return kInterfaceVersion;
}

LWO_EXPORT int32_t tolvaneEntry(char* name_buffer, HostLookup lookup, uint32_t options, uint32_t version)
{
    const HostFloatEnvironment kept;
    requested_groups = kAllGroups;
    if ((version & kEntryVersionMask) != kEntryVersion)
        return kEntryWrongVersion;
    if (!(options & kEntryOptionBits))
        return kEntryNoOptionBit;

    // strncpy pads the 255 bytes with zeros and leaves the 256th byte alone.
    strncpy(name_buffer, kDisplayName, 255);
    strncpy(module_name, name_buffer, sizeof module_name - 1);
    host_lookup = lookup;
    requested_groups |= kAlwaysRequestedGroups;

    if (!bind_host_api(requested_groups))
        return kEntryFunctionMissing;
    // A group whose binding failed on an earlier entry stays marked bound with null entries;
    // refuse rather than let a later message call through one of them.
    if (const HostApiName* missing = first_unbound_called_function()) {
        report_missing_function(missing->name);
        return kEntryFunctionMissing;
    }

    host_api.fxModuleAccess(kClassItem, kItemCodes, 0);
    host_api.fxModuleAccess(kClassInterface, kInterfaceCodes, 0);
    host_api.fxModuleAccess(kClassUnrouted, kUnroutedCodes, 0);
    host_api.fxModuleAccess(kClassWeightTool, kWeightToolCodes, 0);
    host_api.fxModuleRegister(kClassKind, kClassName, handle_class_message, kClassFlags);
    return kEntryStarted;
}

LWO_EXPORT void tolvaneExit() { }
