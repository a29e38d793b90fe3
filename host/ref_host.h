// The reference host: loads the module through its exports and plays the tolvane host over a
// small in-memory scene, recording what the module asked of it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"

namespace refhost {

struct Vec3 {
    double x, y, z;
};

struct Lookup {
    std::string name;
    uint32_t group;
};

struct Message {
    uint32_t item;
    std::string source;
    int32_t flags;
    std::string text;
    bool has_title;
    std::string title;
};

// An animatable channel: a default, optionally overridden per time or for all times.
struct Channel {
    std::string name;
    int32_t index = 0;
    int32_t kind = 0;
    double default_value = 0.0;
    int64_t reserved1 = 0, reserved2 = 0;
    int32_t reserved3 = 0;
    bool has_constant = false;
    double constant = 0.0;
    std::map<double, double> at_time;
    double value_at(double time) const;
};

struct Item {
    uint32_t id = 0;
    std::map<std::string, void*> data;
    std::vector<Channel> channels;
    const Channel* channel(int32_t index) const;
};

struct Object {
    uint32_t id = 0;
    std::string path;
    std::vector<Vec3> points;
};

// One typed key of a saved block.
struct SavedValue {
    enum Kind { kInt, kObj, kDouble, kString } kind = kInt;
    int64_t integer = 0;
    double number = 0.0;
    std::string text;
    int32_t flags = 0;
};

struct SavedBlock {
    std::string name;
    std::vector<std::pair<std::string, SavedValue>> keys;
    const SavedValue* find(const std::string& key) const;
};

// What the host keeps of one item in a saved scene: its blocks, in the order they were made.
// fxFormatNew hands out a block's address, which must outlive the making of later blocks: a deque
// never moves its elements when it grows at the end.
struct SavedItem {
    std::deque<SavedBlock> blocks;
};

// One argument a control creator was given, kept as the module passed it.
struct ControlArg {
    enum Kind { kInt, kDouble, kPointer } kind = kInt;
    int64_t integer = 0;
    double number = 0.0;
    const void* pointer = nullptr;
};

struct Control {
    uint32_t id = 0;
    uint32_t item = 0;  // the item whose interface build created it
    uint32_t block = 0;  // the block created last before it (a block's own id for a block)
    std::string creator;
    std::string label;
    ControlHandler handler = nullptr;
    std::vector<ControlArg> args;  // the arguments after label and handler
    std::vector<std::string> choices;  // a choice control's entries, copied at creation
    int32_t x = 0, y = 0;
    bool positioned = false;
    bool shown = true;
    bool enabled = true;
    int32_t int_value = 0;
    double double_value = 0.0;
    uint32_t obj_value = 0;
    std::string string_value;
    char* const* popup = nullptr;  // the list a popup shows; read only when asked
    int32_t popup_width_arg = 0, popup_mode_arg = 0;
    int updates = 0;  // fxConUpdate calls that reached this control
    // The popup's entries as they stand now (reads the module's list).
    std::vector<std::string> popup_entries() const;
};

// A list a popup was given, with a copy of its entries taken then.
struct ShownList {
    char* const* list = nullptr;
    std::vector<std::string> entries;
};

struct BlockPlacement {
    std::string name, same_name;
    bool has_second;
    std::string second;
    uint32_t block;
    int32_t flags;
};

// A position the weight tool asks about (kWeightToolSpot) and the answer it got.
struct SpotRequest {
    Vec3 position{0, 0, 0};
    bool answered = false;
    float weight = 0.0f;
    int answers = 0;
};

struct WeightTool {
    uint32_t target = 0;
    std::vector<std::pair<int32_t, float>> values;  // every fxWeightToolValueSet, in call order
    // Called every 1024 values set, with the number set so far in this request.
    std::function<void(size_t)> progress;
    // The last value set for each point of the target (NaN where none was set).
    std::vector<float> final_values(size_t point_count) const;
};

// The module file loaded through its exports.
struct Module {
    void* handle = nullptr;
    std::string path;  // the module file (a private copy of it is what is loaded)
    std::string error;
    int32_t (*api)() = nullptr;
    int32_t (*entry)(char*, HostLookup, uint32_t, uint32_t) = nullptr;
    void (*exit)() = nullptr;
};

constexpr uint32_t kHostOptions = 0x00100000;
constexpr uint32_t kHostVersion = kEntryVersion;

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads a fresh private copy of the module file, so every Host starts from a loaded state.
    bool load(const std::string& module_file);
    void unload();
    int32_t api_version();
    // Calls tolvaneEntry with a 256-byte name buffer; the buffer is kept in name_buffer.
    int32_t enter(uint32_t options = kHostOptions, uint32_t version = kHostVersion);
    // load + enter: true when the entry returned 0.
    bool start(const std::string& module_file);

    // --- the scene ---
    uint32_t add_object(const std::string& path, std::vector<Vec3> points = {});
    Object* object(uint32_t id);
    Item* item(uint32_t id);
    // Makes an item of the registered class and sends it the create message.
    uint32_t create_item();
    int32_t destroy_item(uint32_t id);  // kItemDestroy
    int32_t send(uint32_t item, int32_t message_class, uint64_t code, void* handle = nullptr);
    void set_channel(uint32_t item, int32_t index, double value);
    void set_channel_at(uint32_t item, int32_t index, double time, double value);

    // --- saving and loading ---
    SavedItem save_item(uint32_t item, int32_t* status = nullptr);  // kItemSave
    int32_t load_item(uint32_t item, const SavedItem& saved);  // kItemLoad

    // --- the interface ---
    // kInterfaceBuild. The block built replaces the one shown: the lists that the earlier
    // controls' popups were given are no longer read.
    int32_t build_interface(uint32_t item);
    // Builds the interface, then brings every new control up to date (kModeRefresh, in creation
    // order), as a host opening the panel does. The build's status.
    int32_t open_interface(uint32_t item);
    Control* control(uint32_t id);
    Control* control_labelled(const std::string& label);  // the latest one with that label
    // The user changes a control: its value is set, then its handler runs in kModeChanged.
    int32_t user_set_int(uint32_t control, int32_t value);
    int32_t user_set_double(uint32_t control, double value);
    int32_t user_set_string(uint32_t control, const std::string& value);
    int32_t user_set_obj(uint32_t control, uint32_t object);
    int32_t user_press(uint32_t control);
    int32_t refresh(uint32_t control);  // the handler in kModeRefresh
    int32_t call_handler(uint32_t control, uint64_t mode);

    // --- the weight tool ---
    int32_t evaluate(uint32_t item, uint32_t target);  // kWeightToolSetAll
    int32_t ask_position(uint32_t item, const Vec3& position, SpotRequest* request);  // kWeightToolSpot

    // --- what the host saw ---
    std::vector<Lookup> lookups;
    std::set<std::string> withheld;  // names the lookup answers with null
    std::vector<Message> messages;
    std::vector<std::pair<int32_t, int32_t>> interface_updates;
    std::vector<std::string> calls;  // the module's host calls as text, except the per-point ones
    std::vector<BlockPlacement> placements;
    struct Access {
        int32_t message_class;
        uint64_t codes;
        int32_t flags;
    };
    std::vector<Access> accesses;
    struct Registration {
        int32_t kind;
        std::string name;
        ClassCallback callback;
        int32_t flags;
    };
    std::vector<Registration> registrations;
    // The list each popup control id shows, also for ids the host has no control for (a module
    // whose panel is not built yet refreshes control 0). A list must stay allocated and unchanged
    // while a popup shows it: each new list given to a popup first re-reads the one it replaces,
    // and check_shown_lists re-reads them all; every mismatch is kept in popup_faults.
    std::map<uint32_t, ShownList> shown_lists;
    std::vector<std::string> popup_faults;
    void show_list(uint32_t control, char* const* list);
    void check_shown_lists();
    uint64_t mesh_point_queries = 0;
    // Host functions called from a thread other than the one that made the host: a module must
    // call the host only on the thread the host called it on.
    std::atomic<uint64_t> calls_off_thread{0};
    std::thread::id thread = std::this_thread::get_id();
    WeightTool weight_tool;
    double time = 0.0;  // what fxFrameCalcGet reports
    char name_buffer[256];
    Module module;

    std::map<uint32_t, Item> items;
    std::map<uint32_t, Object> objects;
    std::map<uint32_t, Control> controls;
    std::vector<uint32_t> control_order;  // ids in creation order
    uint32_t building_item = 0;  // the item whose interface is being built
    uint32_t latest_block = 0;  // the block control created last
    uint32_t next_id = 1;
    // Saved blocks while a save or load message is being handled.
    SavedItem* format_slot = nullptr;

    // The host that the host functions act on (the latest constructed).
    static Host* current;

    uint32_t new_id() { return next_id++; }
    int32_t call_class(uint32_t item, int32_t message_class, uint64_t code, void* handle);
};

// Every name of the host API with the address the reference host answers it with.
struct HostFunction {
    const char* name;
    uint32_t group;
    void* address;
    bool implemented;  // the module calls it and it acts on the scene
};
extern const HostFunction kHostFunctions[kHostApiNameCount];

// The lookup handed to tolvaneEntry.
void* host_lookup_function(const char* name, uint32_t group);

}  // namespace refhost
