// The "Load" dialog on Linux and other desktops: the desktop's own file chooser, zenity or, where
// zenity is absent, kdialog, started from PATH without a shell. The chooser prints the chosen
// path and a newline, and exits with 0 only when the user confirmed.
#include "file_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "panel.h"

extern char** environ;

namespace {

// What a chooser run came to.
enum ChooserRun {
    kChooserMissing,  // the program is not on PATH (or could not be run)
    kChooserFinished,  // it ran; see status and output
};

// A path of at most kPathSize - 1 characters, its newline, and one byte to notice more.
constexpr size_t kOutputSize = kPathSize + 1;

// Starts argv[0] from PATH with stdin and stderr on /dev/null and stdout into a pipe, reads at
// most kOutputSize bytes of its output (discarding the rest, so the chooser never blocks on a
// full pipe) and waits for it. *length is the number of bytes kept, *overflow whether more came.
ChooserRun run_chooser(char* const argv[], char* output, size_t* length, bool* overflow, int* status)
{
    *length = 0;
    *overflow = false;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return kChooserMissing;
    // Only the chooser's stdout (a dup, which drops the flag) may reach it.
    fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(pipe_ends[1], F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The chooser starts with default signal handling and nothing blocked, whatever the host set.
    sigset_t no_signals, all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        return kChooserMissing;
    }

    char scratch[256];
    for (;;) {
        char* into = *length < kOutputSize ? output + *length : scratch;
        const size_t room = *length < kOutputSize ? kOutputSize - *length : sizeof scratch;
        const ssize_t got = read(pipe_ends[0], into, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (into == scratch)
            *overflow = true;
        else
            *length += static_cast<size_t>(got);
    }
    close(pipe_ends[0]);

    pid_t waited;
    do {
        waited = waitpid(child, status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        // Without the exit status a confirmation cannot be told from a failure.
        *status = -1;
        return kChooserFinished;
    }
    // Where posix_spawnp reports a failed exec only through the child, it exits with 127.
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 127 && *length == 0)
        return kChooserMissing;
    return kChooserFinished;
}

}  // namespace

void pick_lwo_file(LwoWeightData* record)
{
    const bool has_start = record->file[0] != '\0';

    // zenity's filters are "NAME | PATTERN ...", matched case-sensitively, so the LWO one names
    // both cases; the first filter is the one preselected.
    char zenity[] = "zenity", selection[] = "--file-selection";
    char lwo_filter[] = "--file-filter=LightWave Object | *.lwo *.LWO",
         all_filter[] = "--file-filter=All | *";
    char start[kPathSize + 16];
    snprintf(start, sizeof start, "--filename=%s", record->file);
    char* zenity_argv[6] = {zenity, selection};
    int argc = 2;
    if (has_start)
        zenity_argv[argc++] = start;
    zenity_argv[argc++] = lwo_filter;
    zenity_argv[argc++] = all_filter;
    zenity_argv[argc] = nullptr;

    // kdialog takes the start (a file or a directory) and then the filters, one a line.
    char kdialog[] = "kdialog", open_file[] = "--getopenfilename", here[] = ".";
    char kdialog_filters[] = "LightWave Object (*.lwo *.LWO)\nAll (*)";
    char* kdialog_argv[] = {kdialog, open_file, has_start ? record->file : here, kdialog_filters, nullptr};

    char output[kOutputSize];
    size_t length = 0;
    bool overflow = false;
    int status = 0;
    ChooserRun run = run_chooser(zenity_argv, output, &length, &overflow, &status);
    if (run == kChooserMissing)
        run = run_chooser(kdialog_argv, output, &length, &overflow, &status);
    if (run == kChooserMissing || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || overflow)
        return;

    if (length > 0 && output[length - 1] == '\n')
        --length;
    // Nothing chosen, a path that does not fit the 1024-byte field, or one with a zero byte in it.
    if (length == 0 || length > kPathSize - 1 || memchr(output, '\0', length))
        return;
    memcpy(record->file, output, length);
    record->file[length] = '\0';
}
