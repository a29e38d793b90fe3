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

// A process that ends at once (ended by TerminateProcess as its console's Ctrl-C is taken, killed,
// crashed) cannot close its modules, and on Windows their copies would stay in their folders.
// module_remove_copies_when_gone starts the running program again, detached, to wait for this
// process to end and then remove its copies: a program that calls it has main call
// module_remove_copies_if_asked first and return at once when that gives true (it was started so).
// module_open removes the copies of processes that have ended, whatever ended them. On Linux the
// copies cannot outlive their process, and these do nothing.
void module_remove_copies_when_gone();
bool module_remove_copies_if_asked();
