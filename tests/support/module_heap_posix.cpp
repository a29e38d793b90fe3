// Counting the heap a loaded module holds: malloc, calloc, realloc and free of this program are
// defined here over glibc's own (__libc_malloc and friends), so the module's calls, which the
// dynamic linker binds to the program's definitions first, come through them too. Sizes are the
// sizes asked for, so a state of the module always counts the same.
#include "support/module_heap.h"

#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

// The module's mapped range; empty until a watch begins. Plain variables: the tests that count
// run on one thread.
uintptr_t module_low = 0;
uintptr_t module_high = 0;
size_t live_bytes = 0;
size_t peak_bytes = 0;

// The module's live blocks and their requested sizes, in a table that allocates nothing: open
// addressing with linear probing, deletion by shifting back. A block counts by its address, so
// that whoever frees it takes it off.
constexpr size_t kSlots = size_t(1) << 20;
struct Slot {
    uintptr_t block;  // 0 when empty
    size_t size;
};
Slot slots[kSlots];
size_t used_slots = 0;

size_t home(uintptr_t block)
{
    return static_cast<size_t>((block >> 4) * 0x9E3779B97F4A7C15ull >> 44) & (kSlots - 1);
}

bool from_module(const void* caller)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(caller);
    return address >= module_low && address < module_high;
}

void gained(void* block, size_t size)
{
    if (used_slots >= kSlots / 4 * 3) {
        static const char message[] = "module_heap: too many live blocks to count\n";
        (void)!write(2, message, sizeof message - 1);
        abort();
    }
    const uintptr_t key = reinterpret_cast<uintptr_t>(block);
    size_t i = home(key);
    while (slots[i].block)
        i = (i + 1) & (kSlots - 1);
    slots[i] = {key, size};
    ++used_slots;
    live_bytes += size;
    if (live_bytes > peak_bytes)
        peak_bytes = live_bytes;
}

// Takes the block off when it is one of the module's.
void lost(void* block)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(block);
    size_t i = home(key);
    while (slots[i].block && slots[i].block != key)
        i = (i + 1) & (kSlots - 1);
    if (!slots[i].block)
        return;
    live_bytes -= slots[i].size;
    --used_slots;
    // Shift back the entries that probed past the freed slot.
    size_t hole = i;
    for (size_t j = (i + 1) & (kSlots - 1); slots[j].block; j = (j + 1) & (kSlots - 1)) {
        const size_t wanted = home(slots[j].block);
        const bool movable = hole <= j ? (wanted <= hole || wanted > j) : (wanted <= hole && wanted > j);
        if (movable) {
            slots[hole] = slots[j];
            hole = j;
        }
    }
    slots[hole] = {0, 0};
}

struct Search {
    uintptr_t base;
    uintptr_t low, high;
    bool found;
};

int find_object(struct dl_phdr_info* info, size_t, void* data)
{
    Search* search = static_cast<Search*>(data);
    if (info->dlpi_addr != search->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        const uintptr_t end = start + header.p_memsz;
        if (!search->found || start < search->low)
            search->low = start;
        if (!search->found || end > search->high)
            search->high = end;
        search->found = true;
    }
    return search->found ? 1 : 0;
}

}  // namespace

extern "C" void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    if (block && from_module(__builtin_return_address(0)))
        gained(block, size);
    return block;
}

extern "C" void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    if (block && from_module(__builtin_return_address(0)))
        gained(block, count * size);
    return block;
}

extern "C" void* realloc(void* block, size_t size)
{
    const bool counted = from_module(__builtin_return_address(0));
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the block as it was; realloc to 0 bytes frees it.
    if (block && (moved || size == 0))
        lost(block);
    if (moved && counted)
        gained(moved, size);
    return moved;
}

extern "C" void free(void* block)
{
    if (block)
        lost(block);
    __libc_free(block);
}

bool module_heap_watch(const void* symbol)
{
    Dl_info info;
    if (!dladdr(symbol, &info) || !info.dli_fbase)
        return false;
    Search search = {reinterpret_cast<uintptr_t>(info.dli_fbase), 0, 0, false};
    dl_iterate_phdr(find_object, &search);
    if (!search.found)
        return false;
    module_low = search.low;
    module_high = search.high;
    for (Slot& slot : slots)
        slot = {0, 0};
    used_slots = 0;
    live_bytes = 0;
    peak_bytes = 0;
    return true;
}

size_t module_heap_live()
{
    return live_bytes;
}

size_t module_heap_peak()
{
    return peak_bytes;
}

void module_heap_reset_peak()
{
    peak_bytes = live_bytes;
}
