// Module entry: option checks, the name buffer, the binding of the whole host API, registration
// and the routing of messages by class.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"

using refhost::Host;

namespace {

// Reads the expected lookups from host_api_lookups.txt in file order, skipping blank lines and
// lines that start with '#'. Each other line holds a hexadecimal group bit and then a name, so
// "200 fxMessageSend" gives group 0x200. Order matters because the tests compare lookups index by
// index. A file that cannot be opened yields an empty list, and a bit that is not hexadecimal
// makes std::stoul throw.
std::vector<refhost::Lookup> expected_lookups()
{
    std::ifstream file(test_data("host_api_lookups.txt"));
    std::vector<refhost::Lookup> lookups;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string bit, name;
        fields >> bit >> name;
        lookups.push_back({name, static_cast<uint32_t>(std::stoul(bit, nullptr, 16))});
    }
    return lookups;
}

// Loads the module without entering it, so each test can call enter itself with its own option
// word and version.
bool loaded(Host& host)
{
    return host.load(module_path());
}

}  // namespace

// The module and the reference host share the names of host_codes.h; this copy of the numbers the
// host knows is what notices a name given the wrong one.
TEST(HostCodes, CarryTheHostsNumbers)
{
    // Each case pairs a module constant, widened to 64 bits, with the number the host uses for
    // that name.
    struct Case {
        const char* name;
        uint64_t value;
        uint64_t host;
    };
    const auto code = [](const char* name, uint64_t value, uint64_t host) { return Case{name, value, host}; };
// #name labels the failure, and the cast lets enums and signed constants compare with the plain
// numbers below.
#define CODE(name, number) code(#name, static_cast<uint64_t>(name), number)
    const Case cases[] = {
        CODE(kInterfaceVersion, 0x103000),
        CODE(kEntryOptionBits, 0x00F00000),
        CODE(kEntryVersionMask, 0xF),
        CODE(kEntryVersion, 2),
        CODE(kEntryStarted, 0),
        CODE(kEntryNoOptionBit, 1),
        CODE(kEntryFunctionMissing, 4),
        CODE(kEntryWrongVersion, 5),
        CODE(kAllGroups, 0x7FFFFFFF),
        CODE(kGroupMessages, 0x200),
        CODE(kGroupFormats, 0x400),
        CODE(kGroupModules, 0x8000),
        CODE(kAlwaysRequestedGroups, 0x8600),
        CODE(kWeightToolGroup, 0x200000),
        CODE(kClassItem, 11),
        CODE(kClassWeightTool, 23),
        CODE(kClassInterface, 29),
        CODE(kClassUnrouted, 31),
        CODE(kItemCreate, 1),
        CODE(kItemDestroy, 4),
        CODE(kItemLoad, 0x800),
        CODE(kItemSave, 0x1000),
        CODE(kItemCheckBit27, 0x8000000),
        CODE(kItemCheckBit28, 0x10000000),
        CODE(kItemCodes, 0x1805),
        CODE(kWeightToolSetAll, 1),
        CODE(kWeightToolSpot, 32),
        CODE(kWeightToolCodes, 0x21),
        CODE(kInterfaceBuild, 1),
        CODE(kInterfaceCodes, 1),
        CODE(kUnroutedCodes, 2),
        CODE(kClassKind, 3),
        CODE(kClassFlags, 4096),
        CODE(kMissingRecordFlags, 256),
        CODE(kMissingFunctionFlags, 1280),
        CODE(kChannelKind, 4),
        CODE(kIntensityChannel, 0),
        CODE(kSmoothnessChannel, 1),
        CODE(kModeChanged, 0),
        CODE(kModeRefresh, 1),
        CODE(kRedrawInterface, 34),
        CODE(kObjectPopupFlags, 0x2100),
        CODE(kPopupRefillMode, 2),
        CODE(kPopupRefillWidth, 150),
        CODE(kObjectPathFlags, 1),
        CODE(kMeshPointFlags, 1),
    };
#undef CODE
    // Each case is checked on its own, so every wrong number is reported, not just the first.
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.host) << c.name;
}

TEST(Entry, ReportsInterfaceVersion)
{
    Host host;
    ASSERT_TRUE(loaded(host)) << host.module.error;
    EXPECT_EQ(host.api_version(), kInterfaceVersion);
}

TEST(Entry, RefusesOptionWordsWithoutTouchingTheNameBuffer)
{
    struct Case {
        uint32_t options, version;
        int32_t result;
    };
    // These rows show the rules. Only the low four bits of the version must equal 2, so 0x12 and
    // 0xF2 start while 3 and 0 do not. The option word needs a bit inside 0x00F00000, which
    // 0x000FFFFF and 0xFF0FFFFF lack. The row {0, 0} fails both checks yet reports the wrong
    // version, so the version is checked first.
    const Case cases[] = {
        {0x00100000, 3, kEntryWrongVersion},
        {0x00F00000, 0x12, kEntryStarted},
        {0x000FFFFF, 2, kEntryNoOptionBit},
        {0xFF0FFFFF, 2, kEntryNoOptionBit},
        {0, 0, kEntryWrongVersion},
        {0x00100000, 0xF2, kEntryStarted},
        {0x00800000, 2, kEntryStarted},
        {0x00100000, 0, kEntryWrongVersion},
    };
    for (const Case& c : cases) {
        // A fresh host for each row keeps lookups, registrations and the buffer from an earlier
        // row out of the next.
        Host host;
        ASSERT_TRUE(loaded(host));
        // Filling the buffer with 'x' shows whether enter wrote to it. A refused entry must leave
        // byte 0 untouched and must look up and register nothing.
        memset(host.name_buffer, 'x', sizeof host.name_buffer);
        EXPECT_EQ(host.enter(c.options, c.version), c.result) << std::hex << c.options << " " << c.version;
        if (c.result != kEntryStarted) {
            EXPECT_EQ(host.name_buffer[0], 'x');
            EXPECT_TRUE(host.lookups.empty());
            EXPECT_TRUE(host.registrations.empty());
        }
    }
}

TEST(Entry, WritesDisplayNamePaddedWithZeros)
{
    Host host;
    ASSERT_TRUE(loaded(host));
    memset(host.name_buffer, 'x', sizeof host.name_buffer);
    ASSERT_EQ(host.enter(), kEntryStarted);
    EXPECT_STREQ(host.name_buffer, "Lwo Weight");
    // "Lwo Weight" has 10 characters, so bytes 10 through 254 must be zero. Byte 255 must still be
    // 'x', showing the module writes 255 bytes and no more.
    for (int i = 10; i < 255; ++i)
        ASSERT_EQ(host.name_buffer[i], 0) << i;
    EXPECT_EQ(host.name_buffer[255], 'x');
}

TEST(Entry, LooksUpAll732NamesInOrderWithTheirGroupBits)
{
    Host host;
    ASSERT_TRUE(loaded(host));
    ASSERT_EQ(host.enter(), kEntryStarted);
    // The lookups are compared by index against the file, so both the order and each group bit
    // count. A complete binding posts no message.
    const auto expected = expected_lookups();
    ASSERT_EQ(expected.size(), 732u);
    ASSERT_EQ(host.lookups.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.lookups[i].name, expected[i].name) << i;
        EXPECT_EQ(host.lookups[i].group, expected[i].group) << expected[i].name;
    }
    EXPECT_EQ(host.lookups.front().name, "fxMessageSend");
    EXPECT_EQ(host.lookups.front().group, kGroupMessages);
    EXPECT_EQ(host.lookups.back().name, "fxWeightTargetNext");
    EXPECT_EQ(host.lookups.back().group, kWeightToolGroup);
    EXPECT_TRUE(host.messages.empty());
}

TEST(Entry, AsksForItsMessageClassesAndRegistersTheClass)
{
    Host host;
    ASSERT_TRUE(host.start(module_path()));
    ASSERT_EQ(host.accesses.size(), 4u);
    // These are the four classes in the order they are asked for, each with its code mask and
    // flags 0.
    const Host::Access expected[] = {{kClassItem, kItemCodes, 0}, {kClassInterface, kInterfaceCodes, 0},
        {kClassUnrouted, kUnroutedCodes, 0}, {kClassWeightTool, kWeightToolCodes, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(host.accesses[i].message_class, expected[i].message_class);
        EXPECT_EQ(host.accesses[i].codes, expected[i].codes);
        EXPECT_EQ(host.accesses[i].flags, 0);
    }
    ASSERT_EQ(host.registrations.size(), 1u);
    EXPECT_EQ(host.registrations[0].kind, kClassKind);
    EXPECT_EQ(host.registrations[0].name, "LwoWeight");
    EXPECT_EQ(host.registrations[0].flags, kClassFlags);
    EXPECT_NE(host.registrations[0].callback, nullptr);
}

TEST(Binding, MissingNameIsReportedAndStopsTheBinding)
{
    struct Case {
        const char* missing;
        // 0 means the count is not checked for that name. The missing name must still be the last
        // lookup, and every lookup before it must match the file's order.
        size_t lookups;  // how many lookups happen before the binding stops
    };
    // fxMessageProgress is the 2nd lookup, fxObjectSetParent the 3rd, fxWeightTargetNext the last.
    const Case cases[] = {{"fxMessageProgress", 2}, {"fxObjectSetParent", 3}, {"fxWeightTargetNext", 732},
        {"fxConUpdate", 0}, {"Angle", 0}, {"fxUndoRecord", 0}};
    const auto expected = expected_lookups();
    for (const Case& c : cases) {
        Host host;
        ASSERT_TRUE(loaded(host));
        // The host answers a withheld name as not found.
        host.withheld.insert(c.missing);
        EXPECT_EQ(host.enter(), kEntryFunctionMissing) << c.missing;
        ASSERT_EQ(host.messages.size(), 1u) << c.missing;
        // The failure is reported once through the message function, with kMissingFunctionFlags,
        // item 0 and no title.
        EXPECT_EQ(host.messages[0].text, std::string(c.missing) + " could not be found!");
        EXPECT_EQ(host.messages[0].source, "Lwo Weight");
        EXPECT_EQ(host.messages[0].flags, kMissingFunctionFlags);
        EXPECT_EQ(host.messages[0].item, 0u);
        EXPECT_FALSE(host.messages[0].has_title);
        EXPECT_EQ(host.lookups.back().name, c.missing);
        if (c.lookups) {
            EXPECT_EQ(host.lookups.size(), c.lookups) << c.missing;
        }
        for (size_t i = 0; i < host.lookups.size(); ++i)
            ASSERT_EQ(host.lookups[i].name, expected[i].name);
        EXPECT_TRUE(host.registrations.empty());
        EXPECT_TRUE(host.accesses.empty());
    }
}

TEST(Binding, MissingMessageFunctionFailsSilently)
{
    Host host;
    ASSERT_TRUE(loaded(host));
    // fxMessageSend is the first lookup, so when it is missing there is nothing to report through.
    // The binding stops after one lookup and posts no message.
    host.withheld.insert("fxMessageSend");
    EXPECT_EQ(host.enter(), kEntryFunctionMissing);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.lookups.size(), 1u);
    EXPECT_TRUE(host.registrations.empty());
}

TEST(Binding, SecondEntryLooksUpOnlyTheWeightToolGroup)
{
    Host host;
    ASSERT_TRUE(loaded(host));
    ASSERT_EQ(host.enter(), kEntryStarted);
    host.lookups.clear();
    // After a successful entry, a second one looks up only the seven weight-tool names; the other
    // groups stay bound.
    ASSERT_EQ(host.enter(), kEntryStarted);
    ASSERT_EQ(host.lookups.size(), 7u);
    EXPECT_EQ(host.lookups.front().name, "fxWeightToolData");
    for (const auto& lookup : host.lookups)
        EXPECT_EQ(lookup.group, kWeightToolGroup);
}

// A failed group stays marked as bound; a second entry must not succeed over its null entries.
TEST(Binding, SecondEntryAfterFailedGroupIsRefused)
{
    Host host;
    ASSERT_TRUE(loaded(host));
    host.withheld.insert("fxObjectSetParent");
    ASSERT_EQ(host.enter(), kEntryFunctionMissing);
    // The withheld set and the records are cleared, so the second entry is judged on its own.
    host.withheld.clear();
    host.messages.clear();
    host.lookups.clear();
    EXPECT_EQ(host.enter(), kEntryFunctionMissing);
    // Group 0x1 is skipped as already bound; the later groups are bound now.
    for (const auto& lookup : host.lookups)
        EXPECT_NE(lookup.group, 0x1u) << lookup.name;
    // Fewer lookups than a full binding, because group 0x1 and the other skipped names are not
    // asked again.
    EXPECT_EQ(host.lookups.size(), 732u - 2 - 62);
    ASSERT_EQ(host.messages.size(), 1u);
    // The second entry still fails even though nothing is withheld now. It reports fxObjectGetPath
    // and registers no class.
    EXPECT_EQ(host.messages[0].text, "fxObjectGetPath could not be found!");
    EXPECT_TRUE(host.registrations.empty());
}

TEST(Binding, SecondEntryAfterFailureInUncalledTailSucceeds)
{
    // Only fxWeightTargetNext (never called) was missing; the weight-tool group is looked up again.
    Host host;
    ASSERT_TRUE(loaded(host));
    host.withheld.insert("fxWeightTargetNext");
    ASSERT_EQ(host.enter(), kEntryFunctionMissing);
    host.withheld.clear();
    host.lookups.clear();
    // Because the whole weight-tool group is looked up again, the entry now starts and registers
    // the class once.
    EXPECT_EQ(host.enter(), kEntryStarted);
    EXPECT_EQ(host.lookups.size(), 7u);
    EXPECT_EQ(host.registrations.size(), 1u);
}

TEST(Routing, UnroutedClassesAnswerZeroAndDoNothing)
{
    Host host;
    ASSERT_TRUE(host.start(module_path()));
    const size_t calls = host.calls.size();
    // Every class other than the routed ones (11, 23 and 29), including 31, answers 0 to each
    // code. Classes 10, 12, 22, 24, 28 and 30 sit right beside the routed ones.
    for (int32_t message_class : {0, 1, 10, 12, 22, 24, 28, 30, 31, 100, -1})
        for (uint64_t code : {0ull, 1ull, 2ull, 0x20ull, 0x8000000ull})
            EXPECT_EQ(host.send(1, message_class, code), 0) << message_class;
    // The call log is unchanged, so no host function was called for any of these messages.
    EXPECT_EQ(host.calls.size(), calls);
}

TEST(Routing, CodesReachTheItemHandlerAsSixtyFourBits)
{
    Host host;
    ASSERT_TRUE(host.start(module_path()));
    const uint32_t item = host.create_item();
    // For an item the module created, both check codes answer 0 and post no message.
    EXPECT_EQ(host.send(item, kClassItem, kItemCheckBit27), 0);
    EXPECT_EQ(host.send(item, kClassItem, kItemCheckBit28), 0);
    // Bits above 32 make a different code, not the presence check.
    EXPECT_EQ(host.send(999, kClassItem, 0x100000000ull | kItemCheckBit27), 0);
    EXPECT_TRUE(host.messages.empty());
    // For an unknown item, the exact bit-27 code answers 1 and posts one message. With bit 32 also
    // set, the same item got 0 and no message, so all 64 bits of the code are compared.
    EXPECT_EQ(host.send(999, kClassItem, kItemCheckBit27), 1);
    EXPECT_EQ(host.messages.size(), 1u);
}
