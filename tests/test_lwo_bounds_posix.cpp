// Hostile LWO2 files read by the module in a child process under an address-space limit: each scan
// and load completes with the outcome the reading rules give (the byte-at-a-time model's), and the
// heap the module holds meanwhile stays within a multiple of the file's size plus a constant.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"
#include "support/lwo_model.h"
#include "support/module_heap.h"

using namespace lwo_test;

namespace {

// What the child reports of one item that loaded a file from the scene.
struct Outcome {
    int32_t scanned;
    int32_t layer_count;
    int32_t map_total;
    uint64_t names_hash;  // of every layer and map name, in order
    int32_t layer, weight;  // the selection after the scan
    int32_t value_count;
    int32_t value_capacity;
    uint64_t peak;  // the most the module held from the item's creation to the end of the load
    uint64_t left;  // what it still held after the item was destroyed
};

struct Expected {
    int32_t scanned;
    int32_t layer_count;
    int32_t map_total;
    int32_t value_count;
    int32_t layer = 0, weight = 0;  // the selection after the scan
};

// The module holds at most kPerByte × F + kConstant for a file of F bytes. Per byte, the value
// blocks cost the most: 12 bytes per pair, a pair per 4 file bytes, in blocks sized by the file.
constexpr double kPerByte = 4;
// The names cost at most a constant, as one scan lists at most 16384 layers and weight maps
// together. A layer holds its LwoLayer twice over (the array grows by doubling), two map slots
// (a layer's map_names block grows by doubling from 4, to at most 2 slots per map plus 2) and
// its copy in the Layer popup's list (1024 bytes and a pointer). A map costs less: two slots and
// its copy in the Weight popup's list. Each list adds its null pointer.
constexpr uint64_t kListedNameBytes =
    16384 * (2 * sizeof(LwoLayer) + 2 * kPathSize + kPathSize + sizeof(char*)) + 2 * sizeof(char*);
// And the record, the first room of a small file's blocks, the popups' none lists.
constexpr uint64_t kConstant = 64 * 1024 + kListedNameBytes;
constexpr int kChildSeconds = 60;

#if defined(LWO_TEST_ASAN)
// AddressSanitizer reserves terabytes of address space for its shadow: no limit there.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

struct Case {
    const char* what;
    std::function<Bytes()> bytes;
    int32_t layer, weight;  // the saved selection
    Expected expected;
    const char* path = nullptr;  // a path of the system instead of the bytes
};

uint64_t fnv(uint64_t hash, const char* text)
{
    for (const char* c = text; *c; ++c)
        hash = (hash ^ static_cast<uint8_t>(*c)) * 1099511628211ull;
    return (hash ^ 0xFF) * 1099511628211ull;
}

uint64_t names_hash(const std::vector<lwo_model::Layer>& layers)
{
    uint64_t hash = 14695981039346656037ull;
    for (const lwo_model::Layer& layer : layers) {
        hash = fnv(hash, layer.name.c_str());
        for (const std::string& map : layer.maps)
            hash = fnv(hash, map.c_str());
    }
    return hash;
}

uint64_t names_hash(const LwoWeightData* record)
{
    uint64_t hash = 14695981039346656037ull;
    for (int32_t i = 0; i < record->layer_count; ++i) {
        hash = fnv(hash, record->layers[i].name);
        for (int32_t m = 0; m < record->layers[i].map_count; ++m)
            hash = fnv(hash, record->layers[i].map_names[m]);
    }
    return hash;
}

uint64_t address_space_in_use()
{
    unsigned long long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm) {
        if (fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        fclose(statm);
    }
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

Bytes header(uint32_t form_size)
{
    Bytes bytes;
    put_id(bytes, "FORM");
    put_u4(bytes, form_size);
    put_id(bytes, "LWO2");
    return bytes;
}

Bytes weights(uint32_t count)
{
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = 0; i < count; ++i)
        pairs.push_back({i, 0.5f});
    return wght("w", pairs);
}

// A VMAP body of type, dimension and name with the entries, whose size field claims claim.
Bytes claimed_vmap(uint16_t dimension, const std::vector<MapEntry>& entries, uint32_t claim)
{
    return chunk("VMAP", vmap_body("WGHT", dimension, "claim", entries), claim);
}

// 4096 layers of three weight maps, each map empty but the last, which has two entries, then more.
Bytes names_at_the_cap(const std::vector<Bytes>& more)
{
    std::vector<Bytes> chunks;
    for (int layer = 0; layer < 4096; ++layer) {
        chunks.push_back(layr(std::to_string(layer)));
        chunks.push_back(vmap("WGHT", 1, "", {}));
        chunks.push_back(vmap("WGHT", 1, "", {}));
        chunks.push_back(layer == 4095 ? wght("last", {{0, 0.5f}, {1, 0.25f}}) : vmap("WGHT", 1, "", {}));
    }
    chunks.insert(chunks.end(), more.begin(), more.end());
    return form(chunks);
}

std::vector<Case> hostile_cases()
{
    return {
        {"FORM size 0xFFFFFFFF",
            [] {
                return form({layr("L"), weights(3)}, 0xFFFFFFFF);
            },
            0, 0, {1, 1, 1, 3}},
        {"FORM size 0",
            [] {
                return form({layr("L"), weights(3)}, 0);
            },
            0, 0, {1, 0, 0, 0}},
        {"VMAP body size claims 4 GiB",
            [] {
                std::vector<MapEntry> entries;
                for (uint32_t i = 0; i < 50; ++i)
                    entries.push_back({i, {0.5f}});
                return form({layr("L"), claimed_vmap(1, entries, 0xFFFFFFF0)}, 0xFFFFFFFF);
            },
            0, 0, {1, 1, 0, 50}},
        {"LAYR body size claims 2 GiB",
            [] {
                return form({chunk("LAYR", layr_body("L"), 0x7FFFFFFF), weights(3)}, 0xFFFFFFFF);
            },
            0, 0, {1, 1, 1, 0}},
        {"unknown chunk size with the top bit set",
            [] {
                return form({chunk("XXXX", {}, 0x80000000), layr("L"), weights(3)}, 0xFFFFFFFF);
            },
            0, 0, {1, 1, 1, 3}},
        {"sizes that wrap the running count",
            [] {
                Bytes bytes = header(0xFFFFFFFF);
                for (int i = 0; i < 100000; ++i) {
                    put_id(bytes, i % 2 ? "XXXX" : "LAYR");
                    put_u4(bytes, 0xFFFFFFF8);
                }
                return bytes;
            },
            0, 0, {1, 1, 0, 0}},
        {"a million LAYR chunks with empty bodies",
            [] {
                std::vector<Bytes> chunks(1000000, chunk("LAYR", {}));
                return form(chunks);
            },
            0, 0, {1, 1, 0, 0}},
        // Names in tiny chunks: the scan lists the first 16384 and ends there. A saved selection
        // past them falls back to 0; the last map listed stays selected.
        {"131073 unnamed layers",
            [] {
                std::vector<Bytes> chunks(131073, layr(""));
                return form(chunks);
            },
            131072, 0, {1, 16384, 0, 0}},
        {"65537 empty weight maps in one layer",
            [] {
                std::vector<Bytes> chunks(1, layr("L"));
                chunks.resize(65538, vmap("WGHT", 1, "", {}));
                return form(chunks);
            },
            0, 65536, {1, 1, 16383, 0}},
        {"1,000,000 empty weight maps in one layer",
            [] {
                std::vector<Bytes> chunks(1, layr("L"));
                chunks.resize(1000001, vmap("WGHT", 1, "", {}));
                return form(chunks);
            },
            0, 16382, {1, 1, 16383, 0, 0, 16382}},
        // The most memory per name: each layer's one map takes a block of 4 slots.
        {"8192 layers of one empty weight map",
            [] {
                std::vector<Bytes> chunks;
                for (int layer = 0; layer < 8192; ++layer) {
                    chunks.push_back(layr(""));
                    chunks.push_back(vmap("WGHT", 1, "", {}));
                }
                return form(chunks);
            },
            8191, 0, {1, 8192, 8192, 0, 8191, 0}},
        // 4096 layers of 3 maps are exactly 16384 names, all listed; one more map or layer is not.
        {"16384 names across layers", [] { return names_at_the_cap({}); }, 4095, 2,
            {1, 4096, 12288, 2, 4095, 2}},
        {"16384 names and one more map",
            [] {
                return names_at_the_cap({wght("over", {{0, 1.0f}})});
            },
            4095, 3, {1, 4096, 12288, 0, 4095, 0}},
        {"16384 names and one more layer",
            [] {
                return names_at_the_cap({layr("over"), wght("over", {{0, 1.0f}})});
            },
            4096, 2, {1, 4096, 12288, 0, 0, 2}},
        {"weight map of dimension 65535",
            [] {
                std::vector<MapEntry> entries;
                for (uint32_t i = 0; i < 3; ++i)
                    entries.push_back({i, std::vector<float>(65535, 0.25f), i == 1});
                return form({layr("L"), vmap("WGHT", 65535, "big", entries)});
            },
            0, 0, {1, 1, 1, 131071}},
        {"dimension 65535, the file ending in the first entry",
            [] {
                std::vector<MapEntry> entries = {{0, std::vector<float>(10, 0.25f)}};
                return form({layr("L"), claimed_vmap(65535, entries, 4 * 65535 + 16)}, 0xFFFFFFFF);
            },
            0, 0, {1, 1, 0, 10}},
        {"four-byte index cut at the end of the file",
            [] {
                Bytes map = vmap_body("WGHT", 1, "w", {{1, {0.5f}}, {2, {0.25f}}});
                put_u1(map, 0xFF);
                put_u1(map, 0x01);
                return form({layr("L"), chunk("VMAP", map, map.size() + 6)});
            },
            0, 0, {1, 1, 0, 2}},
        {"four-byte index, its value cut at the end of the file",
            [] {
                Bytes map = vmap_body("WGHT", 1, "w", {{1, {0.5f}}, {0x10203, {0.25f}, true}});
                put_u4(map, 0xFF010203);
                put_u2(map, 0x3F80);
                return form({layr("L"), chunk("VMAP", map, map.size() + 2)});
            },
            0, 0, {1, 1, 0, 2}},
        {"a million weight-map entries",
            [] {
                return form({layr("L"), weights(1000000)});
            },
            0, 0, {1, 1, 1, 1000000}},
        {"VMAP ahead of every LAYR",
            [] {
                return form({weights(5), layr("L"), weights(3)});
            },
            0, 0, {0, 0, 0, 3}},
        {"FORM type LWOB",
            [] {
                return form({layr("L"), weights(3)}, -1, "LWOB");
            },
            0, 0, {0, 0, 0, 0}},
        {"empty file", [] { return Bytes(); }, 0, 0, {0, 0, 0, 0}},
        {"header cut short",
            [] {
                return Bytes{'F', 'O', 'R', 'M', 0, 0};
            },
            0, 0, {0, 0, 0, 0}},
        {"a name of 100,000 characters",
            [] {
                return form({layr(std::string(100000, 'n')), weights(3)});
            },
            0, 0, {1, 1, 1, 3}},
        {"a name without its zero byte to the end of the file",
            [] {
                Bytes body = layr_body("");
                body.resize(16);
                body.resize(16 + 1000000, 'x');
                return form({chunk("LAYR", body, 18)});
            },
            0, 0, {1, 1, 0, 0}},
        {"random bytes after a valid header",
            [] {
                std::mt19937 random(17);
                Bytes bytes = header(0xFFFFFFFF);
                const char* ids[] = {"LAYR", "VMAP", "WGHT"};
                while (bytes.size() < 1000000) {
                    if (random() % 7 == 0)
                        put_id(bytes, ids[random() % 3]);
                    else
                        bytes.push_back(static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random()));
                }
                return bytes;
            },
            0, 0, {1, -1, -1, -1}},
        {"a folder for a file", nullptr, 0, 0, {0, 0, 0, 0}, "/"},
        {"a device that reads zeros", nullptr, 0, 0, {0, 0, 0, 0}, "/dev/zero"},
        // Opening a FIFO for reading waits for a writer; reading a terminal waits for a line.
        {"a FIFO", nullptr, 0, 0, {0, 0, 0, 0}, "fifo"},
    };
}

// Loads the item's scene in a child process under an address-space limit of what the process
// uses now plus budget, and reports what the module made of it. False when the child did not
// report within kChildSeconds (a crash, a hang, or an allocation failure it did not survive).
bool load_in_child(refhost::Host& host, const std::string& path, int32_t layer, int32_t weight,
    uint64_t budget, Outcome* outcome)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(channel[0]);
        if (kLimitAddressSpace) {
            const rlimit limit = {address_space_in_use() + budget, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(3);
        }
        Settings settings;
        settings.file = path;
        settings.layer = layer;
        settings.weight = weight;
        const refhost::SavedItem saved = settings.saved();
        Outcome report = {};
        const size_t before = module_heap_live();
        module_heap_reset_peak();
        const uint32_t item = host.create_item();
        host.load_item(item, saved);
        report.peak = module_heap_peak() - before;
        const LwoWeightData* record = record_of(host, item);
        report.scanned = record->scanned;
        report.layer_count = record->layer_count;
        for (int32_t i = 0; i < record->layer_count; ++i)
            report.map_total += record->layers[i].map_count;
        report.names_hash = names_hash(record);
        report.layer = record->layer;
        report.weight = record->weight;
        report.value_count = record->value_count;
        report.value_capacity = record->value_capacity;
        host.destroy_item(item);
        report.left = module_heap_live() - before;
        const bool sent = write(channel[1], &report, sizeof report) == sizeof report;
        _exit(sent ? 0 : 4);
    }
    close(channel[1]);
    // A child that hangs is stopped: that is a finding too.
    pollfd ready = {channel[0], POLLIN, 0};
    const bool received = poll(&ready, 1, kChildSeconds * 1000) == 1 &&
        read(channel[0], outcome, sizeof *outcome) == sizeof *outcome;
    close(channel[0]);
    if (!received)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Bounds : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (module_heap_available()) {
            ASSERT_TRUE(module_heap_watch(reinterpret_cast<const void*>(host.module.api)));
        }
    }
};

}  // namespace

TEST_F(Bounds, HostileFilesCompleteWithinAMultipleOfTheirSize)
{
    const std::vector<Case> cases = hostile_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(test.what);
        std::string path;
        if (test.path && strcmp(test.path, "fifo") == 0) {
            path = work_file("bounds_fifo");
            unlink(path.c_str());
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (test.path) {
            path = test.path;
        } else {
            path = work_file("bounds_" + std::to_string(i) + ".lwo");
            ASSERT_TRUE(write_file(path, test.bytes()));
        }
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        const uint64_t size = S_ISREG(info.st_mode) ? info.st_size : 0;
        const uint64_t bound = static_cast<uint64_t>(kPerByte * static_cast<double>(size)) + kConstant;

        Outcome got;
        ASSERT_TRUE(load_in_child(host, path, test.layer, test.weight, bound + (256u << 20), &got));

        // The model's reading of the same file, with the selection the scan kept. The model opens
        // whatever the path names, and would wait on a FIFO.
        if (!S_ISFIFO(info.st_mode)) {
            const lwo_model::Scan scan = lwo_model::scan(path);
            const lwo_model::Load load = lwo_model::load(path, got.layer, got.weight);
            int32_t maps = 0;
            for (const lwo_model::Layer& layer : scan.layers)
                maps += static_cast<int32_t>(layer.maps.size());
            EXPECT_EQ(got.scanned, scan.status == 0 ? 1 : 0);
            EXPECT_EQ(got.layer_count, static_cast<int32_t>(scan.layers.size()));
            EXPECT_EQ(got.map_total, maps);
            EXPECT_EQ(got.names_hash, names_hash(scan.layers));
            EXPECT_EQ(got.value_count, static_cast<int32_t>(load.pairs.size()));
        }
        // And the figures this table states, where it states them.
        EXPECT_EQ(got.scanned, test.expected.scanned);
        if (test.expected.layer_count >= 0) {
            EXPECT_EQ(got.layer_count, test.expected.layer_count);
            EXPECT_EQ(got.map_total, test.expected.map_total);
            EXPECT_EQ(got.value_count, test.expected.value_count);
        }
        EXPECT_EQ(got.layer, test.expected.layer);
        EXPECT_EQ(got.weight, test.expected.weight);
        EXPECT_LE(static_cast<uint64_t>(got.value_capacity), size / 4 + 1);

        if (module_heap_available()) {
            EXPECT_LE(got.peak, bound) << got.peak << " bytes for a file of " << size;
            EXPECT_EQ(got.left, 0u);
            printf("%-52s %9llu bytes  peak %11llu  %.1f x F\n", test.what,
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(got.peak),
                size ? static_cast<double>(got.peak) / static_cast<double>(size) : 0.0);
        }
    }
}
