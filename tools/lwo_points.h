// The points of each layer of an LWO2 or LWO3 file (its PNTS chunks), for the tool's scene objects.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files.h"
#include "host/ref_host.h"

namespace lwo_tool {

// The FORM type of the object file at path, "LWO2" or "LWO3". Throws Failure, with a reason a
// person can act on, when the path cannot be opened or names a file of another kind.
std::string lwo_format(const std::string& path);

// Layers in file order (one per LAYR chunk), each with the points of its PNTS chunks. Chunks are
// walked by the module's own walk (the one its load finds a layer's maps with): body sizes as
// stored, no pad byte, so layer N here is the module's layer N.
// Returns false with a reason a person can act on when the file cannot be read; a path that is not
// a regular file, cannot be opened or is not an LWO2 or LWO3 file throws Failure.
bool read_lwo_points(
    const std::string& path, std::vector<std::vector<refhost::Vec3>>& layers, std::string& error);

// The same, each layer's points as x, y, z floats one point after another, as the file holds them.
bool read_lwo_point_floats(
    const std::string& path, std::vector<std::vector<float>>& layers, std::string& error);

// The whole of an object file (a regular file: a FIFO or a device could make a read wait forever),
// and its stamp as it was read when stamp is not null. Throws Failure when it cannot be opened or
// read.
std::vector<uint8_t> read_file_bytes(const std::string& path, FileStamp* stamp = nullptr);

}  // namespace lwo_tool
