// The per-item record: creation with its defaults and channels, lookup by key, item messages.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "record/record.h"
#include "support/item_record.h"

namespace {

class Record : public HostTest { };

}  // namespace

TEST_F(Record, NewRecordHasItsDefaultsAndTwoChannels)
{
    // Creating an item also attaches its record. record_of returns the record found for the item,
    // or null when none is attached, which the destroy tests below rely on.
    const uint32_t item = host.create_item();
    const LwoWeightData* record = record_of(host, item);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->owner_id, item);
    EXPECT_EQ(record->from, 0);
    EXPECT_STREQ(record->file, "");
    EXPECT_STREQ(record->path, "");
    EXPECT_EQ(record->object, 0u);
    EXPECT_EQ(record->scanned, 0);
    EXPECT_EQ(record->layer_count, 0);
    EXPECT_EQ(record->layers, nullptr);
    EXPECT_EQ(record->layer, 0);
    EXPECT_EQ(record->weight, 0);
    ASSERT_NE(record->layer_names, nullptr);
    // layer_names is a null-terminated list: a new record holds only "(none)", and the entry after
    // it is null.
    EXPECT_STREQ(record->layer_names[0], "(none)");
    EXPECT_EQ(record->layer_names[1], nullptr);
    EXPECT_EQ(record->weight_names, nullptr);
    EXPECT_EQ(record->value_count, 0);
    EXPECT_EQ(record->values, nullptr);
    EXPECT_EQ(record->value_points, nullptr);
    EXPECT_EQ(record->invert, 0);
    EXPECT_EQ(record->min, 0.0);
    EXPECT_EQ(record->max, 1.0);
    EXPECT_EQ(record->spot, 0u);
    EXPECT_EQ(record->table_valid, 0);
    EXPECT_EQ(record->point_weights, nullptr);

    const refhost::Item* target = host.item(item);
    // A new record has exactly two channels, Intensity first and Smoothness second, each with its
    // own default and the shared kind.
    ASSERT_EQ(target->channels.size(), 2u);
    EXPECT_EQ(target->channels[0].name, "Intensity");
    EXPECT_EQ(target->channels[0].index, kIntensityChannel);
    EXPECT_EQ(target->channels[0].kind, kChannelKind);
    EXPECT_EQ(target->channels[0].default_value, 2.0);
    EXPECT_EQ(target->channels[1].name, "Smoothness");
    EXPECT_EQ(target->channels[1].index, kSmoothnessChannel);
    EXPECT_EQ(target->channels[1].kind, kChannelKind);
    EXPECT_EQ(target->channels[1].default_value, 0.001);
    // The three reserved fields of every channel are left zero.
    for (const auto& channel : target->channels) {
        EXPECT_EQ(channel.reserved1, 0);
        EXPECT_EQ(channel.reserved2, 0);
        EXPECT_EQ(channel.reserved3, 0);
    }
    // Creating an item reports no message.
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(Record, CreationSetsUpChannelsThenAttaches)
{
    // The log is sliced from this point, so only the calls made by this one creation are compared.
    const size_t start = host.calls.size();
    const uint32_t item = host.create_item();
    const std::vector<std::string> calls(host.calls.begin() + static_cast<long>(start), host.calls.end());
    const std::string id = std::to_string(item);
    // Order matters: both channels are set up before fxDataSet attaches the record under its key.
    // Any change in order or arguments fails the comparison.
    const std::vector<std::string> expected = {
        "fxChannelSetup(" + id + ", \"Intensity\", 0, 4, 2, 0, 0, 0)",
        "fxChannelSetup(" + id + ", \"Smoothness\", 1, 4, 0.001, 0, 0, 0)",
        "fxDataSet(" + id + ", \"lwo_weight_data_key\", 0)",
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(Record, TwoItemsGetIndependentRecords)
{
    const uint32_t a = host.create_item();
    const uint32_t b = host.create_item();
    LwoWeightData* ra = record_of(host, a);
    LwoWeightData* rb = record_of(host, b);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    // Each item's record is its own, so destroying a neither moves b's record nor resets its
    // defaults.
    EXPECT_NE(ra, rb);
    EXPECT_EQ(rb->owner_id, b);
    EXPECT_EQ(host.destroy_item(a), 0);
    EXPECT_EQ(record_of(host, a), nullptr);
    EXPECT_EQ(record_of(host, b), rb);
    EXPECT_EQ(rb->max, 1.0);
}

TEST_F(Record, ItemCodesWithoutRecordReportOnceAndFail)
{
    // Item 4242 is never created, so it has no record to find.
    const uint32_t orphan = 4242;
    // Each of these five codes needs the record. Without one, the send answers 1 and reports one
    // titled error from lwo_weight.tvx.
    for (uint64_t code : {kItemDestroy, kItemLoad, kItemSave, kItemCheckBit27, kItemCheckBit28}) {
        // The list is cleared for each code, so the size check counts only that code's message.
        host.messages.clear();
        EXPECT_EQ(host.send(orphan, kClassItem, code), 1) << code;
        ASSERT_EQ(host.messages.size(), 1u) << code;
        const auto& message = host.messages[0];
        EXPECT_EQ(message.item, orphan);
        EXPECT_EQ(message.source, "lwo_weight.tvx");
        EXPECT_EQ(message.flags, kMissingRecordFlags);
        EXPECT_EQ(message.text, "lwo weight data not found!");
        EXPECT_TRUE(message.has_title);
        EXPECT_EQ(message.title, "Error");
    }
}

TEST_F(Record, OtherItemCodesAnswerZeroAndTouchNothing)
{
    const uint32_t item = host.create_item();
    const size_t calls = host.calls.size();
    // Codes outside that set answer 0 both for an item with a record and for 777, which has none.
    // They make no host call and report nothing.
    for (uint64_t code : {0ull, 2ull, 3ull, 5ull, 0x400ull, 0x2000ull, 0x4000000ull, 0x20000000ull}) {
        EXPECT_EQ(host.send(item, kClassItem, code), 0);
        EXPECT_EQ(host.send(777, kClassItem, code), 0);
    }
    EXPECT_EQ(host.calls.size(), calls);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(Record, PresenceChecksAnswerZeroForAnItemWithRecord)
{
    const uint32_t item = host.create_item();
    // The two presence checks fail only when the record is missing; here it exists, so both answer
    // 0 quietly.
    EXPECT_EQ(host.send(item, kClassItem, kItemCheckBit27), 0);
    EXPECT_EQ(host.send(item, kClassItem, kItemCheckBit28), 0);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(Record, DestroyDetachesAndSecondDestroyFails)
{
    const uint32_t item = host.create_item();
    EXPECT_EQ(host.destroy_item(item), 0);
    EXPECT_EQ(record_of(host, item), nullptr);
    EXPECT_TRUE(host.messages.empty());
    // The first destroy detached the record, so a second one finds nothing, answers 1 and reports
    // the missing-record message exactly once.
    EXPECT_EQ(host.destroy_item(item), 1);
    EXPECT_EQ(count_messages("lwo weight data not found!"), 1);
}
