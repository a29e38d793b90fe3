// Inputs opened as regular files, outputs checked against the inputs and written as a set.
#include "files.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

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
    using Kind = Output::Kind;
    if (a.kind == Kind::kStandardOutput || b.kind == Kind::kStandardOutput)
        return a.kind == b.kind;
    if (a.kind == Kind::kCreated || b.kind == Kind::kCreated)
        return a.kind == b.kind && a.folder == b.folder && a.leaf == b.leaf;
    return a.identity == b.identity;
}

void check_outputs(const std::vector<std::pair<std::string, const Output*>>& outputs,
    const std::vector<std::pair<std::string, std::string>>& inputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& output = *outputs[i].second;
        if (output.kind == Output::Kind::kReplaced || output.kind == Output::Kind::kDirect) {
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

void OutputSet::add(const Output& output, std::string bytes)
{
    pending_.push_back({output, std::move(bytes), std::string()});
}

void OutputSet::write()
{
    // Every replacement is staged before any file changes, so a failure leaves all as they were.
    for (Pending& p : pending_) {
        if (p.output.kind != Output::Kind::kCreated && p.output.kind != Output::Kind::kReplaced)
            continue;
        std::string reason;
        if (!stage_output(p.output, p.bytes, &p.temporary, &reason)) {
            discard();
            throw Failure{"cannot write " + p.output.path + ": " + reason};
        }
    }
    for (Pending& p : pending_) {
        if (p.temporary.empty())
            continue;
        std::string reason;
        if (!commit_output(p.output, p.temporary, &reason)) {
            discard();
            throw Failure{"cannot write " + p.output.path + ": " + reason};
        }
        p.temporary.clear();
    }
    for (Pending& p : pending_) {
        if (p.output.kind != Output::Kind::kDirect && p.output.kind != Output::Kind::kStandardOutput)
            continue;
        std::string reason;
        if (!write_direct(p.output, p.bytes, &reason))
            throw Failure{"cannot write " + p.output.path + ": " + reason};
    }
    pending_.clear();
}

void OutputSet::discard()
{
    for (Pending& p : pending_)
        if (!p.temporary.empty()) {
            remove_temporary(p.temporary);
            p.temporary.clear();
        }
}

OutputSet::~OutputSet()
{
    discard();
}

}  // namespace lwo_tool
