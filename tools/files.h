// The files lwo-weight reads and writes: inputs opened as regular files only, outputs written whole
// or not at all, and inputs told from outputs by what they are rather than how they are spelt.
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

// The identity of what path names, symbolic links followed. False when nothing can be found
// there, with the system's reason.
bool file_identity(const std::string& path, FileIdentity* identity, std::string* reason);

// Opens an input for reading in binary mode. A path that is not a regular file (a directory, a
// FIFO, a device) or cannot be opened throws Failure "cannot open PATH: reason".
FILE* open_input(const std::string& path);

// Where an output goes, settled before anything is evaluated or written.
struct Output {
    enum class Kind {
        kCreated,  // nothing there yet: made in its folder
        kReplaced,  // a regular file, replaced whole through a temporary beside it
        kDirect,  // a device or a FIFO, written as it is
        kStandardOutput,  // "-"
    };
    std::string path;  // as the user gave it, for messages
    std::string file;  // what is written: path with its symbolic links followed
    Kind kind = Kind::kCreated;
    FileIdentity identity;  // of file, unless created
    FileIdentity folder;  // of file's folder, for a file to be created
    std::string leaf;  // file's last component, for a file to be created
};

// Settles where path goes. Throws Failure "cannot write PATH: reason" when it cannot be an output:
// a directory, a folder that does not exist, a loop of symbolic links.
Output resolve_output(const std::string& path);

// Refuses, with a Failure naming both, an output that is one of the inputs (label and path; an
// input that cannot be found is skipped: its read reports it) and two outputs that are one file.
void check_outputs(const std::vector<std::pair<std::string, const Output*>>& outputs,
    const std::vector<std::pair<std::string, std::string>>& inputs);

// The outputs of one run. Each is staged in a temporary created exclusively beside the file it
// replaces, written, flushed and synced; only when every one is staged are they renamed over their
// files (keeping the replaced file's permission bits), and then devices, FIFOs and standard output
// are written. A failure removes the temporaries and throws Failure "cannot write PATH: reason".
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
};

// Platform parts, in files_posix.cpp and files_win32.cpp. Each gives false with the system's
// reason. stage_output creates the temporary beside output.file and writes bytes into it, synced;
// commit_output renames it over output.file; remove_temporary takes it away again.
bool stage_output(
    const Output& output, const std::string& bytes, std::string* temporary, std::string* reason);
bool commit_output(const Output& output, const std::string& temporary, std::string* reason);
void remove_temporary(const std::string& temporary);
bool write_direct(const Output& output, const std::string& bytes, std::string* reason);

// The folder part of a path ("." for a bare name) and its last component.
std::string folder_of(const std::string& path);
std::string leaf_of(const std::string& path);

}  // namespace lwo_tool
