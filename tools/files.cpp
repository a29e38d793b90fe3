// Inputs opened as regular files, outputs checked against the inputs and written as a set, and the
// temporaries of the set removed when the run is interrupted.
#include "files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "tool.h"

namespace lwo_tool {

FILE* open_input(const std::string& path)
{
    // A FIFO would wait for a writer and a device for input; a directory cannot be read as a file.
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        throw Failure{"cannot open " + path + ": " + strerror(errno)};
    if ((info.st_mode & S_IFMT) == S_IFDIR)
        throw Failure{"cannot open " + path + ": it is a directory"};
    if ((info.st_mode & S_IFMT) != S_IFREG)
        throw Failure{"cannot open " + path + ": it is not a regular file"};
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        throw Failure{"cannot open " + path + ": " + strerror(errno)};
    return file;
}

static bool same_file(const Output& a, const Output& b)
{
    if (a.identified && b.identified)
        return a.identity == b.identity;
    if (a.kind == Output::Kind::kCreated && b.kind == Output::Kind::kCreated)
        return a.folder == b.folder && a.leaf == b.leaf;
    // Standard output that cannot be identified (a Windows console) is still one place.
    return a.kind == Output::Kind::kStandardOutput && b.kind == Output::Kind::kStandardOutput;
}

void check_outputs(const std::vector<std::pair<std::string, const Output*>>& outputs,
    const std::vector<std::pair<std::string, std::string>>& inputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& output = *outputs[i].second;
        if (output.identified) {
            for (const auto& input : inputs) {
                FileIdentity identity;
                std::string ignored;
                if (file_identity(input.second, &identity, &ignored) && identity == output.identity)
                    throw Failure{outputs[i].first + " " + output.path + " is " + input.first + " " +
                        input.second + ": the tool does not write over its inputs"};
            }
        }
        for (size_t j = 0; j < i; ++j)
            if (same_file(*outputs[j].second, output))
                throw Failure{outputs[j].first + " " + outputs[j].second->path + " and " + outputs[i].first +
                    " " + output.path + " are one file"};
    }
}

std::string temporary_leaf(const std::string& leaf)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device random;
    std::string tail = ".lwo-weight-";
    for (int i = 0; i < 6; ++i)
        tail += kLetters[random() % (sizeof kLetters - 1)];
    tail += ".tmp";
    // At most 255 bytes, the usual limit of a name: a long leaf is shortened.
    return "." + leaf.substr(0, std::min(leaf.size(), 254 - tail.size())) + tail;
}

namespace {

// What an interruption needs: the temporaries that exist, what the run is doing, and whether its
// files are in place. One object for the life of the process (never destroyed, so that a watcher
// thread may still take the lock while the process exits).
struct Interruptions {
    std::recursive_mutex lock;
    std::vector<std::string> temporaries;
    std::atomic<const char*> activity{"reading the inputs"};
    std::atomic<bool> progress_line{false};
    bool committed = false;
    std::atomic<const char*> noted_what{nullptr};
    std::atomic<int> noted_status{0};
    std::atomic<void (*)()> before_end{nullptr};
};

Interruptions& interruptions()
{
    static Interruptions* const state = new Interruptions;
    return *state;
}

bool is_file(const Output& output)
{
    return output.kind == Output::Kind::kCreated || output.kind == Output::Kind::kReplaced;
}

// The refusal of a file that is no longer as the run found it.
std::string changed_meanwhile(const Output& output)
{
    return "cannot write " + output.path + ": another program " +
        (output.kind == Output::Kind::kCreated ? "made" : "changed") +
        " it while this run worked; no file was written";
}

}  // namespace

TemporariesLock::TemporariesLock()
{
    interruptions().lock.lock();
}

TemporariesLock::~TemporariesLock()
{
    interruptions().lock.unlock();
}

void remember_temporary(const std::string& temporary)
{
    interruptions().temporaries.push_back(temporary);
}

void forget_temporary(const std::string& temporary)
{
    std::vector<std::string>& all = interruptions().temporaries;
    all.erase(std::remove(all.begin(), all.end(), temporary), all.end());
}

void set_activity(const char* activity)
{
    interruptions().activity = activity;
}

void set_progress_line(bool open)
{
    interruptions().progress_line = open;
}

void set_before_end(void (*action)())
{
    interruptions().before_end = action;
}

void end_interrupted(const char* what, int status)
{
    Interruptions& state = interruptions();
    state.noted_what = what;
    state.noted_status = status;
    // Held until the process ends: nothing is created or renamed after this.
    state.lock.lock();
    for (const std::string& temporary : state.temporaries)
        remove_temporary(temporary);
    std::string line = std::string(state.progress_line ? "\n" : "") + "lwo-weight: interrupted by " + what;
    line += state.committed ? " after every output was written"
                            : std::string(" while ") + state.activity.load() + "; no file was changed";
    write_error_line(line + "\n");
    if (void (*action)() = state.before_end.load())
        action();
    end_process(status);
}

// Ends the run now when a watched signal has come, whether or not the watcher has taken it yet.
static void end_if_interrupted()
{
    const char* what = interruptions().noted_what.load();
    int status = interruptions().noted_status.load();
    if (what || interruption_waiting(&what, &status))
        end_interrupted(what, status);
}

void pause_point(const char* point)
{
    const char* asked = getenv("LWO_WEIGHT_TEST_PAUSE");
    if (!asked || strcmp(asked, point) != 0)
        return;
    fprintf(stderr, "lwo-weight: paused at %s\n", point);
    fflush(stderr);
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n') { }
}

void OutputSet::add(const Output& output, std::string bytes)
{
    pending_.push_back({output, std::move(bytes), std::string()});
}

void OutputSet::write()
{
    set_activity("writing the outputs");
    const auto fail = [&](const Output& output, const std::string& reason) {
        discard();
        throw Failure{"cannot write " + output.path + ": " + reason};
    };
    // Every file is staged before anything else is written, so a failure leaves all as they were.
    for (Pending& p : pending_) {
        if (!is_file(p.output))
            continue;
        std::string reason;
        if (!stage_output(p.output, p.bytes, &p.temporary, &reason))
            fail(p.output, reason);
    }
    pause_point("staged");
    // A file another program changed meanwhile stops the run before a device or a pipe is written.
    for (Pending& p : pending_)
        if (is_file(p.output) && !still_as_found(p.output)) {
            discard();
            throw Failure{changed_meanwhile(p.output)};
        }
    for (Pending& p : pending_) {
        if (is_file(p.output))
            continue;
        std::string reason;
        if (!write_direct(p.output, p.bytes, &reason))
            fail(p.output, reason);
    }
    commit();
    pending_.clear();
    // A signal that came while the files were renamed is taken now that they are all in place.
    end_if_interrupted();
}

void OutputSet::commit()
{
    std::vector<std::string> folders;
    for (const Pending& p : pending_)
        if (!p.temporary.empty())
            folders.push_back(folder_of(p.output.file));
    if (folders.empty())
        return;
    FolderLocks locks;
    lock_folders(folders, &locks);
    TemporariesLock hold;
    // A signal that has come is taken before anything is renamed, not after.
    end_if_interrupted();
    for (Pending& p : pending_)
        if (!p.temporary.empty() && !still_as_found(p.output)) {
            discard();
            throw Failure{changed_meanwhile(p.output)};
        }
    bool first = true;
    for (Pending& p : pending_) {
        if (p.temporary.empty())
            continue;
        std::string reason;
        bool changed = false;
        if (!commit_output(p.output, p.temporary, &reason, &changed)) {
            discard();
            throw Failure{
                changed ? changed_meanwhile(p.output) : "cannot write " + p.output.path + ": " + reason};
        }
        forget_temporary(p.temporary);
        p.temporary.clear();
        if (first)
            pause_point("committing");
        first = false;
    }
    interruptions().committed = true;
}

void OutputSet::discard()
{
    TemporariesLock hold;
    for (Pending& p : pending_)
        if (!p.temporary.empty()) {
            remove_temporary(p.temporary);
            forget_temporary(p.temporary);
            p.temporary.clear();
        }
}

OutputSet::~OutputSet()
{
    discard();
}

}  // namespace lwo_tool
