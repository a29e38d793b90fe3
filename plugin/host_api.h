// The host API table: one entry per host function name, bound by name at entry.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A control handler: (control id, item id, ignored, mode 0 = changed / 1 = refresh) -> status.
typedef int32_t (*ControlHandler)(uint32_t control, uint32_t item, void* unused, uint64_t mode);
// The class message callback: (message data handle, item id, class, code) -> status.
typedef int32_t (*ClassCallback)(void* handle, uint32_t item, int32_t message_class, uint64_t code);
// The host's lookup: (name, group bit) -> function address or null.
typedef void* (*HostLookup)(const char* name, uint32_t group);

// Functions the module calls are typed; the rest only hold the looked-up address.
struct HostApi {
#define HOST_GROUP(bit)
#define HOST_FN(bit, result, name, params) result(*name) params;
#define HOST_ADDR(bit, name) void* name;
#include "host_api.inl"
#undef HOST_GROUP
#undef HOST_FN
#undef HOST_ADDR
};

// One lookup of the binding: the name, its group bit and where its entry lives in HostApi.
struct HostApiName {
    const char* name;
    uint32_t group;
    size_t offset;
    bool called;  // the module calls this function (a typed entry)
};

constexpr int kHostApiNameCount = 732;

// The names in lookup order.
extern const HostApiName kHostApiNames[kHostApiNameCount];

// The module's table, filled by bind_host_api.
extern HostApi host_api;

// Binds every requested group in lookup order; see plugin.h for the module state it keeps.
// Returns 1 when every requested group is bound, 0 after reporting the first missing name.
int bind_host_api(uint32_t requested);

// The first function the module calls whose entry is still null, or null when all are bound.
const HostApiName* first_unbound_called_function();

// Sends "<name> could not be found!" from module_name, when fxMessageSend is bound.
void report_missing_function(const char* name);
