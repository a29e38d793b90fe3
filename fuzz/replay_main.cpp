// Runs files through a fuzz target's LLVMFuzzerTestOneInput without libFuzzer, so that the seed
// corpus and the inputs that once failed run as an ordinary test with any compiler. Arguments are
// files or folders (every file in them, in name order); a failed check aborts, as under libFuzzer.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool read_whole(const std::filesystem::path& path, std::vector<uint8_t>* bytes)
{
    FILE* file = fopen(path.string().c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    const bool failed = ferror(file) != 0;
    fclose(file);
    return !failed;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            std::vector<fs::path> found;
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    if (inputs.empty()) {
        fprintf(stderr, "usage: %s file-or-folder...\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    for (const fs::path& input : inputs) {
        if (!read_whole(input, &bytes)) {
            fprintf(stderr, "cannot read %s\n", input.string().c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("%zu inputs ran\n", inputs.size());
    return 0;
}
