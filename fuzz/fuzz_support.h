// What both fuzz targets share: the input written to a file of this process's own, the choices read
// from the input's tail, and the check that turns a broken promise into a finding.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A finding: the message, then abort, which libFuzzer reports with the input that caused it.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                    \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

namespace lwo_fuzz {

// A temporary file named once per process (a random name, so that parallel fuzzing jobs and test
// runs never share one) and removed when the process ends.
class InputFile {
public:
    InputFile()
    {
        // A file in memory where there is one: on disk every run would pay for the write.
        std::error_code error;
        std::filesystem::path directory = "/dev/shm";
        if (!std::filesystem::is_directory(directory, error))
            directory = std::filesystem::temp_directory_path(error);
        if (error)
            directory = ".";
        char name[48];
        snprintf(name, sizeof name, "lwo_fuzz_%016llx.lwo",
            static_cast<unsigned long long>(std::mt19937_64{std::random_device{}()}()));
        path_ = (directory / name).string();
    }
    ~InputFile()
    {
        std::error_code error;
        std::filesystem::remove(path_, error);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file's contents with the bytes. False when it cannot be written.
    bool write(const uint8_t* data, size_t size) const
    {
        FILE* file = fopen(path_.c_str(), "wb");
        if (!file)
            return false;
        const bool written = size == 0 || fwrite(data, 1, size, file) == size;
        return fclose(file) == 0 && written;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The choices a target takes from the last bytes of its input. The whole input is also the file:
// an LWO2 file ends where its FORM size says, so a real file with a few bytes appended is a seed
// whose choices are those bytes, and a real file alone is a seed too. Bytes missing from a short
// input read as 0.
class Choices {
public:
    Choices(const uint8_t* data, size_t size, size_t count)
        : data_(data + (size > count ? size - count : 0))
        , count_(size < count ? size : count)
        , width_(count)
    {
    }
    uint8_t byte(size_t i) const
    {
        const size_t missing = width_ - count_;
        return i < missing ? 0 : data_[i - missing];
    }
    int32_t signed_byte(size_t i) const { return static_cast<int8_t>(byte(i)); }
    // A float from four bytes, big-endian, any bit pattern (NaN and infinities included).
    double float_at(size_t i) const
    {
        const uint32_t bits = static_cast<uint32_t>(byte(i)) << 24 |
            static_cast<uint32_t>(byte(i + 1)) << 16 | static_cast<uint32_t>(byte(i + 2)) << 8 | byte(i + 3);
        float value;
        memcpy(&value, &bits, sizeof value);
        return static_cast<double>(value);
    }

private:
    const uint8_t* data_;
    size_t count_;
    size_t width_;
};

}  // namespace lwo_fuzz
