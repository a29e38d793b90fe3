// The files lwo-weight reads and writes: inputs opened as regular files only, outputs written whole
// or not at all, inputs told from outputs by what they are rather than how they are spelt, and no
// temporary left behind when a run is interrupted.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

namespace lwo_tool {

// Which file a path names: device and inode, or on Windows the volume serial number and file
// index. Equal identities are one file, however the paths are spelt.
struct FileIdentity {
    uint64_t device = 0, index = 0;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && index == other.index;
    }
};

// A file as a run found it: which file, its size and its modification time (nanoseconds, or on
// Windows 100-nanosecond ticks). A file that another program replaced or wrote to since has
// another stamp.
struct FileStamp {
    FileIdentity identity;
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp& other) const
    {
        return identity == other.identity && size == other.size && modified == other.modified;
    }
};

// The identity of what path names, symbolic links followed. False when nothing can be found
// there, with the system's reason.
bool file_identity(const std::string& path, FileIdentity* identity, std::string* reason);

// Opens an input for reading in binary mode. A path that is not a regular file (a directory, a
// FIFO, a device) or cannot be opened throws Failure "cannot open PATH: reason".
FILE* open_input(const std::string& path);

// The stamp of an open file, as it is now. False when the system cannot tell.
bool file_stamp(FILE* file, FileStamp* stamp);

// Where an output goes, settled before anything is evaluated or written.
struct Output {
    enum class Kind {
        kCreated,  // nothing there yet: made in its folder
        kReplaced,  // a regular file, replaced whole through a temporary beside it
        kDirect,  // a device, a FIFO or a descriptor already open (/dev/fd/N), written as it is
        kStandardOutput,  // "-" or /dev/stdout: written to the tool's standard output as it is
    };
    std::string path;  // as the user gave it, for messages
    std::string file;  // what is written: path with its symbolic links followed
    Kind kind = Kind::kCreated;
    bool identified = false;  // identity is known: always but for a file to be created
    FileIdentity identity;  // of file, or of what the descriptor written is open on
    FileStamp stamp;  // of a replaced file as the run found it: it must be so when it is replaced
    int descriptor = -1;  // a descriptor written as it is (1 for standard output), or -1
    FileIdentity folder;  // of file's folder, for a file to be created
    std::string leaf;  // file's last component, for a file to be created
};

// Settles where path goes. Throws Failure "cannot write PATH: reason" when it cannot be an output:
// a directory, a folder that does not exist or in which the user may not make files (the reason
// names it), a loop of symbolic links, a file the user may not write, a file with several hard
// links (replacing it would part it from its other names), a descriptor that is not open.
Output resolve_output(const std::string& path);

// Refuses, with a Failure naming both, an output that is one of the inputs (label and path; an
// input that cannot be found is skipped: its read reports it) and two outputs that are one file.
// Standard output and descriptors are compared by what they are open on, so `-o - >> in.lwo` is
// an output that is an input.
void check_outputs(const std::vector<std::pair<std::string, const Output*>>& outputs,
    const std::vector<std::pair<std::string, std::string>>& inputs);

// The outputs of one run, written all or nothing as far as files go:
// 1. every file is staged in a temporary created exclusively beside the file it replaces or makes
//    (".NAME.lwo-weight-XXXXXX.tmp"), written, flushed and synced;
// 2. then devices, FIFOs, descriptors and standard output are written as they are;
// 3. only when all of that succeeded are the temporaries renamed over their files (keeping a
//    replaced file's permission bits), each checked first to be still the file the run found
//    (nothing where a file is to be made), under a lock of its folder that other runs of the
//    tool take too.
// A failure removes every temporary, leaves every file as it was and throws Failure "cannot write
// PATH: reason".
class OutputSet {
public:
    void add(const Output& output, std::string bytes);
    void write();
    ~OutputSet();

private:
    struct Pending {
        Output output;
        std::string bytes;
        std::string temporary;  // once staged
    };
    std::vector<Pending> pending_;
    void discard();
    void commit();
};

// Interruptions. Once watch_interruptions has run, which must be before any thread is started,
// SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break and closing) end the run
// alike wherever they arrive: every temporary of an OutputSet is removed, one line on stderr says
// what the run was doing, and the exit status is 128 plus the signal's number (130, 143, 129; 130
// for Ctrl-C and Ctrl-Break). Renaming a set's files into place is not cut short: one that arrives
// meanwhile ends the run once they are all in place, and the line says so. A signal ignored when
// the tool starts (nohup) stays ignored. SIGPIPE is ignored: a reader that goes away is a failed
// write.
void watch_interruptions();

// What the run is doing, for that line ("evaluating the weights"): text that lasts the whole run.
void set_activity(const char* activity);

// Whether stderr ends in a progress line without its line end, which that line then starts after.
void set_progress_line(bool open);

// What an interruption runs last, just before the process ends, when set: the tool has the
// module's private copy removed once the process is gone (module_remove_copies_when_gone).
void set_before_end(void (*action)());

// For the tests: when the environment variable LWO_WEIGHT_TEST_PAUSE is point, says "lwo-weight:
// paused at POINT" on stderr and waits for a line, or the end, on standard input. The points are
// "reading" (nothing read yet), "evaluating" (every input read), "staged" (every temporary
// complete) and "committing" (the first file renamed into place, the others not yet).
void pause_point(const char* point);

// Platform parts, in files_posix.cpp and files_win32.cpp. Each gives false with the system's
// reason. stage_output creates the temporary beside output.file, recorded for an interruption to
// remove, and writes bytes into it, synced; commit_output renames it over output.file (or, for a
// file to be created, into place only while nothing is there: false with *changed set otherwise),
// the caller holding TemporariesLock; remove_temporary takes it away again.
bool stage_output(
    const Output& output, const std::string& bytes, std::string* temporary, std::string* reason);
bool commit_output(const Output& output, const std::string& temporary, std::string* reason, bool* changed);
bool commit_output(const Output& output, const std::string& temporary, std::string* reason);
void remove_temporary(const std::string& temporary);
bool write_direct(const Output& output, const std::string& bytes, std::string* reason);

// Whether output's file is still as resolve_output found it (or as it was read, for a file written
// in place): the same stamp, or nothing there for a file to be made.
bool still_as_found(const Output& output);

// The name of a new temporary for file: ".LEAF.lwo-weight-", six random letters or digits and
// ".tmp", in file's folder. temporary_leaf is its last component, for a leaf.
std::string temporary_name(const std::string& file);
std::string temporary_leaf(const std::string& leaf);

// The folders of files about to be renamed into place, locked against other runs of the tool doing
// the same (flock on POSIX; nothing on Windows, where the check and the rename follow each other
// closely), in one order for every run; released when the object goes.
struct FolderLocks {
    std::vector<intptr_t> held;
    ~FolderLocks();
};
void lock_folders(const std::vector<std::string>& folders, FolderLocks* locks);

// The temporaries that exist, for an interruption to remove. Creating one and recording it,
// renaming one into place and forgetting it, happen under this lock, which an interruption takes
// too: it finds every temporary that exists and no other.
struct TemporariesLock {
    TemporariesLock();
    ~TemporariesLock();
    TemporariesLock(const TemporariesLock&) = delete;
    TemporariesLock& operator=(const TemporariesLock&) = delete;
};
void remember_temporary(const std::string& temporary);
void forget_temporary(const std::string& temporary);

// Ends the run for an interruption: removes the temporaries, says what was interrupted and exits
// with status. Called by the platform's watcher; never returns.
[[noreturn]] void end_interrupted(const char* what, int status);

// Platform parts of the interruptions: the line on stderr written at once, the process ended at
// once, and whether a watched signal is waiting to be taken.
void write_error_line(const std::string& line);
[[noreturn]] void end_process(int status);
bool interruption_waiting(const char** what, int* status);

// The folder part of a path ("." for a bare name) and its last component.
std::string folder_of(const std::string& path);
std::string leaf_of(const std::string& path);

}  // namespace lwo_tool
