// Runs the plug-in core linked into a test straight against a reference host that has no module
// loaded: the core's host API table is bound to the host's functions, so a test can call the
// core's operations directly and give the panel's control ids values of its own.
#pragma once

#include <gtest/gtest.h>

#include "host/ref_host.h"
#include "panel/panel.h"
#include "plugin/plugin.h"
#include "record/record.h"

namespace lwo_test {

class CoreHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        refhost::Host::current = &host;
        host_lookup = refhost::host_lookup_function;
        ASSERT_EQ(bind_host_api(0x7FFFFFFF), 1);
        layer_control = host_api.fxCC_PopupList("Layer", nullptr, 1, 200, none_list, 0);
        weight_control = host_api.fxCC_PopupList("Weight", nullptr, 1, 200, none_list, 0);
    }
    void TearDown() override
    {
        layer_control = 0;
        weight_control = 0;
    }

    // An item of the host with a record made by the core.
    LwoWeightData* new_record()
    {
        const uint32_t id = host.new_id();
        host.items[id].id = id;
        return create_record(id);
    }

    refhost::Control& layer_popup() { return *host.control(layer_control); }
    refhost::Control& weight_popup() { return *host.control(weight_control); }

    refhost::Host host;
};

}  // namespace lwo_test
