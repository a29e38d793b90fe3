// Module-level state of the plug-in frame and the class message callback.
#pragma once

#include <stdint.h>

#include "host_api.h"

constexpr int32_t kInterfaceVersion = 0x103000;

extern char module_name[256];
extern HostLookup host_lookup;
extern uint32_t requested_groups;
extern uint32_t bound_groups;
extern uint32_t current_group;

// Routes class 11 to the item messages, 23 to the weight tool and 29 to the panel; 0 otherwise.
int32_t handle_class_message(void* handle, uint32_t item, int32_t message_class, uint64_t code);
