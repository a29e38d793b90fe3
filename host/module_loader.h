// Loading a module file and finding its exports: one small file per platform implements this.
#pragma once

// Loads a private copy of the module file, so that every load starts from the module's freshly
// loaded state (the system hands back an object it has already loaded when asked for the same
// file again). The copy lives where no other user can reach it and is gone once the module is
// closed: on Linux an anonymous memory file; elsewhere a folder created exclusively, readable by
// this user only. Gives the module handle, or null with the reason in error.
void* module_open(const char* path, char* error, int error_size);
void* module_symbol(void* module, const char* name);
#if !defined(_WIN32)
// module_open's way where there is no anonymous memory file: the copy is made in a folder created
// exclusively (mode 0700) under TMPDIR and both are removed as soon as the copy is mapped.
void* module_open_in_folder(const char* path, char* error, int error_size);
#endif
// Closes the module and removes what is left of its copy.
void module_close(void* module);
