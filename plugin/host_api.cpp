// The host API table and its binding by name, group by group, in lookup order.
#include "host_api.h"

#include <stdio.h>
#include <string.h>

#include "host_codes.h"
#include "plugin.h"

// A global, so every entry starts null; first_unbound_called_function and report_missing_function
// rely on that to tell bound from unbound.
HostApi host_api;
char module_name[256] = " ";
HostLookup host_lookup = nullptr;
uint32_t requested_groups = 0;
uint32_t bound_groups = 0;
uint32_t current_group = 0;

// Each HOST_FN line becomes a called entry and each HOST_ADDR line an address-only one, in
// host_api.inl order; bind_host_api needs a group's lines to be adjacent.
const HostApiName kHostApiNames[kHostApiNameCount] = {
#define HOST_GROUP(bit)
#define HOST_FN(bit, result, name, params) {#name, bit, offsetof(HostApi, name), true},
#define HOST_ADDR(bit, name) {#name, bit, offsetof(HostApi, name), false},
#include "host_api.inl"
#undef HOST_GROUP
#undef HOST_FN
#undef HOST_ADDR
};

static void* entry_of(const HostApiName& name)
{
    void* address;
    memcpy(&address, reinterpret_cast<const char*>(&host_api) + name.offset, sizeof address);
    return address;
}

static void set_entry(const HostApiName& name, void* address)
{
    memcpy(reinterpret_cast<char*>(&host_api) + name.offset, &address, sizeof address);
}

void report_missing_function(const char* name)
{
    if (!host_api.fxMessageSend)
        return;
    char text[300];
    snprintf(text, sizeof text, "%s could not be found!", name);
    host_api.fxMessageSend(0, module_name, kMissingFunctionFlags, text, nullptr);
}

int bind_host_api(uint32_t requested)
{
    int i = 0;
    while (i < kHostApiNameCount) {
        const uint32_t group = kHostApiNames[i].group;
        // end stops at the first name of another group, so the range from i to end is one run of
        // the same group.
        int end = i;
        while (end < kHostApiNameCount && kHostApiNames[end].group == group)
            ++end;
        // The weight-tool group is looked up on every binding and never marked bound.
        const bool skip = !(requested & group) || (group != kWeightToolGroup && (bound_groups & group));
        if (!skip) {
            // The group is marked bound before its lookups, so a failed lookup leaves it marked
            // with null entries; a later binding skips it and first_unbound_called_function finds
            // them.
            if (group != kWeightToolGroup)
                bound_groups |= group;
            current_group = group;
            for (int k = i; k < end; ++k) {
                void* address = host_lookup(kHostApiNames[k].name, current_group);
                set_entry(kHostApiNames[k], address);
                // The first missing name ends the binding; later names of this group and all later
                // groups are not looked up.
                if (!address) {
                    report_missing_function(kHostApiNames[k].name);
                    return 0;
                }
            }
        }
        i = end;
    }
    return 1;
}

const HostApiName* first_unbound_called_function()
{
    // Only called entries count; an address-only entry may stay null.
    for (const HostApiName& name : kHostApiNames)
        if (name.called && !entry_of(name))
            return &name;
    return nullptr;
}
