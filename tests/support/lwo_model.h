// A byte-at-a-time model of the LWO2 scan and load: one fgetc per field byte and the reading
// rules written as plainly as possible. Tests compare the plug-in's buffered reader with it, and
// the benchmark keeps it as the baseline.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace lwo_model {

// A stream whose reads give 0 once the file has ended; `ended` stays set.
struct Stream {
    FILE* file = nullptr;
    bool ended = false;

    uint32_t u1()
    {
        if (ended)
            return 0;
        const int c = fgetc(file);
        if (c == EOF) {
            ended = true;
            return 0;
        }
        return static_cast<uint32_t>(c);
    }
    uint32_t u2()
    {
        const uint32_t high = u1();
        return high << 8 | u1();
    }
    uint32_t u4()
    {
        const uint32_t high = u2();
        return high << 16 | u2();
    }
    float f4()
    {
        const uint32_t bits = u4();
        float value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
    uint32_t vx(uint32_t* width)
    {
        const uint32_t first = u1();
        if (first == 0xFF) {
            *width = 4;
            const uint32_t high = u1();
            return high << 16 | u2();
        }
        *width = 2;
        return first << 8 | u1();
    }
    // S0: returns the bytes it accounts for; keeps 255 characters.
    uint32_t s0(std::string* out)
    {
        out->clear();
        uint32_t length = 0;
        for (;;) {
            const uint32_t c = u1();
            if (ended || c == 0)
                break;
            if (length < 255)
                out->push_back(static_cast<char>(c));
            ++length;
        }
        uint32_t count = length + 1;
        if (count % 2) {
            u1();
            ++count;
        }
        return count;
    }
    void seek(uint32_t n) { fseek(file, static_cast<long>(n), SEEK_CUR); }
};

inline uint32_t id(const char* text)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
        static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}

// The header: status 0 valid, 1 not "FORM", 2 neither "LWO2" nor "LWO3".
inline int form_header(Stream& in, uint32_t* form_size)
{
    if (in.u4() != id("FORM"))
        return 1;
    *form_size = in.u4();
    const uint32_t type = in.u4();
    return type == id("LWO2") || type == id("LWO3") ? 0 : 2;
}

struct Layer {
    std::string name;
    std::vector<std::string> maps;
    bool operator==(const Layer& other) const { return name == other.name && maps == other.maps; }
};

struct Scan {
    int status = -1;  // -1 not opened, else the header status; 3 for a VMAP before any LAYR
    std::vector<Layer> layers;
};

// Reads the entries of a VMAP body; with store, keeps up to capacity (point, value) pairs.
inline uint32_t entries(Stream& in, uint32_t size, uint32_t count, uint32_t dimension,
    std::vector<std::pair<int32_t, double>>* store, uint64_t capacity)
{
    while (count < size && !in.ended) {
        uint32_t width;
        const uint32_t point = in.vx(&width);
        count += width;
        for (uint32_t j = 0; j < dimension; ++j) {
            const float value = in.f4();
            count += 4;
            if (store && !in.ended && store->size() < capacity)
                store->push_back({static_cast<int32_t>(point), static_cast<double>(value)});
        }
    }
    return count;
}

// The scan lists at most this many layers and WGHT maps together; the walk ends at the next one.
constexpr size_t kMaxNames = 16384;

inline Scan scan(const std::string& path)
{
    Scan result;
    size_t names = 0;
    Stream in;
    in.file = fopen(path.c_str(), "rb");
    if (!in.file)
        return result;
    uint32_t form_size = 0;
    result.status = form_header(in, &form_size);
    uint32_t count = 4;
    while (result.status == 0 && count < form_size) {
        const uint32_t chunk = in.u4();
        const uint32_t size = in.u4();
        if (in.ended)
            break;
        if (chunk == id("LAYR")) {
            if (names == kMaxNames)
                break;
            ++names;
            const uint32_t number = in.u2();
            for (int i = 0; i < 14; ++i)
                in.u1();
            std::string name;
            uint32_t body = 16 + in.s0(&name);
            if (size - body == 2)
                in.u2();
            result.layers.push_back({name.empty() ? "Layer " + std::to_string(number) : "Layer " + name, {}});
        } else if (chunk == id("VMAP")) {
            if (result.layers.empty()) {
                result.status = 3;
                break;
            }
            const bool weight = in.u4() == id("WGHT");
            const uint32_t dimension = in.u2();
            std::string name;
            entries(in, size, 6 + in.s0(&name), dimension, nullptr, 0);
            if (in.ended)
                break;
            if (weight) {
                if (names == kMaxNames)
                    break;
                ++names;
                auto& maps = result.layers.back().maps;
                maps.push_back(
                    name.empty() ? "WeightMap " + std::to_string(maps.size()) : "WeightMap " + name);
            }
        } else if (static_cast<int32_t>(size) > 0) {
            in.seek(size);
        }
        count += 8 + size;
    }
    fclose(in.file);
    if (result.status == 3)
        result.layers.clear();
    return result;
}

struct Load {
    bool read = false;  // the file opened and has an LWO2 header
    std::vector<std::pair<int32_t, double>> pairs;
    uint64_t capacity = 0;  // of the last map loaded
};

inline Load load(const std::string& path, int32_t layer, int32_t weight)
{
    Load result;
    Stream in;
    in.file = fopen(path.c_str(), "rb");
    if (!in.file)
        return result;
    uint32_t form_size = 0;
    result.read = form_header(in, &form_size) == 0;
    uint32_t count = 4;
    int64_t layers_seen = 0, maps_seen = 0;
    bool in_layer = false;
    while (result.read && count < form_size) {
        const uint32_t chunk = in.u4();
        const uint32_t size = in.u4();
        if (in.ended)
            break;
        if (chunk == id("VMAP") && in_layer) {
            const bool is_weight = in.u4() == id("WGHT");
            const uint32_t dimension = in.u2();
            std::string name;
            const uint32_t header = 6 + in.s0(&name);
            result.capacity = header < size ? (size - header) / 6 : 0;
            result.pairs.clear();
            entries(in, size, header, dimension, is_weight ? &result.pairs : nullptr, result.capacity);
            if (is_weight && maps_seen++ == weight)
                break;
        } else {
            if (chunk == id("LAYR"))
                in_layer = layers_seen++ == layer;
            if (static_cast<int32_t>(size) > 0)
                in.seek(size);
        }
        count += 8 + size;
    }
    fclose(in.file);
    return result;
}

// Pairs with each value as its bits, so that NaNs compare equal.
inline std::vector<std::pair<int32_t, uint64_t>> bits_of(const std::vector<std::pair<int32_t, double>>& pairs)
{
    std::vector<std::pair<int32_t, uint64_t>> out;
    for (const auto& pair : pairs) {
        uint64_t bits;
        memcpy(&bits, &pair.second, sizeof bits);
        out.emplace_back(pair.first, bits);
    }
    return out;
}

}  // namespace lwo_model
