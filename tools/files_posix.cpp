// File identity, output resolution, safe replacement and the watch for interruptions with POSIX
// calls.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

static FileStamp stamp_of(const struct stat& info)
{
    FileStamp stamp;
    stamp.identity = identity_of(info);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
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

bool file_stamp(FILE* file, FileStamp* stamp)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    *stamp = stamp_of(info);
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

// The descriptor a path names when it is one of the names of a descriptor already open
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), else -1. Such a path is written through
// the descriptor as the shell opened it: a pipe, process substitution, or a file opened to append.
static int named_descriptor(const std::string& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = strlen(prefix);
        if (path.compare(0, length, prefix) != 0)
            continue;
        const std::string digits = path.substr(length);
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return atoi(digits.c_str());
    }
    return -1;
}

Output resolve_output(const std::string& path)
{
    Output output;
    output.path = path;
    // A reader that goes away early gives EPIPE on the write, not a signal that ends the tool;
    // a file size limit gives EFBIG, not a signal that ends it with the temporary left behind.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const auto fail = [&](const std::string& reason) {
        throw Failure{"cannot write " + path + ": " + reason};
    };
    const int descriptor = path == "-" ? STDOUT_FILENO : named_descriptor(path);
    if (descriptor >= 0) {
        struct stat info;
        if (fstat(descriptor, &info) != 0)
            fail(strerror(errno));
        output.kind = descriptor == STDOUT_FILENO ? Output::Kind::kStandardOutput : Output::Kind::kDirect;
        output.descriptor = descriptor;
        output.file = path;
        output.identified = true;
        output.identity = identity_of(info);
        return output;
    }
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
        output.identified = true;
        output.identity = identity_of(info);
        if (S_ISREG(info.st_mode)) {
            output.stamp = stamp_of(info);
            // As a write to the file would be: a read-only file is refused (root may write it).
            if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
                fail(strerror(errno));
            // A new file renamed over one name of several would leave the others on the old one.
            if (info.st_nlink > 1)
                fail("it has " + std::to_string(info.st_nlink) +
                    " hard links, and writing it anew would part this name from the others");
        }
        break;
    }
    output.file = file;
    // The temporary is made in the file's folder and renamed there.
    if (output.kind != Output::Kind::kDirect) {
        const std::string folder = folder_of(file);
        if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            fail(std::string("cannot make files in the folder ") + folder + ": " + strerror(errno));
    }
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

std::string temporary_name(const std::string& file)
{
    return folder_of(file) + "/" + temporary_leaf(leaf_of(file));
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
    int fd = -1;
    {
        // Created exclusively, readable and writable by its owner only, and recorded at once.
        TemporariesLock hold;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            *temporary = temporary_name(output.file);
            fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            *reason = strerror(errno);
            temporary->clear();
            return false;
        }
        remember_temporary(*temporary);
    }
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
        TemporariesLock hold;
        unlink(temporary->c_str());
        forget_temporary(*temporary);
        temporary->clear();
        return false;
    }
    return true;
}

bool still_as_found(const Output& output)
{
    struct stat info;
    if (output.kind == Output::Kind::kCreated)
        return lstat(output.file.c_str(), &info) != 0 && errno == ENOENT;
    return stat(output.file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && stamp_of(info) == output.stamp;
}

bool commit_output(const Output& output, const std::string& temporary, std::string* reason, bool* changed)
{
    *changed = false;
    bool placed = false;
    if (output.kind == Output::Kind::kCreated) {
        // A hard link is made only where nothing is: a file another program made meanwhile stays.
        if (link(temporary.c_str(), output.file.c_str()) == 0) {
            unlink(temporary.c_str());
            placed = true;
        } else if (errno == EEXIST) {
            *changed = true;
            *reason = strerror(errno);
            return false;
        }
        // A file system without hard links: renamed, after one more look.
    }
    if (!placed && rename(temporary.c_str(), output.file.c_str()) != 0) {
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

bool commit_output(const Output& output, const std::string& temporary, std::string* reason)
{
    bool changed;
    return commit_output(output, temporary, reason, &changed);
}

void remove_temporary(const std::string& temporary)
{
    unlink(temporary.c_str());
}

bool write_direct(const Output& output, const std::string& bytes, std::string* reason)
{
    if (output.descriptor >= 0) {
        if (output.descriptor == STDOUT_FILENO)
            fflush(stdout);
        if (!write_all(output.descriptor, bytes)) {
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

void lock_folders(const std::vector<std::string>& folders, FolderLocks* locks)
{
    // In the order of the folders' identities, so that two runs never wait for each other.
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, int>> opened;
    for (const std::string& folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd < 0)
            continue;
        if (fstat(fd, &info) != 0) {
            close(fd);
            continue;
        }
        const std::pair<uint64_t, uint64_t> key{identity_of(info).device, identity_of(info).index};
        bool seen = false;
        for (const auto& other : opened)
            seen |= other.first == key;
        if (seen) {
            close(fd);
            continue;
        }
        opened.emplace_back(key, fd);
    }
    std::sort(opened.begin(), opened.end());
    for (const auto& folder : opened) {
        // A file system that cannot lock leaves the check before each rename alone to guard it.
        while (flock(folder.second, LOCK_EX) != 0 && errno == EINTR) { }
        locks->held.push_back(folder.second);
    }
}

FolderLocks::~FolderLocks()
{
    for (intptr_t fd : held)
        close(static_cast<int>(fd));
}

namespace {

// The signals watched, and what each is called in the line.
sigset_t watched;

const char* signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

// The watcher: the signals are blocked in every thread and taken here, on a thread of its own, so
// that ending the run is ordinary code synchronised with the rest by TemporariesLock, whichever
// two system calls of the run the signal falls between.
void* watch(void*)
{
    int signal_number = 0;
    while (sigwait(&watched, &signal_number) != 0) { }
    end_interrupted(signal_name(signal_number), 128 + signal_number);
}

}  // namespace

void watch_interruptions()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&watched);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaddset(&watched, signal_number);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &watched, &previous);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attributes, watch, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    // Without a watcher the signals end the tool as they would any program.
    if (!started)
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool interruption_waiting(const char** what, int* status)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&watched, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
            *what = signal_name(signal_number);
            *status = 128 + signal_number;
            return true;
        }
    return false;
}

void write_error_line(const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void end_process(int status)
{
    _exit(status);
}

}  // namespace lwo_tool
