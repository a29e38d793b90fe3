// File identity, output resolution and safe replacement with the Windows API.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <random>

#include "files.h"
#include "tool.h"

namespace lwo_tool {

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

std::string leaf_of(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(slash + 1);
}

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

static HANDLE open_existing(const std::string& path)
{
    // No access asked: enough for the identity and the file type, and blocks no one.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static bool identity_of(HANDLE handle, FileIdentity* identity, bool* directory)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity->device = info.dwVolumeSerialNumber;
    identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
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
    CloseHandle(handle);
    return ok;
}

Output resolve_output(const std::string& path)
{
    Output output;
    output.path = path;
    output.file = path;
    if (path == "-") {
        output.kind = Output::Kind::kStandardOutput;
        return output;
    }
    const auto fail = [&](DWORD code) { throw Failure{"cannot write " + path + ": " + system_reason(code)}; };
    const HANDLE handle = open_existing(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            fail(code);
        const std::string leaf = leaf_of(path);
        if (leaf.empty() || leaf == "." || leaf == "..")
            fail(ERROR_DIRECTORY);
        const HANDLE folder = open_existing(folder_of(path));
        if (folder == INVALID_HANDLE_VALUE)
            fail(GetLastError());
        bool directory = false;
        const bool known = identity_of(folder, &output.folder, &directory);
        CloseHandle(folder);
        if (!known || !directory)
            fail(ERROR_DIRECTORY);
        output.kind = Output::Kind::kCreated;
        output.leaf = leaf;
        return output;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        output.kind = Output::Kind::kDirect;  // NUL, CON, a named pipe
        CloseHandle(handle);
        return output;
    }
    bool directory = false;
    const bool known = identity_of(handle, &output.identity, &directory);
    // A symbolic link is written through: the temporary goes beside the file it ends at.
    char final_path[MAX_PATH * 4];
    const DWORD length =
        GetFinalPathNameByHandleA(handle, final_path, sizeof final_path, FILE_NAME_NORMALIZED);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!known)
        fail(code);
    if (directory)
        fail(ERROR_DIRECTORY);
    if (length > 0 && length < sizeof final_path)
        output.file.assign(final_path, length);
    output.kind = Output::Kind::kReplaced;
    return output;
}

static bool write_all(HANDLE handle, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

bool stage_output(const Output& output, const std::string& bytes, std::string* temporary, std::string* reason)
{
    // The attributes of the file replaced (read-only aside, which would block the replacement).
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (output.kind == Output::Kind::kReplaced) {
        const DWORD found = GetFileAttributesA(output.file.c_str());
        if (found != INVALID_FILE_ATTRIBUTES)
            attributes = (found &
                             (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
                FILE_ATTRIBUTE_NORMAL;
    }
    std::random_device random;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        char name[32];
        snprintf(name, sizeof name, "\\.lwo-weight-%08x", static_cast<unsigned>(random()));
        *temporary = folder_of(output.file) + name;
        // CREATE_NEW: the temporary is a file nobody else made.
        handle = CreateFileA(
            temporary->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            *reason = system_reason(GetLastError());
            temporary->clear();
            return false;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = system_reason(ERROR_FILE_EXISTS);
        temporary->clear();
        return false;
    }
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
        DeleteFileA(temporary->c_str());
        temporary->clear();
    }
    return ok;
}

bool commit_output(const Output& output, const std::string& temporary, std::string* reason)
{
    if (!MoveFileExA(
            temporary.c_str(), output.file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *reason = system_reason(GetLastError());
        return false;
    }
    return true;
}

void remove_temporary(const std::string& temporary)
{
    DeleteFileA(temporary.c_str());
}

bool write_direct(const Output& output, const std::string& bytes, std::string* reason)
{
    if (output.kind == Output::Kind::kStandardOutput) {
        // The bytes go out as they are, not with line ends translated.
        fflush(stdout);
        const int mode = _setmode(_fileno(stdout), _O_BINARY);
        const bool ok = fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0;
        if (mode != -1)
            _setmode(_fileno(stdout), mode);
        if (!ok)
            *reason = "the write failed";
        return ok;
    }
    const HANDLE handle = CreateFileA(output.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = system_reason(GetLastError());
        return false;
    }
    bool ok = write_all(handle, bytes);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok)
        *reason = system_reason(code);
    return ok;
}

}  // namespace lwo_tool
