// File identity, output resolution and safe replacement with POSIX calls.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files.h"
#include "tool.h"

namespace lwo_tool {

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static FileIdentity identity_of(const struct stat& info)
{
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    return identity;
}

bool file_identity(const std::string& path, FileIdentity* identity, std::string* reason)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *reason = strerror(errno);
        return false;
    }
    *identity = identity_of(info);
    return true;
}

static bool read_link(const std::string& path, std::string* target)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size())
        return false;
    target->assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

Output resolve_output(const std::string& path)
{
    Output output;
    output.path = path;
    if (path == "-") {
        output.kind = Output::Kind::kStandardOutput;
        // A reader that goes away early gives EPIPE on the write, not a signal that ends the tool.
        signal(SIGPIPE, SIG_IGN);
        return output;
    }
    // A file size limit gives EFBIG on the write, not a signal that ends the tool with the
    // temporary left behind.
    signal(SIGXFSZ, SIG_IGN);
    const auto fail = [&](const char* reason) { throw Failure{"cannot write " + path + ": " + reason}; };
    // The file written is the one at the end of the chain of links: the temporary goes beside it.
    std::string file = path;
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(file.c_str(), &info) != 0) {
            if (errno != ENOENT)
                fail(strerror(errno));
            const std::string leaf = leaf_of(file);
            struct stat folder;
            if (leaf.empty() || leaf == "." || leaf == "..")
                fail(strerror(EISDIR));
            if (stat(folder_of(file).c_str(), &folder) != 0)
                fail(strerror(errno));
            if (!S_ISDIR(folder.st_mode))
                fail(strerror(ENOTDIR));
            output.kind = Output::Kind::kCreated;
            output.folder = identity_of(folder);
            output.leaf = leaf;
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string target;
            if (links >= 40)
                fail(strerror(ELOOP));
            if (!read_link(file, &target))
                fail(strerror(errno ? errno : ENAMETOOLONG));
            file = target[0] == '/' ? target : folder_of(file) + "/" + target;
            continue;
        }
        if (S_ISDIR(info.st_mode))
            fail(strerror(EISDIR));
        output.kind = S_ISREG(info.st_mode) ? Output::Kind::kReplaced : Output::Kind::kDirect;
        output.identity = identity_of(info);
        break;
    }
    output.file = file;
    return output;
}

static bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool stage_output(const Output& output, const std::string& bytes, std::string* temporary, std::string* reason)
{
    // The permission bits a new file would get, or those of the file replaced; as root, its owner.
    struct stat replaced;
    mode_t mode;
    const bool replacing =
        output.kind == Output::Kind::kReplaced && stat(output.file.c_str(), &replaced) == 0;
    if (replacing) {
        mode = replaced.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string name = folder_of(output.file) + "/.lwo-weight-XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    // mkstemp creates the file exclusively (O_EXCL), readable and writable by its owner only.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *reason = strerror(errno);
        return false;
    }
    *temporary = pattern.data();
    bool ok = true;
    if (replacing && (replaced.st_uid != geteuid() || replaced.st_gid != getegid()))
        ok = fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || errno == EPERM;
    ok = ok && fchmod(fd, mode) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    const int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
    } else if (!ok) {
        errno = error;
    }
    if (!ok) {
        *reason = strerror(errno);
        unlink(temporary->c_str());
        temporary->clear();
        return false;
    }
    return true;
}

bool commit_output(const Output& output, const std::string& temporary, std::string* reason)
{
    if (rename(temporary.c_str(), output.file.c_str()) != 0) {
        *reason = strerror(errno);
        return false;
    }
    // The new name lasts once the folder is synced; a folder that cannot be synced has it anyway.
    const int folder = open(folder_of(output.file).c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

void remove_temporary(const std::string& temporary)
{
    unlink(temporary.c_str());
}

bool write_direct(const Output& output, const std::string& bytes, std::string* reason)
{
    if (output.kind == Output::Kind::kStandardOutput) {
        fflush(stdout);
        if (!write_all(STDOUT_FILENO, bytes)) {
            *reason = strerror(errno);
            return false;
        }
        return true;
    }
    // No O_TRUNC and no O_CREAT: a device or FIFO is written as it is, never made anew.
    const int fd = open(output.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = strerror(errno);
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    bool ok = write_all(fd, bytes);
    const int error = errno;
    if (close(fd) != 0 && ok)
        ok = false;
    else if (!ok)
        errno = error;
    if (!ok)
        *reason = strerror(errno);
    return ok;
}

}  // namespace lwo_tool
