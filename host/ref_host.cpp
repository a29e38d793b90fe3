// The reference host's scene, module loading and the messages it sends.
#include "ref_host.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <iterator>

#include "module_loader.h"

namespace refhost {

// The host that was constructed last, or that last entered the module, sent a class message or
// called a handler; it is cleared when that host is destroyed.
Host* Host::current = nullptr;

// Looks up an exact time only, with no interpolation: with an entry at 1.0, asking for 1.5 gives
// the constant if one is set, and otherwise the default.
double Channel::value_at(double time) const
{
    auto found = at_time.find(time);
    if (found != at_time.end())
        return found->second;
    return has_constant ? constant : default_value;
}

// Returns the first channel with that index, or null when there is none.
const Channel* Item::channel(int32_t index) const
{
    for (const Channel& channel : channels)
        if (channel.index == index)
            return &channel;
    return nullptr;
}

// A linear search: when a key appears twice, the first one wins.
const SavedValue* SavedBlock::find(const std::string& key) const
{
    for (const auto& entry : keys)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// Walks a null-terminated array of strings; a null array gives an empty list.
std::vector<std::string> Control::popup_entries() const
{
    std::vector<std::string> entries;
    for (char* const* entry = popup; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Popup names are 1024-byte buffers; a list is read no further than this many entries.
constexpr size_t kPopupNameSize = 1024;
constexpr size_t kPopupMaxEntries = 1u << 20;

// Stops at the first null pointer or after 2^20 entries, and reads each entry for at most 1024
// bytes, so an entry with no terminator inside its buffer is cut off there.
static std::vector<std::string> read_list(char* const* list)
{
    std::vector<std::string> entries;
    for (size_t i = 0; list && list[i] && i < kPopupMaxEntries; ++i)
        entries.emplace_back(list[i], strnlen(list[i], kPopupNameSize));
    return entries;
}

// Compares the list now with the snapshot taken when it was shown; any changed entry or length
// adds one fault.
static void check_list(uint32_t control, const ShownList& shown, std::vector<std::string>& faults)
{
    if (read_list(shown.list) != shown.entries)
        faults.push_back("control " + std::to_string(control) + ": the list it shows changed or was freed");
}

// The list shown before for this control is checked first, so a change made between two showings
// is caught before the new pointer and snapshot replace it.
void Host::show_list(uint32_t control, char* const* list)
{
    auto found = shown_lists.find(control);
    if (found != shown_lists.end())
        check_list(control, found->second, popup_faults);
    shown_lists[control] = {list, read_list(list)};
}

void Host::check_shown_lists()
{
    for (const auto& entry : shown_lists)
        check_list(entry.first, entry.second, popup_faults);
}

// Points that never got a value stay NaN, and values indexed outside 0 to point_count - 1 are
// dropped.
std::vector<float> WeightTool::final_values(size_t point_count) const
{
    std::vector<float> result(point_count, NAN);
    for (const auto& value : values)
        if (value.first >= 0 && static_cast<size_t>(value.first) < point_count)
            result[static_cast<size_t>(value.first)] = value.second;
    return result;
}

Host::Host()
{
    // The name buffer is cleared before the module ever receives it.
    memset(name_buffer, 0, sizeof name_buffer);
    current = this;
}

Host::~Host()
{
    unload();
    if (current == this)
        current = nullptr;
}

bool Host::load(const std::string& module_file)
{
    // Any earlier module is unloaded first. If the exports are missing, the handle stays open and
    // the next unload closes it without calling exit, because exit is null.
    unload();
    module.path = module_file;
    char error[512] = "";
    module.handle = module_open(module.path.c_str(), error, sizeof error);
    if (!module.handle) {
        module.error = error;
        return false;
    }
    module.api = reinterpret_cast<int32_t (*)()>(module_symbol(module.handle, "tolvaneAPI"));
    module.entry = reinterpret_cast<int32_t (*)(char*, HostLookup, uint32_t, uint32_t)>(
        module_symbol(module.handle, "tolvaneEntry"));
    module.exit = reinterpret_cast<void (*)()>(module_symbol(module.handle, "tolvaneExit"));
    if (!module.api || !module.entry || !module.exit) {
        module.error = "the module lacks one of its three exports";
        return false;
    }
    return true;
}

void Host::unload()
{
    // Items still alive are destroyed first, as a host closing its scene would.
    if (module.handle && module.exit && !registrations.empty()) {
        // The ids are collected first, so the item map is not walked while the module handles each
        // destroy message. Items with empty data count as gone already.
        std::vector<uint32_t> alive;
        for (const auto& entry : items)
            if (!entry.second.data.empty())
                alive.push_back(entry.first);
        for (uint32_t id : alive)
            destroy_item(id);
    }
    // This must come before exit and close, because the lists live in the module's memory.
    shown_lists.clear();  // the lists live in the module's memory
    if (module.handle) {
        if (module.exit)
            module.exit();
        module_close(module.handle);
    }
    // The reset also clears path and error, so the reason for a failed load must be read before
    // the next load or unload.
    module = Module();
}

int32_t Host::api_version()
{
    // Returns -1 when no module, or no api export, is loaded.
    return module.api ? module.api() : -1;
}

int32_t Host::enter(uint32_t options, uint32_t version)
{
    current = this;
    // Needs a module that loaded with all its exports, because entry is called without a check.
    return module.entry(name_buffer, host_lookup_function, options, version);
}

bool Host::start(const std::string& module_file)
{
    // Only an entry result of 0 counts as started.
    return load(module_file) && enter() == 0;
}

uint32_t Host::add_object(const std::string& path, std::vector<Vec3> points)
{
    Object object;
    object.id = new_id();
    object.path = path;
    object.points = std::move(points);
    const uint32_t id = object.id;
    objects[id] = std::move(object);
    return id;
}

Object* Host::object(uint32_t id)
{
    auto found = objects.find(id);
    return found == objects.end() ? nullptr : &found->second;
}

Item* Host::item(uint32_t id)
{
    auto found = items.find(id);
    return found == items.end() ? nullptr : &found->second;
}

int32_t Host::call_class(uint32_t item, int32_t message_class, uint64_t code, void* handle)
{
    current = this;
    // Only the last registration receives messages; with none, the call gives -1.
    if (registrations.empty())
        return -1;
    return registrations.back().callback(handle, item, message_class, code);
}

uint32_t Host::create_item()
{
    Item item;
    item.id = new_id();
    // The item is stored before the create message is sent, so the module can already look it up.
    // The status of that message is not kept.
    items[item.id] = item;
    call_class(item.id, kClassItem, kItemCreate, nullptr);
    return item.id;
}

int32_t Host::destroy_item(uint32_t id)
{
    // The item stays in the map. Its controls are detached, with item set to 0, rather than
    // removed, so their handlers can still be called and then receive item 0.
    const int32_t status = call_class(id, kClassItem, kItemDestroy, nullptr);
    // Controls built for the item go with it.
    for (auto& entry : controls)
        if (entry.second.item == id)
            entry.second.item = 0;
    return status;
}

int32_t Host::send(uint32_t item, int32_t message_class, uint64_t code, void* handle)
{
    return call_class(item, message_class, code, handle);
}

void Host::set_channel(uint32_t item_id, int32_t index, double value)
{
    Item* target = item(item_id);
    if (!target)
        return;
    // Every channel with that index gets the constant, but values set for a specific time still
    // take precedence in value_at.
    for (Channel& channel : target->channels)
        if (channel.index == index) {
            channel.has_constant = true;
            channel.constant = value;
        }
}

void Host::set_channel_at(uint32_t item_id, int32_t index, double at, double value)
{
    Item* target = item(item_id);
    if (!target)
        return;
    for (Channel& channel : target->channels)
        if (channel.index == index)
            channel.at_time[at] = value;
}

SavedItem Host::save_item(uint32_t item, int32_t* status)
{
    SavedItem saved;
    // The module fills saved through the handle; status, when given, receives the message's
    // result.
    const int32_t result = call_class(item, kClassItem, kItemSave, &saved);
    if (status)
        *status = result;
    return saved;
}

int32_t Host::load_item(uint32_t item, const SavedItem& saved)
{
    // The module works on a copy, so what it changes never reaches the caller's saved item.
    SavedItem copy = saved;
    return call_class(item, kClassItem, kItemLoad, &copy);
}

int32_t Host::build_interface(uint32_t item)
{
    // The host shows one interface block at a time: a new build takes the last one off the screen,
    // and its popups no longer read the lists they were given (their controls stay, so that a
    // test may still call their handlers).
    for (auto shown = shown_lists.begin(); shown != shown_lists.end();)
        shown = controls.count(shown->first) ? shown_lists.erase(shown) : std::next(shown);
    // Nonzero only while the build message is being handled.
    building_item = item;
    const int32_t status = call_class(item, kClassInterface, kInterfaceBuild, nullptr);
    building_item = 0;
    return status;
}

int32_t Host::open_interface(uint32_t item)
{
    const size_t first = control_order.size();
    const int32_t status = build_interface(item);
    // The controls appended during the build are the ones after first: with 5 before and 3 built,
    // entries 5 to 7 are refreshed in creation order. They are copied out because a refresh may
    // add further controls.
    const std::vector<uint32_t> built(control_order.begin() + static_cast<long>(first), control_order.end());
    for (uint32_t id : built)
        refresh(id);
    return status;
}

Control* Host::control(uint32_t id)
{
    auto found = controls.find(id);
    return found == controls.end() ? nullptr : &found->second;
}

Control* Host::control_labelled(const std::string& label)
{
    // Searches from the newest control back, so the most recently created control with that label
    // wins.
    for (auto id = control_order.rbegin(); id != control_order.rend(); ++id) {
        Control* found = control(*id);
        if (found && found->label == label)
            return found;
    }
    return nullptr;
}

int32_t Host::call_handler(uint32_t id, uint64_t mode)
{
    current = this;
    Control* target = control(id);
    // Gives 0 when the control or its handler is missing. Otherwise the handler gets the control's
    // item and a null pointer.
    if (!target || !target->handler)
        return 0;
    return target->handler(id, target->item, nullptr, mode);
}

int32_t Host::user_set_int(uint32_t id, int32_t value)
{
    // The value is stored before the handler runs, so the handler sees the new value. A missing
    // control still reaches call_handler, which gives 0.
    if (Control* target = control(id))
        target->int_value = value;
    return call_handler(id, kModeChanged);
}

int32_t Host::user_set_double(uint32_t id, double value)
{
    if (Control* target = control(id))
        target->double_value = value;
    return call_handler(id, kModeChanged);
}

int32_t Host::user_set_string(uint32_t id, const std::string& value)
{
    if (Control* target = control(id))
        target->string_value = value;
    return call_handler(id, kModeChanged);
}

int32_t Host::user_set_obj(uint32_t id, uint32_t object_id)
{
    if (Control* target = control(id))
        target->obj_value = object_id;
    return call_handler(id, kModeChanged);
}

int32_t Host::user_press(uint32_t id)
{
    return call_handler(id, kModeChanged);
}

int32_t Host::refresh(uint32_t id)
{
    return call_handler(id, kModeRefresh);
}

int32_t Host::evaluate(uint32_t item, uint32_t target)
{
    // The target is set and the old values are cleared before the message, so final_values
    // reflects only this evaluation.
    weight_tool.target = target;
    weight_tool.values.clear();
    return call_class(item, kClassWeightTool, kWeightToolSetAll, nullptr);
}

int32_t Host::ask_position(uint32_t item, const Vec3& position, SpotRequest* request)
{
    // The request is reset before sending, so answers from an earlier question cannot remain.
    request->position = position;
    request->answered = false;
    request->answers = 0;
    return call_class(item, kClassWeightTool, kWeightToolSpot, request);
}

}  // namespace refhost
