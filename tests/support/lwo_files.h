// Test helpers for the host-free reader: fixture files in the work folder and a bare record.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "lwo/lwo.h"
#include "support/lwo_writer.h"

namespace lwo_test {

// A work file named after the running test and tag, holding bytes.
inline std::string fixture(const Bytes& bytes, const std::string& tag = "")
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name() + tag + ".lwo";
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::string path = work_file(name);
    EXPECT_TRUE(write_file(path, bytes)) << path;
    return path;
}

// A record as create_record leaves it, without a host: for the host-free scan and load.
struct BareRecord {
    LwoWeightData* record;

    BareRecord()
        : record(static_cast<LwoWeightData*>(calloc(1, sizeof(LwoWeightData))))
    {
        record->layer_names = none_list;
        record->max = 1.0;
    }
    ~BareRecord()
    {
        free_layers(record);
        free(record->values);
        free(record->value_points);
        free(record->point_weights);
        free(record);
    }
    BareRecord(const BareRecord&) = delete;
    BareRecord& operator=(const BareRecord&) = delete;
    LwoWeightData* operator->() { return record; }

    int scan(const std::string& path)
    {
        snprintf(record->path, kPathSize, "%s", path.c_str());
        return scan_lwo_path(record);
    }
    int load(const std::string& path, int32_t layer, int32_t weight)
    {
        snprintf(record->path, kPathSize, "%s", path.c_str());
        record->layer = layer;
        record->weight = weight;
        return load_lwo_path(record);
    }
    std::vector<std::string> layer_names() const
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < record->layer_count; ++i)
            names.emplace_back(record->layers[i].name);
        return names;
    }
    std::vector<std::string> map_names(int32_t layer) const
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < record->layers[layer].map_count; ++i)
            names.emplace_back(record->layers[layer].map_names[i]);
        return names;
    }
    std::vector<std::pair<int32_t, double>> pairs() const
    {
        std::vector<std::pair<int32_t, double>> loaded;
        for (int32_t i = 0; i < record->value_count; ++i)
            loaded.emplace_back(record->value_points[i], record->values[i]);
        return loaded;
    }
};

// A reader over a fixture file, on the heap (the buffer is 64 KiB).
struct OpenReader {
    std::unique_ptr<LwoReader> reader{new LwoReader};

    explicit OpenReader(const std::string& path) { EXPECT_TRUE(reader_open(reader.get(), path.c_str())); }
    ~OpenReader() { reader_close(reader.get()); }
    LwoReader* operator->() { return reader.get(); }
    LwoReader* get() { return reader.get(); }
};

}  // namespace lwo_test
