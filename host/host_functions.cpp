// The host functions the module calls, acting on the reference host's scene, and the lookup
// that answers every name of the host API.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "ref_host.h"

namespace refhost {

// First pass over the list: a prototype for each HOST_FN. The table below takes the functions'
// addresses before their definitions further down.
#define HOST_GROUP(bit)
#define HOST_FN(bit, result, name, params) static result host_##name params;
#define HOST_ADDR(bit, name)
#include "../plugin/host_api.inl"
#undef HOST_GROUP
#undef HOST_FN
#undef HOST_ADDR

// Every function the module only binds shares this body.
static int64_t host_nothing()
{
    // Every HOST_ADDR entry in the table points here, so calling any of them returns 0.
    return 0;
}

// One entry per line of host_api.inl, in the same order. HOST_FN entries point to their own host_
// function and carry true; HOST_ADDR entries point to host_nothing and carry false. More entries
// than kHostApiNameCount fail to compile.
const HostFunction kHostFunctions[kHostApiNameCount] = {
#define HOST_GROUP(bit)
#define HOST_FN(bit, result, name, params) {#name, bit, reinterpret_cast<void*>(&host_##name), true},
#define HOST_ADDR(bit, name) {#name, bit, reinterpret_cast<void*>(&host_nothing), false},
#include "../plugin/host_api.inl"
#undef HOST_GROUP
#undef HOST_FN
#undef HOST_ADDR
};

// When a host is current, every lookup is recorded, including names that are withheld or unknown.
// A withheld name answers null even if the table has it.
void* host_lookup_function(const char* name, uint32_t group)
{
    Host* host = Host::current;
    if (host) {
        host->lookups.push_back({name, group});
        if (host->withheld.count(name))
            return nullptr;
    }
    // A linear search where the first entry with an equal name wins. The group is only recorded
    // and plays no part in the match.
    for (const HostFunction& function : kHostFunctions)
        if (strcmp(function.name, name) == 0)
            return function.address;
    return nullptr;
}

// Dereferences Host::current unchecked, so every function that logs or uses the host needs a
// current host. A call from any thread other than host.thread is counted but still served.
static Host& h()
{
    Host& host = *Host::current;
    if (std::this_thread::get_id() != host.thread)
        ++host.calls_off_thread;
    return host;
}

static std::string text_or_null(const char* text)
{
    // Quotes the text and writes null bare, so a log line tells a null pointer ("null") from an
    // empty string ("\"\"").
    return text ? "\"" + std::string(text) + "\"" : "null";
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void
log_call(const char* format, ...)
{
    // vsnprintf cuts a longer line to 2047 characters plus the terminator.
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    h().calls.push_back(line);
}

// --- messages ---

static int32_t host_fxMessageSend(
    uint32_t item, const char* source, int32_t flags, const char* text, const char* title)
{
    log_call("fxMessageSend(%u, %s, %d, %s, %s)", item, text_or_null(source).c_str(), flags,
        text_or_null(text).c_str(), text_or_null(title).c_str());
    // A null source or text is stored as an empty string, while title_present keeps a null title
    // apart from an empty one.
    h().messages.push_back(
        {item, source ? source : "", flags, text ? text : "", title != nullptr, title ? title : ""});
    return 0;
}

// --- attached data ---

static int32_t host_fxDataSet(uint32_t item, const char* key, int32_t flags, void* data)
{
    log_call("fxDataSet(%u, \"%s\", %d)", item, key, flags);
    // An unknown item returns 1; otherwise the pointer is stored under the key, replacing any
    // earlier one, and 0 is returned.
    Item* target = h().item(item);
    if (!target)
        return 1;
    target->data[key] = data;
    return 0;
}

static void* host_fxDataGet(uint32_t item, const char* key, int32_t flags)
{
    log_call("fxDataGet(%u, \"%s\", %d)", item, key, flags);
    Item* target = h().item(item);
    if (!target)
        return nullptr;
    auto found = target->data.find(key);
    // A missing item and a missing key both return null, so the caller cannot tell them apart.
    return found == target->data.end() ? nullptr : found->second;
}

static int32_t host_fxDataFree(uint32_t item, const char* key, int32_t flags)
{
    log_call("fxDataFree(%u, \"%s\", %d)", item, key, flags);
    Item* target = h().item(item);
    if (!target)
        return 1;
    // Erasing a key that was never set still returns 0.
    target->data.erase(key);
    return 0;
}

// --- modules ---

static int32_t host_fxModuleAccess(int32_t message_class, uint64_t codes, int32_t flags)
{
    log_call("fxModuleAccess(%d, 0x%llX, %d)", message_class, static_cast<unsigned long long>(codes), flags);
    h().accesses.push_back({message_class, codes, flags});
    return 0;
}

static int32_t host_fxModuleRegister(
    int32_t kind, const char* class_name, ClassCallback callback, int32_t flags)
{
    log_call("fxModuleRegister(%d, \"%s\", %d)", kind, class_name, flags);
    // The callback is kept with the registration and is not called here.
    h().registrations.push_back({kind, class_name, callback, flags});
    return 0;
}

// --- channels and time ---

static int32_t host_fxChannelSetup(uint32_t item, const char* name, int32_t index, int32_t kind,
    double default_value, int64_t reserved1, int64_t reserved2, int32_t reserved3)
{
    log_call("fxChannelSetup(%u, \"%s\", %d, %d, %g, %lld, %lld, %d)", item, name, index, kind, default_value,
        static_cast<long long>(reserved1), static_cast<long long>(reserved2), reserved3);
    // Channels are appended in call order, and neither name nor index is checked for duplicates.
    Item* target = h().item(item);
    if (!target)
        return 1;
    Channel channel;
    channel.name = name;
    channel.index = index;
    channel.kind = kind;
    channel.default_value = default_value;
    channel.reserved1 = reserved1;
    channel.reserved2 = reserved2;
    channel.reserved3 = reserved3;
    target->channels.push_back(channel);
    return 0;
}

static double host_fxFrameCalcGet(void)
{
    // Not logged, unlike most host functions: it returns the host's current time as it stands.
    return h().time;
}

static int32_t host_fxChannelsGet(uint32_t item, int32_t index, double time, double* value, int32_t flags)
{
    log_call("fxChannelsGet(%u, %d, %g, %d)", item, index, time, flags);
    Item* target = h().item(item);
    // A missing item or channel returns 1 and leaves *value as it was. Otherwise the channel is
    // evaluated at the time the caller passes, not at the host's current time.
    const Channel* channel = target ? target->channel(index) : nullptr;
    if (!channel)
        return 1;
    *value = channel->value_at(time);
    return 0;
}

// --- objects and mesh ---

static int32_t host_fxObjectGetPath(uint32_t object, char* buffer, int32_t size, int32_t flags)
{
    log_call("fxObjectGetPath(%u, %d, %d)", object, size, flags);
    Object* source = h().object(object);
    // A size of zero or less is refused before the cast to size_t. A longer path is cut to size −
    // 1 characters.
    if (!source || size <= 0)
        return 1;
    snprintf(buffer, static_cast<size_t>(size), "%s", source->path.c_str());
    return 0;
}

static int32_t host_fxMeshNumPoints(uint32_t object, int32_t* count, int32_t flags)
{
    log_call("fxMeshNumPoints(%u, %d)", object, flags);
    Object* mesh = h().object(object);
    if (!mesh)
        return 1;
    *count = static_cast<int32_t>(mesh->points.size());
    return 0;
}

static int32_t host_fxMeshPoint(uint32_t object, int32_t index, double* position, int32_t flags)
{
    (void)flags;
    // Counted rather than logged, and counted even when the query then fails.
    ++h().mesh_point_queries;
    Object* mesh = h().object(object);
    // Indices outside [0, point count) return 1, and the position is not written.
    if (!mesh || index < 0 || static_cast<size_t>(index) >= mesh->points.size())
        return 1;
    const Vec3& point = mesh->points[static_cast<size_t>(index)];
    position[0] = point.x;
    position[1] = point.y;
    position[2] = point.z;
    return 0;
}

// --- weight tool ---

static int32_t host_fxWeightToolData(uint32_t* object, uint32_t* other, int32_t flags)
{
    log_call("fxWeightToolData(%d)", flags);
    *object = h().weight_tool.target;
    *other = 0;
    return 0;
}

static int32_t host_fxWeightToolValueSet(int32_t point, float weight, int32_t flags)
{
    (void)flags;
    WeightTool& tool = h().weight_tool;
    tool.values.emplace_back(point, weight);
    // With a progress callback, it fires after the 1024th, 2048th, … value with the running count,
    // so 1000 values never trigger it.
    if (tool.progress && tool.values.size() % 1024 == 0)
        tool.progress(tool.values.size());
    return 0;
}

static int32_t host_fxWeightToolPos(void* handle, double* position, int32_t flags)
{
    log_call("fxWeightToolPos(%d)", flags);
    // The handle is taken to be the SpotRequest the host passed in; null returns 1.
    const SpotRequest* request = static_cast<const SpotRequest*>(handle);
    if (!request)
        return 1;
    position[0] = request->position.x;
    position[1] = request->position.y;
    position[2] = request->position.z;
    return 0;
}

static int32_t host_fxWeightToolSpotSet(void* handle, float weight, int32_t flags)
{
    log_call("fxWeightToolSpotSet(%g, %d)", static_cast<double>(weight), flags);
    SpotRequest* request = static_cast<SpotRequest*>(handle);
    if (!request)
        return 1;
    // Each answer raises answers, and the weight is overwritten, so after two answers only the
    // second weight is kept.
    request->answered = true;
    request->weight = weight;
    ++request->answers;
    return 0;
}

// --- saved blocks ---

static void* host_fxFormatNew(void* handle, const char* name, int32_t flags)
{
    log_call("fxFormatNew(\"%s\", %d)", name, flags);
    // The handle is taken to be a SavedItem. Each call appends a new block even if the name
    // already exists, and returns that new block.
    SavedItem* slot = static_cast<SavedItem*>(handle);
    if (!slot)
        return nullptr;
    slot->blocks.push_back({name, {}});
    return &slot->blocks.back();
}

static void* host_fxFormatGet(void* handle, const char* name)
{
    log_call("fxFormatGet(\"%s\")", name);
    SavedItem* slot = static_cast<SavedItem*>(handle);
    if (!slot)
        return nullptr;
    // When one name has several blocks, the earliest one is returned, so later blocks of that name
    // are never found here.
    for (SavedBlock& block : slot->blocks)
        if (block.name == name)
            return &block;
    return nullptr;
}

static int32_t save_value(void* block, const char* key, SavedValue value)
{
    SavedBlock* target = static_cast<SavedBlock*>(block);
    if (!target)
        return 1;
    // Keys are appended and never replaced, so saving one key twice keeps both entries.
    target->keys.emplace_back(key, value);
    return 0;
}

static const SavedValue* saved_value(void* block, const char* key, SavedValue::Kind kind)
{
    const SavedBlock* source = static_cast<const SavedBlock*>(block);
    const SavedValue* value = source ? source->find(key) : nullptr;
    // A value saved as another kind counts as missing: loading an int from a key saved as a double
    // returns 1.
    return value && value->kind == kind ? value : nullptr;
}

static int32_t host_fxArgSaveInt(void* block, const char* key, int32_t value, int32_t flags)
{
    log_call("fxArgSaveInt(\"%s\", %d, %d)", key, value, flags);
    SavedValue saved;
    saved.kind = SavedValue::kInt;
    saved.integer = value;
    saved.flags = flags;
    return save_value(block, key, saved);
}

static int32_t host_fxArgSaveObj(void* block, const char* key, uint32_t value, int32_t flags)
{
    log_call("fxArgSaveObj(\"%s\", %u, %d)", key, value, flags);
    SavedValue saved;
    // Objects share the integer field with ints; only the kind tells them apart when loading.
    saved.kind = SavedValue::kObj;
    saved.integer = value;
    saved.flags = flags;
    return save_value(block, key, saved);
}

static int32_t host_fxArgSaveDouble(void* block, const char* key, double value, int32_t flags)
{
    log_call("fxArgSaveDouble(\"%s\", %.17g, %d)", key, value, flags);
    SavedValue saved;
    saved.kind = SavedValue::kDouble;
    saved.number = value;
    saved.flags = flags;
    return save_value(block, key, saved);
}

static int32_t host_fxArgSaveString(void* block, const char* key, const char* value, int32_t flags)
{
    log_call("fxArgSaveString(\"%s\", %s, %d)", key, text_or_null(value).c_str(), flags);
    SavedValue saved;
    saved.kind = SavedValue::kString;
    // A null string is saved as empty, so it loads back as "".
    saved.text = value ? value : "";
    saved.flags = flags;
    return save_value(block, key, saved);
}

static int32_t host_fxArgLoadInt(void* block, const char* key, int32_t* value)
{
    log_call("fxArgLoadInt(\"%s\")", key);
    const SavedValue* saved = saved_value(block, key, SavedValue::kInt);
    if (!saved)
        return 1;
    *value = static_cast<int32_t>(saved->integer);
    return 0;
}

static int32_t host_fxArgLoadObj(void* block, const char* key, uint32_t* value)
{
    log_call("fxArgLoadObj(\"%s\")", key);
    const SavedValue* saved = saved_value(block, key, SavedValue::kObj);
    if (!saved)
        return 1;
    *value = static_cast<uint32_t>(saved->integer);
    return 0;
}

static int32_t host_fxArgLoadDouble(void* block, const char* key, double* value)
{
    log_call("fxArgLoadDouble(\"%s\")", key);
    const SavedValue* saved = saved_value(block, key, SavedValue::kDouble);
    if (!saved)
        return 1;
    *value = saved->number;
    return 0;
}

static int32_t host_fxArgLoadString(void* block, const char* key, char* buffer, int32_t size)
{
    log_call("fxArgLoadString(\"%s\", %d)", key, size);
    const SavedValue* saved = saved_value(block, key, SavedValue::kString);
    if (!saved || size <= 0)
        return 1;
    // Truncates like fxObjectGetPath, and a missing, mistyped or size ≤ 0 request leaves the
    // buffer untouched.
    snprintf(buffer, static_cast<size_t>(size), "%s", saved->text.c_str());
    return 0;
}

// --- the interface ---

static int32_t host_fxInterfaceUpdate(int32_t what, int32_t flags)
{
    log_call("fxInterfaceUpdate(%d, %d)", what, flags);
    h().interface_updates.emplace_back(what, flags);
    return 0;
}

static int32_t host_fxInterfaceBlockSet(
    const char* name, const char* same_name, const char* second_name, uint32_t block, int32_t flags)
{
    log_call("fxInterfaceBlockSet(%s, %s, %s, %u, %d)", text_or_null(name).c_str(),
        text_or_null(same_name).c_str(), text_or_null(second_name).c_str(), block, flags);
    // Null names are stored as empty strings, with a flag recording whether a second name was
    // given at all.
    h().placements.push_back({name ? name : "", same_name ? same_name : "", second_name != nullptr,
        second_name ? second_name : "", block, flags});
    return 0;
}

// Each creation call's arguments are kept in order as tagged values, so int, double and pointer
// arguments stay distinct in one list.
static ControlArg int_arg(int64_t value)
{
    ControlArg arg;
    arg.kind = ControlArg::kInt;
    arg.integer = value;
    return arg;
}

static ControlArg double_arg(double value)
{
    ControlArg arg;
    arg.kind = ControlArg::kDouble;
    arg.number = value;
    return arg;
}

static ControlArg pointer_arg(const void* value)
{
    ControlArg arg;
    arg.kind = ControlArg::kPointer;
    arg.pointer = value;
    return arg;
}

// Each fxCC_Block becomes the latest block, and every control, the block itself included, records
// the latest block at its creation. A block with id 5 followed by a Bool with id 6 gives both
// block 5.
static uint32_t create_control(
    const char* creator, const char* label, ControlHandler handler, std::vector<ControlArg> args)
{
    Host& host = h();
    Control control;
    control.id = host.new_id();
    control.item = host.building_item;
    control.creator = creator;
    control.label = label ? label : "";
    control.handler = handler;
    control.args = std::move(args);
    if (control.creator == "fxCC_Block")
        host.latest_block = control.id;
    control.block = host.latest_block;
    log_call("%s(%s)", creator, text_or_null(label).c_str());
    // Controls are found by id in the map, while control_order keeps their creation order.
    host.controls[control.id] = control;
    host.control_order.push_back(control.id);
    return control.id;
}

static uint32_t host_fxCC_Block(const char* label, ControlHandler handler, int32_t a, int32_t b)
{
    return create_control("fxCC_Block", label, handler, {int_arg(a), int_arg(b)});
}

static uint32_t host_fxCC_Button(const char* label, ControlHandler handler, int32_t a, int32_t width)
{
    return create_control("fxCC_Button", label, handler, {int_arg(a), int_arg(width)});
}

static uint32_t host_fxCC_Bool(const char* label, ControlHandler handler, int32_t a)
{
    return create_control("fxCC_Bool", label, handler, {int_arg(a)});
}

static uint32_t host_fxCC_Choice(const char* label, ControlHandler handler, int32_t a, int32_t width,
    int32_t b, const char* const* choices, int32_t c)
{
    uint32_t id = create_control("fxCC_Choice", label, handler,
        {int_arg(a), int_arg(width), int_arg(b), pointer_arg(choices), int_arg(c)});
    // The list lives only for the creation call: copy it now.
    for (const char* const* entry = choices; entry && *entry; ++entry)
        h().controls[id].choices.push_back(*entry);
    return id;
}

static uint32_t host_fxCC_String(
    const char* label, ControlHandler handler, int32_t a, int32_t width, int32_t b)
{
    return create_control("fxCC_String", label, handler, {int_arg(a), int_arg(width), int_arg(b)});
}

static uint32_t host_fxCC_DragFloat(
    const char* label, ControlHandler handler, int32_t a, double d1, double d2, double d3, int32_t b)
{
    return create_control("fxCC_DragFloat", label, handler,
        {int_arg(a), double_arg(d1), double_arg(d2), double_arg(d3), int_arg(b)});
}

static uint32_t host_fxCC_ChannelFloat(
    const char* label, ControlHandler handler, int32_t a, int32_t channel, int32_t b)
{
    return create_control("fxCC_ChannelFloat", label, handler, {int_arg(a), int_arg(channel), int_arg(b)});
}

static uint32_t host_fxCC_PopupList(
    const char* label, ControlHandler handler, int32_t a, int32_t width, char* const* list, int32_t b)
{
    uint32_t id = create_control(
        "fxCC_PopupList", label, handler, {int_arg(a), int_arg(width), pointer_arg(list), int_arg(b)});
    // Keeps the list pointer itself, not a copy, unlike fxCC_Choice.
    h().show_list(id, list);
    Control& control = h().controls[id];
    control.popup = list;
    control.popup_mode_arg = a;
    control.popup_width_arg = width;
    return id;
}

static uint32_t host_fxCC_ObjectPopup(const char* label, ControlHandler handler, int32_t a, int32_t width,
    void* p1, void* p2, void* p3, int32_t flags)
{
    return create_control("fxCC_ObjectPopup", label, handler,
        {int_arg(a), int_arg(width), pointer_arg(p1), pointer_arg(p2), pointer_arg(p3), int_arg(flags)});
}

static int32_t host_fxCR_PopupList(uint32_t control, int32_t a, int32_t width, char* const* list, int32_t b)
{
    log_call("fxCR_PopupList(%u, %d, %d, %s, %d)", control, a, width,
        list && list[0] ? text_or_null(list[0]).c_str() : "empty", b);
    // show_list runs before the id is checked, so it runs even for an unknown control, which then
    // returns 1.
    h().show_list(control, list);
    Control* popup = h().control(control);
    if (!popup)
        return 1;
    popup->popup = list;
    popup->popup_mode_arg = a;
    popup->popup_width_arg = width;
    return 0;
}

static int32_t host_fxConSetPos(uint32_t control, int32_t x, int32_t y)
{
    log_call("fxConSetPos(%u, %d, %d)", control, x, y);
    Control* target = h().control(control);
    if (!target)
        return 1;
    target->x = x;
    target->y = y;
    target->positioned = true;
    return 0;
}

// The member pointer picks which flag to set, so show, hide, enable and disable share this body
// and its unknown-id check.
static int32_t set_flag(const char* name, uint32_t control, bool Control::*flag, bool value)
{
    log_call("%s(%u)", name, control);
    Control* target = h().control(control);
    if (!target)
        return 1;
    target->*flag = value;
    return 0;
}

static int32_t host_fxConHide(uint32_t control)
{
    return set_flag("fxConHide", control, &Control::shown, false);
}

static int32_t host_fxConShow(uint32_t control)
{
    return set_flag("fxConShow", control, &Control::shown, true);
}

static int32_t host_fxConDisable(uint32_t control)
{
    return set_flag("fxConDisable", control, &Control::enabled, false);
}

static int32_t host_fxConEnable(uint32_t control)
{
    return set_flag("fxConEnable", control, &Control::enabled, true);
}

static int32_t host_fxConUpdate(uint32_t control)
{
    log_call("fxConUpdate(%u)", control);
    Control* target = h().control(control);
    if (!target)
        return 1;
    // The update is counted before the handler runs, and the handler's result becomes this call's
    // result.
    ++target->updates;
    // The host brings the control up to date at once, from inside this call.
    return h().call_handler(control, 1);
}

static int32_t host_fxConGetInt(uint32_t control, int32_t* value)
{
    log_call("fxConGetInt(%u)", control);
    Control* source = h().control(control);
    if (!source)
        return 1;
    *value = source->int_value;
    return 0;
}

static int32_t host_fxConGetDouble(uint32_t control, double* value)
{
    log_call("fxConGetDouble(%u)", control);
    Control* source = h().control(control);
    if (!source)
        return 1;
    *value = source->double_value;
    return 0;
}

static int32_t host_fxConGetString(uint32_t control, char* buffer, int32_t size)
{
    log_call("fxConGetString(%u, %d)", control, size);
    Control* source = h().control(control);
    if (!source || size <= 0)
        return 1;
    snprintf(buffer, static_cast<size_t>(size), "%s", source->string_value.c_str());
    return 0;
}

static int32_t host_fxConGetObj(uint32_t control, uint32_t* value)
{
    log_call("fxConGetObj(%u)", control);
    Control* source = h().control(control);
    if (!source)
        return 1;
    *value = source->obj_value;
    return 0;
}

static int32_t host_fxConSetInt(uint32_t control, int32_t value)
{
    log_call("fxConSetInt(%u, %d)", control, value);
    Control* target = h().control(control);
    if (!target)
        return 1;
    // The setters only store the value; unlike fxConUpdate, none of them runs the control's
    // handler.
    target->int_value = value;
    return 0;
}

static int32_t host_fxConSetDouble(uint32_t control, double value)
{
    log_call("fxConSetDouble(%u, %.17g)", control, value);
    Control* target = h().control(control);
    if (!target)
        return 1;
    target->double_value = value;
    return 0;
}

static int32_t host_fxConSetString(uint32_t control, const char* value)
{
    log_call("fxConSetString(%u, %s)", control, text_or_null(value).c_str());
    Control* target = h().control(control);
    if (!target)
        return 1;
    target->string_value = value ? value : "";
    return 0;
}

static int32_t host_fxConSetObj(uint32_t control, uint32_t value)
{
    log_call("fxConSetObj(%u, %u)", control, value);
    Control* target = h().control(control);
    if (!target)
        return 1;
    target->obj_value = value;
    return 0;
}

}  // namespace refhost
