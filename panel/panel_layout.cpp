// The "LWO Weight" block and its thirteen controls.
#include "../plugin/float_environment.h"
#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "panel.h"

int32_t build_panel(void* handle, uint32_t item, uint64_t code)
{
    (void)handle;
    // The record check comes first, so an item without a record answers 1 for every code, build or
    // not.
    if (!get_record(item))
        return 1;
    if (code != kInterfaceBuild)
        return 0;

    HostApi& host = host_api;
    // The block id returned here is needed again by the two fxInterfaceBlockSet calls at the end.
    const uint32_t block = host.fxCC_Block("LWO Weight", nullptr, 0, 0);

    // The host copies the choices while it creates the control.
    const char* const choices[] = {"File", "Scene", nullptr};
    // Each handler is passed through with_host_float_environment, so it runs with every exception
    // masked, and the host's floating-point environment is restored when it returns.
    uint32_t id = host.fxCC_Choice(
        "Weight from", with_host_float_environment<weight_from_handler>, 1, 50, 5, choices, 0);
    host.fxConSetPos(id, 100, 20);

    // File, Load, Object, Layer and Weight keep their ids in the module-level variables of
    // popup_lists.cpp, where fill_list and the handlers address them after the build.
    file_control = host.fxCC_String("File", with_host_float_environment<file_handler>, 1, 150, 0);
    host.fxConSetPos(file_control, 40, 50);
    load_control = host.fxCC_Button("Load", with_host_float_environment<load_handler>, 1, 50);
    host.fxConSetPos(load_control, 201, 50);
    // The object popup shares the place of the File field; the handlers show one of them.
    object_control = host.fxCC_ObjectPopup("Object", with_host_float_environment<object_handler>, 1, 180,
        nullptr, nullptr, nullptr, kObjectPopupFlags);
    host.fxConSetPos(object_control, 40, 50);

    // Both popups start on none_list; fill_layer_list and fill_weight_list replace it with owned
    // name lists once a file has been scanned.
    layer_control =
        host.fxCC_PopupList("Layer", with_host_float_environment<layer_handler>, 1, 200, none_list, 0);
    host.fxConSetPos(layer_control, 40, 80);
    weight_control =
        host.fxCC_PopupList("Weight", with_host_float_environment<weight_handler>, 1, 200, none_list, 0);
    host.fxConSetPos(weight_control, 40, 100);

    id = host.fxCC_Bool("Invert", with_host_float_environment<invert_handler>, 1);
    host.fxConSetPos(id, 150, 140);
    id = host.fxCC_DragFloat("Min", with_host_float_environment<min_handler>, 1, 0.0, 0.0, 0.1, 0);
    host.fxConSetPos(id, 70, 130);
    id = host.fxCC_DragFloat("Max", with_host_float_environment<max_handler>, 1, 0.0, 0.0, 0.1, 0);
    host.fxConSetPos(id, 70, 150);
    id = host.fxCC_ObjectPopup("Emit from", with_host_float_environment<emit_from_handler>, 1, 170, nullptr,
        nullptr, nullptr, kObjectPopupFlags);
    host.fxConSetPos(id, 70, 190);

    // The host edits the item's two channels itself; no handler.
    id = host.fxCC_ChannelFloat("Intensity", nullptr, 0, kIntensityChannel, 0);
    host.fxConSetPos(id, 70, 220);
    id = host.fxCC_ChannelFloat("Smoothness", nullptr, 0, kSmoothnessChannel, 0);
    host.fxConSetPos(id, 70, 240);

    id = host.fxCC_Button("Debug", with_host_float_environment<debug_handler>, 1, 100);
    host.fxConSetPos(id, 40, 270);

    // The block is set for Animate and Setup first, then WeightDraw is set for both with block id
    // 0.
    host.fxInterfaceBlockSet("Animate", "Animate", nullptr, block, 0);
    host.fxInterfaceBlockSet("Setup", "Setup", nullptr, block, 0);
    host.fxInterfaceBlockSet("Animate", "Animate", "WeightDraw", 0, 0);
    host.fxInterfaceBlockSet("Setup", "Setup", "WeightDraw", 0, 0);
    return 0;
}

// Only checks that the item still has its record: 0 when it does, 1 otherwise; control, the unused
// pointer and mode are ignored.
int32_t debug_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode)
{
    (void)control;
    (void)unused;
    (void)mode;
    return get_record(item) ? 0 : 1;
}
