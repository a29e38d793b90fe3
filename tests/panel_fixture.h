// Shared set-up for the panel tests: an item with its record and its interface built.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "record/record.h"
#include "support/item_record.h"

// The labels of the controls that have a handler, in creation order.
inline const std::vector<std::string>& handled_labels()
{
    static const std::vector<std::string> labels = {"Weight from", "File", "Load", "Object", "Layer",
        "Weight", "Invert", "Min", "Max", "Emit from", "Debug"};
    return labels;
}

// A layer for a record made up in a test: its name and the names of its weight maps.
struct FakeLayer {
    std::string name;
    std::vector<std::string> maps;
};

class PanelTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        item = host.create_item();
        record = record_of(host, item);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(host.build_interface(item), 0);
    }

    refhost::Control& control(const std::string& label)
    {
        refhost::Control* found = host.control_labelled(label);
        EXPECT_NE(found, nullptr) << label;
        static refhost::Control missing;
        return found ? *found : missing;
    }
    uint32_t id(const std::string& label) { return control(label).id; }

    // The module's host calls from index start on, keeping those that begin with one of prefixes
    // (all of them when prefixes is empty).
    std::vector<std::string> calls_since(size_t start, const std::vector<std::string>& prefixes = {}) const
    {
        std::vector<std::string> kept;
        for (size_t i = start; i < host.calls.size(); ++i) {
            bool keep = prefixes.empty();
            for (const std::string& prefix : prefixes)
                keep = keep || host.calls[i].compare(0, prefix.size(), prefix) == 0;
            if (keep)
                kept.push_back(host.calls[i]);
        }
        return kept;
    }

    // Gives the record loaded values, as a load of a weight map would: pairs (point, value).
    void give_values(const std::vector<std::pair<int32_t, double>>& pairs)
    {
        free(record->values);
        free(record->value_points);
        const size_t n = pairs.empty() ? 1 : pairs.size();
        record->values = static_cast<double*>(calloc(n, sizeof(double)));
        record->value_points = static_cast<int32_t*>(calloc(n, sizeof(int32_t)));
        for (size_t i = 0; i < pairs.size(); ++i) {
            record->value_points[i] = pairs[i].first;
            record->values[i] = pairs[i].second;
        }
        record->value_count = static_cast<int32_t>(pairs.size());
        record->value_capacity = static_cast<int32_t>(n);
    }

    // Puts the record in the state a successful scan of a file with these layers leaves, then
    // refreshes the popups as the scan's caller does.
    void give_layers(const std::vector<FakeLayer>& layers)
    {
        free_layers_of(record);
        record->layers = static_cast<LwoLayer*>(calloc(layers.size() + 1, sizeof(LwoLayer)));
        for (size_t i = 0; i < layers.size(); ++i) {
            LwoLayer& layer = record->layers[i];
            snprintf(layer.name, sizeof layer.name, "%s", layers[i].name.c_str());
            layer.map_count = static_cast<int32_t>(layers[i].maps.size());
            layer.map_capacity = layer.map_count;
            layer.map_names = static_cast<char(*)[kPathSize]>(calloc(layers[i].maps.size() + 1, kPathSize));
            for (size_t m = 0; m < layers[i].maps.size(); ++m)
                snprintf(layer.map_names[m], kPathSize, "%s", layers[i].maps[m].c_str());
        }
        record->layer_count = static_cast<int32_t>(layers.size());
        record->layer_capacity = record->layer_count + 1;
        record->scanned = 1;
        ASSERT_EQ(host.refresh(id("Layer")), 0);
    }

    static void free_layers_of(LwoWeightData* target)
    {
        for (int32_t i = 0; i < target->layer_count; ++i)
            free(target->layers[i].map_names);
        free(target->layers);
        target->layers = nullptr;
        target->layer_count = 0;
    }

    uint32_t item = 0;
    LwoWeightData* record = nullptr;
};
