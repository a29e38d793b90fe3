// Loading a module file and finding its exports: one small file per platform implements this.
#pragma once

// The module handle, or null; error receives the system's reason on failure.
void* module_open(const char* path, char* error, int error_size);
void* module_symbol(void* module, const char* name);
void module_close(void* module);
