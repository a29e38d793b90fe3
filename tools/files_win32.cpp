// File identity, output resolution, safe replacement and the watch for the console's Ctrl-C,
// Ctrl-Break and closing with the Windows API.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <random>

#include "files.h"
#include "tool.h"

namespace lwo_tool {

// Both separators count, and a drive prefix is kept: "a\b\c" gives "a\b", "C:\x" gives "C:\"
// (slash at 2), "\x" gives "\", and "C:x" with no separator gives "C:"; a bare "x" gives ".".
std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

// Mirrors folder_of: "a\b" gives "b", "C:x" gives "x", and a path ending in a separator gives an
// empty leaf, which resolve_output refuses.
std::string leaf_of(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(slash + 1);
}

// The system's text for an error code is trimmed of trailing line ends, spaces and periods so it
// fits after "cannot write path: "; when no text is found, it falls back to "error " and the
// number.
static std::string system_reason(DWORD code)
{
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, text, sizeof text, nullptr);
    while (length > 0 &&
        (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
            text[length - 1] == '.'))
        text[--length] = '\0';
    return length ? std::string(text) : "error " + std::to_string(code);
}

// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, which the folder checks in
// resolve_output need; a symbolic link is followed to the file it names.
static HANDLE open_existing(const std::string& path)
{
    // No access asked: enough for the identity and the file type, and blocks no one.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume serial stands for the device and the two index halves make one 64-bit index; modified
// is the last write time in the FILETIME's 100-nanosecond units. still_as_found compares the whole
// stamp.
static FileStamp stamp_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    FileStamp stamp;
    stamp.identity.device = info.dwVolumeSerialNumber;
    stamp.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

// directory may be null when the caller wants only the identity; on failure GetLastError still
// holds the query's error for the caller.
static bool identity_of(HANDLE handle, FileIdentity* identity, bool* directory)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    *identity = stamp_of(info).identity;
    if (directory)
        *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

bool file_identity(const std::string& path, FileIdentity* identity, std::string* reason)
{
    const HANDLE handle = open_existing(path);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = system_reason(GetLastError());
        return false;
    }
    const bool ok = identity_of(handle, identity, nullptr);
    if (!ok)
        *reason = system_reason(GetLastError());
    // The handle is closed only after the error has been read, so CloseHandle cannot replace it.
    CloseHandle(handle);
    return ok;
}

bool file_stamp(FILE* file, FileStamp* stamp)
{
    // The C runtime's descriptor is turned into the system handle; -1 means the stream has none.
    const intptr_t handle = _get_osfhandle(_fileno(file));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info))
        return false;
    *stamp = stamp_of(info);
    return true;
}

// Whether the user may make files in folder: a file made there with nothing in it, gone again
// when closed (so an interruption cannot leave it).
static bool may_make_files_in(const std::string& folder, DWORD* code)
{
    // A random name keeps two runs from probing with the same file, and FILE_FLAG_DELETE_ON_CLOSE
    // removes it when the handle closes.
    std::random_device random;
    char name[40];
    snprintf(name, sizeof name, "\\.lwo-weight-probe-%08x.tmp", static_cast<unsigned>(random()));
    const HANDLE handle = CreateFileA((folder + name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        // A name already taken counts as success, not as a refusal, and is not retried.
        return *code == ERROR_FILE_EXISTS;
    }
    CloseHandle(handle);
    return true;
}

// output.file starts as the given path; only a regular file already there may swap it for the path
// it finally resolves to.
Output resolve_output(const std::string& path)
{
    Output output;
    output.path = path;
    output.file = path;
    const auto fail = [&](const std::string& reason) {
        throw Failure{"cannot write " + path + ": " + reason};
    };
    if (path == "-") {
        output.kind = Output::Kind::kStandardOutput;
        // Standard output needs no temporary; when it is not a disk file it stays unidentified and
        // the run goes on.
        output.descriptor = 1;
        // Standard output redirected to a file is identified, so that it is told from the inputs.
        const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_DISK)
            output.identified = identity_of(handle, &output.identity, nullptr);
        return output;
    }
    const HANDLE handle = open_existing(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only a missing file leads to creating one; a missing folder on the way or a refusal ends
        // the run.
        if (code != ERROR_FILE_NOT_FOUND)
            fail(system_reason(code));
        const std::string leaf = leaf_of(path);
        if (leaf.empty() || leaf == "." || leaf == "..")
            fail(system_reason(ERROR_DIRECTORY));
        // The folder must exist and be a folder; its identity is kept in output.folder.
        const HANDLE folder = open_existing(folder_of(path));
        if (folder == INVALID_HANDLE_VALUE)
            fail(system_reason(GetLastError()));
        bool directory = false;
        const bool known = identity_of(folder, &output.folder, &directory);
        CloseHandle(folder);
        if (!known || !directory)
            fail(system_reason(ERROR_DIRECTORY));
        output.kind = Output::Kind::kCreated;
        output.leaf = leaf;
    } else if (GetFileType(handle) != FILE_TYPE_DISK) {
        // Devices and pipes are written in place, so the folder probe below is skipped.
        output.kind = Output::Kind::kDirect;  // NUL, CON, a named pipe
        CloseHandle(handle);
        return output;
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(handle, &info) != 0;
        // A symbolic link is written through: the temporary goes beside the file it ends at.
        char final_path[MAX_PATH * 4];
        const DWORD length =
            GetFinalPathNameByHandleA(handle, final_path, sizeof final_path, FILE_NAME_NORMALIZED);
        const DWORD code = GetLastError();
        // Closed before any check so that no failure below leaves the handle open.
        CloseHandle(handle);
        if (!known)
            fail(system_reason(code));
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            fail(system_reason(ERROR_DIRECTORY));
        // As a write to the file would be: a read-only file is refused.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            fail(system_reason(ERROR_ACCESS_DENIED));
        if (info.nNumberOfLinks > 1)
            fail("it has " + std::to_string(info.nNumberOfLinks) +
                " hard links, and writing it anew would part this name from the others");
        // A zero length is a failure and one at or above the buffer size is a buffer too small, so
        // in both cases the given path is kept.
        if (length > 0 && length < sizeof final_path)
            output.file.assign(final_path, length);
        output.kind = Output::Kind::kReplaced;
        output.identified = true;
        output.stamp = stamp_of(info);
        output.identity = output.stamp.identity;
    }
    // Reached for kCreated and kReplaced, the two kinds that stage a temporary beside the file.
    DWORD code = 0;
    if (!may_make_files_in(folder_of(output.file), &code))
        fail("cannot make files in the folder " + folder_of(output.file) + ": " + system_reason(code));
    return output;
}

static bool write_all(HANDLE handle, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Each WriteFile takes at most 1 GiB so the count fits a DWORD: 2.5 GiB goes out as 1, 1
        // and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

std::string temporary_name(const std::string& file)
{
    const std::string folder = folder_of(file);
    // No separator is added after a root such as "C:\"; "a\b.lwo" becomes "a\" followed by
    // temporary_leaf("b.lwo").
    const bool ends_in_separator = folder.back() == '\\' || folder.back() == '/';
    return folder + (ends_in_separator ? "" : "\\") + temporary_leaf(leaf_of(file));
}

bool stage_output(const Output& output, const std::string& bytes, std::string* temporary, std::string* reason)
{
    // The attributes of the file replaced.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // FILE_ATTRIBUTE_NORMAL stays as the mark for nothing to copy; it is removed before use
    // because it is valid only on its own. Read-only is not carried over, since resolve_output
    // already refuses such a file.
    if (output.kind == Output::Kind::kReplaced) {
        const DWORD found = GetFileAttributesA(output.file.c_str());
        if (found != INVALID_FILE_ATTRIBUTES)
            attributes = (found &
                             (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
                FILE_ATTRIBUTE_NORMAL;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        // CREATE_NEW: the temporary is a file nobody else made. FILE_SHARE_DELETE lets an
        // interruption delete it while it is being written.
        TemporariesLock hold;
        // Up to 100 names are tried, and only while each one is taken; any other error stops the
        // loop at once.
        for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
            *temporary = temporary_name(output.file);
            handle = CreateFileA(temporary->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            *reason = system_reason(GetLastError());
            temporary->clear();
            return false;
        }
        // Recorded while TemporariesLock is still held, so an interruption either finds the
        // temporary listed or finds no file made.
        remember_temporary(*temporary);
    }
    // FlushFileBuffers puts the contents on disk before the move can make them the file; the error
    // code is read before CloseHandle can change it.
    bool ok = write_all(handle, bytes) && FlushFileBuffers(handle);
    DWORD code = GetLastError();
    if (!CloseHandle(handle) && ok) {
        ok = false;
        code = GetLastError();
    }
    if (ok && attributes != FILE_ATTRIBUTE_NORMAL)
        SetFileAttributesA(temporary->c_str(), attributes & ~FILE_ATTRIBUTE_NORMAL);
    if (!ok) {
        *reason = system_reason(code);
        // Deleted and unlisted under the lock, so the interruption path never sees a listed name
        // whose file is half gone.
        TemporariesLock hold;
        DeleteFileA(temporary->c_str());
        forget_temporary(*temporary);
        temporary->clear();
    }
    return ok;
}

bool still_as_found(const Output& output)
{
    const HANDLE handle = open_existing(output.file);
    if (output.kind == Output::Kind::kCreated) {
        // For a file to be made, only "not found" counts as unchanged; any other error counts as
        // changed.
        const bool absent = handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        return absent;
    }
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    // Same identity, size and last write time as when resolved; a file that cannot be opened or
    // read counts as changed.
    const bool same = GetFileInformationByHandle(handle, &info) && stamp_of(info) == output.stamp;
    CloseHandle(handle);
    return same;
}

bool commit_output(const Output& output, const std::string& temporary, std::string* reason, bool* changed)
{
    // A file to be made is moved into place only while nothing is there.
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (output.kind == Output::Kind::kCreated ? 0 : MOVEFILE_REPLACE_EXISTING);
    *changed = false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails if a file has appeared at the name, and
    // changed tells the caller so; MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    if (!MoveFileExA(temporary.c_str(), output.file.c_str(), flags)) {
        const DWORD code = GetLastError();
        *changed = output.kind == Output::Kind::kCreated &&
            (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS);
        *reason = system_reason(code);
        return false;
    }
    return true;
}

// For callers that do not need to tell a file made meanwhile from other failures.
bool commit_output(const Output& output, const std::string& temporary, std::string* reason)
{
    bool changed;
    return commit_output(output, temporary, reason, &changed);
}

void remove_temporary(const std::string& temporary)
{
    // Any failure is ignored.
    DeleteFileA(temporary.c_str());
}

bool write_direct(const Output& output, const std::string& bytes, std::string* reason)
{
    if (output.kind == Output::Kind::kStandardOutput) {
        // The bytes go out as they are, not with line ends translated.
        fflush(stdout);
        // Binary mode stops the runtime from turning "\n" into "\r\n"; the previous mode is put
        // back afterwards. errno is cleared so a failure without an error number reads as "the
        // write failed".
        const int mode = _setmode(_fileno(stdout), _O_BINARY);
        errno = 0;
        const bool ok = fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0;
        const int error = errno;
        if (mode != -1)
            _setmode(_fileno(stdout), mode);
        if (!ok)
            *reason = error ? strerror(error) : "the write failed";
        return ok;
    }
    // OPEN_EXISTING neither creates nor truncates, so a device or pipe is written as it is.
    const HANDLE handle = CreateFileA(output.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = system_reason(GetLastError());
        return false;
    }
    bool ok = write_all(handle, bytes);
    // Read before CloseHandle can change it.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok)
        *reason = system_reason(code);
    return ok;
}

// Windows has no advisory lock on a folder: the check before each rename guards it alone.
void lock_folders(const std::vector<std::string>&, FolderLocks*) { }

// Nothing is ever held, so nothing is released.
FolderLocks::~FolderLocks() { }

namespace {

// The console calls this on a thread of its own, which then ends the run as a signal's watcher
// does on POSIX.
BOOL WINAPI on_console_event(DWORD event)
{
    // The exit statuses follow the POSIX form of 128 plus the signal: 130 as for SIGINT (2) and
    // 129 as for SIGHUP (1). Any other event returns FALSE and goes on to the next handler.
    switch (event) {
    case CTRL_C_EVENT:
        end_interrupted("Ctrl-C", 130);
    case CTRL_BREAK_EVENT:
        end_interrupted("Ctrl-Break", 130);
    case CTRL_CLOSE_EVENT:
        end_interrupted("the console closing", 129);
    default:
        return FALSE;
    }
}

}  // namespace

void watch_interruptions()
{
    // Adds the handler to the console's list; its events then come on the console's own thread.
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interruption_waiting(const char**, int*)
{
    // Console events are never left pending; they arrive through on_console_event, so there is
    // never one to find here.
    return false;
}

void write_error_line(const std::string& line)
{
    DWORD written = 0;
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    // A single WriteFile, with no retry on a short write and no report of failure.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
        WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void end_process(int status)
{
    // At once: the main thread may be inside the module, whose unloading must not run under it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Reached only if TerminateProcess fails.
    _exit(status);
}

}  // namespace lwo_tool
