// Module-level state of the plug-in frame and the class message callback.
#pragma once

#include <stdint.h>

#include "host_api.h"

extern char module_name[256];
extern HostLookup host_lookup;
extern uint32_t requested_groups;
extern uint32_t bound_groups;
extern uint32_t current_group;

// Routes item messages to the record, weight-tool requests to the evaluation and the interface
// class to the panel; answers other classes with 0.
int32_t handle_class_message(void* handle, uint32_t item, int32_t message_class, uint64_t code);
