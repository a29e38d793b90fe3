// The LWO2 writer of the tests, benchmarks and fuzz targets: the encoder (lwo/lwo_encode.h) and
// reading a file back whole.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "lwo/lwo_encode.h"

namespace lwo_test {

using namespace lwo_encode;

inline Bytes read_file(const std::string& path)
{
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
    return bytes;
}

}  // namespace lwo_test
